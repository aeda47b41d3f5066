/*
 * Builds RSA key records from two given primes with OpenSSL big numbers, and wraps PKCS#1 v1.5
 * message padding, signing and the raw public operation as guarded exports. ZrRsaKeyFromPrimes
 * checks the primes and derives n, d and the CRT values through KeyFromPrimes. The other exports
 * check their arguments and hand off to the shared hash, padding, signing and RSA routines.
 */
#include <openssl/bn.h>

#include <cstring>

#include "ZrAsym.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrRsa.h"
#include "base/OsslPtr.h"
#include "core/ZrGuarded.h"
#include "hash/ZrHashInternal.h"
#include "pubkey/RsaCore.h"
#include "pubkey/ZrAsymInternal.h"
#include "setup/ZrRsaSetup.h"

namespace {

bool Put(const BIGNUM* v, uint8_t* out, size_t len) {
    // BN_bn2binpad left-pads with zeros and fails when the value needs more than len bytes, so a
    // mismatch means the value does not fit its field.
    return BN_bn2binpad(v, out, static_cast<int>(len)) == static_cast<int>(len);
}

// Checks p and q and fills the record; false for primes that cannot make a
// modLen-byte key with exponent e.
bool KeyFromPrimes(uint32_t e, const uint8_t* p, const uint8_t* q, uint32_t modLen,
                   ZrAsymKey& key) {
    const size_t half = modLen / 2;
    zr::BnCtxPtr bn(BN_CTX_new());
    zr::BnSecretPtr bp(BN_secure_new()), bq(BN_secure_new()), p1(BN_secure_new()),
        q1(BN_secure_new()), phi(BN_secure_new()), d(BN_secure_new()), t(BN_secure_new());
    zr::BnPtr n(BN_new()), be(BN_new());
    if (!bn || !bp || !bq || !p1 || !q1 || !phi || !d || !t || !n || !be || e == 0 ||
        BN_bin2bn(p, static_cast<int>(half), bp.get()) == nullptr ||
        BN_bin2bn(q, static_cast<int>(half), bq.get()) == nullptr || !BN_set_word(be.get(), e)) {
        return false;
    }
    for (BIGNUM* v : {bp.get(), bq.get()}) {
        // Each prime must have exactly half the modulus bits (1024 for modLen 256), pass the
        // primality test and not be 1 modulo e. With e = 3, v = 7 gives 7 mod 3 = 1 and is
        // rejected, since 3 divides 6 and e would have no inverse modulo phi.
        if (BN_num_bits(v) != static_cast<int>(modLen * 4) ||
            BN_check_prime(v, bn.get(), nullptr) != 1 ||
            BN_mod_word(v, e) == 1 % e) {  // e divides v - 1
            return false;
        }
    }
    // Two half-size primes can multiply to one bit short, so n's length is checked again. d is
    // e^-1 mod (p-1)(q-1), and that inverse fails when e and phi share a factor.
    if (!BN_mul(n.get(), bp.get(), bq.get(), bn.get()) ||
        BN_num_bits(n.get()) != static_cast<int>(modLen * 8) ||
        !BN_sub(p1.get(), bp.get(), BN_value_one()) ||
        !BN_sub(q1.get(), bq.get(), BN_value_one()) ||
        !BN_mul(phi.get(), p1.get(), q1.get(), bn.get()) ||
        BN_mod_inverse(d.get(), be.get(), phi.get(), bn.get()) == nullptr) {
        return false;
    }
    ZrRsaKeyPart& r = key.rsa;
    // Each value goes big-endian into its fixed-width field. dp and dq are d reduced mod p-1 and
    // q-1, and qinv is q^-1 mod p, each half the modulus length.
    if (!Put(n.get(), r.n, modLen) || !Put(d.get(), r.d, modLen) ||
        !BN_mod(t.get(), d.get(), p1.get(), bn.get()) || !Put(t.get(), r.dp, half) ||
        !BN_mod(t.get(), d.get(), q1.get(), bn.get()) || !Put(t.get(), r.dq, half) ||
        BN_mod_inverse(t.get(), bq.get(), bp.get(), bn.get()) == nullptr ||
        !Put(t.get(), r.qinv, half)) {
        return false;
    }
    std::memcpy(r.p, p, half);
    std::memcpy(r.q, q, half);
    key.type = ZR_KEY_RSA;
    key.len = modLen;
    r.eLen = 4;
    // e is always kept as four big-endian bytes, so 65537 is stored as 00 01 00 01.
    const uint8_t eBytes[4] = {static_cast<uint8_t>(e >> 24), static_cast<uint8_t>(e >> 16),
                               static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e)};
    std::memcpy(r.e, eBytes, 4);
    return true;
}

}  // namespace

ZR_API uint32_t ZrRsaKeyFromPrimes(uint32_t e, const uint8_t* p, const uint8_t* q, uint32_t modLen,
                                   ZrAsymKey* key) {
    return zr::Guarded([&]() -> uint32_t {
        if (p == nullptr || q == nullptr || key == nullptr || modLen < 1 || modLen > 512) {
            return ZR_ERR_INVALID_PARAM;
        }
        // The record is cleared before the build and again on failure, so a rejected key leaves no
        // partial secret values behind.
        std::memset(key, 0, sizeof *key);
        if (!KeyFromPrimes(e, p, q, modLen, *key)) {
            std::memset(key, 0, sizeof *key);
            return ZR_ERR_BAD_DATA;
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrRsaPadMsg(uint32_t modLen, uint32_t hashId, const uint8_t* msg, uint32_t msgLen,
                            uint8_t* block, uint8_t* digestOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (!zr::rsa::ValidModLen(modLen) || msg == nullptr || msgLen == 0 || block == nullptr ||
            ZrHashGetOid(hashId, nullptr) == 0) {
            return ZR_ERR_INVALID_PARAM;
        }
        // 64 bytes hold the longest digest this accepts; HashData returns 0 when it cannot hash.
        uint8_t digest[64];
        const size_t digestLen = zr::HashData(hashId, msg, msgLen, digest);
        if (digestLen == 0) return ZR_ERR_INVALID_PARAM;
        const uint32_t rc = zr::RsaDigestInfoBlock(modLen, hashId, digest, block);
        // The digest is copied out only when padding succeeded.
        if (rc == ZR_OK && digestOut != nullptr) std::memcpy(digestOut, digest, digestLen);
        return rc;
    });
}

ZR_API uint32_t ZrRsaSignMsg(const ZrAsymKey* key, uint32_t hashId, const uint8_t* msg,
                             uint32_t msgLen, uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        // Only RSA records with a hash that has a DigestInfo OID reach the generic signer.
        if (key == nullptr || key->type != ZR_KEY_RSA || ZrHashGetOid(hashId, nullptr) == 0) {
            return ZR_ERR_INVALID_PARAM;
        }
        return ZrAsymSignMsg(key, hashId, msg, msgLen, out, outLenInOut);
    });
}

ZR_API uint32_t ZrRsaPublicOp(uint32_t modLen, const uint8_t* n, const uint8_t* e, uint32_t eLen,
                              const uint8_t* in, uint8_t* out) {
    return zr::Guarded([&]() -> uint32_t { return ZrRsaEnc(modLen, n, e, eLen, in, out); });
}
