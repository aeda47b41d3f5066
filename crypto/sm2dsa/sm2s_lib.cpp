// The SM2 signature entry points over EVP_PKEYs, and the DER forms.
#include <openssl/asn1.h>

#include <climits>

#include "base/DerWriter.h"
#include "crypto/sm2dsa/sm2_internal.h"
#include "crypto/sm2dsa/sm2dsa.h"
#include "crypto/sm2dsa/sm2dsa_meth.h"

namespace zr::gm {
namespace {

// The DER size of the largest signature under an order: an INTEGER below n
// with a leading 00 byte when its top bit is set, twice, in a SEQUENCE.
int SigSize(const BIGNUM* n) {
    // A null or zero order gives 0, which SM2DSA_size and the callers read as no room.
    if (n == nullptr || BN_is_zero(n)) return 0;
    // Worked example for a 256-bit order: 32 bytes plus a possible leading 00 gives intLen 33.
    // With a 2-byte INTEGER header that is 35 per integer and seqLen 70. A 2-byte SEQUENCE header
    // gives 72.
    const size_t intLen = static_cast<size_t>(BN_num_bytes(n)) + 1;
    const size_t seqLen =
        2 * (DerHeaderSize(V_ASN1_INTEGER, static_cast<uint32_t>(intLen)) + intLen);
    return static_cast<int>(
        DerHeaderSize(V_ASN1_SEQUENCE | V_ASN1_CONSTRUCTED, static_cast<uint32_t>(seqLen)) +
        seqLen);
}

int SigSize(const Sm2Key& k) {
    return SigSize(EC_GROUP_get0_order(k.group.get()));
}

// Writes the DER signature; sig holds SigSize(k) bytes.
bool SignDer(const Sm2Key& k, ByteView dgst, unsigned char* sig, unsigned int* siglen,
             const BIGNUM* kk = nullptr, const BIGNUM* rr = nullptr) {
    EcdsaSigPtr s(detail::Sm2Sign(k, dgst, kk, rr));
    if (!s) return false;
    // The first call only measures; the second writes and advances p.
    const int len = i2d_ECDSA_SIG(s.get(), nullptr);
    // Never more than SigSize, as r and s are below the order.
    if (len <= 0 || len > SigSize(k)) return false;
    unsigned char* p = sig;
    if (i2d_ECDSA_SIG(s.get(), &p) != len) return false;
    *siglen = static_cast<unsigned int>(len);
    return true;
}

// The signature of exactly this DER (no trailing bytes, no BER); null
// otherwise.
EcdsaSigPtr DecodeSig(ByteView der) {
    // The INT_MAX bound keeps the size within the long passed to d2i and the int length it is
    // compared with.
    if (der.empty() || der.size() > INT_MAX) return nullptr;
    const unsigned char* p = der.data();
    EcdsaSigPtr s(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!s) return nullptr;
    unsigned char* enc = nullptr;
    const int encLen = i2d_ECDSA_SIG(s.get(), &enc);
    const OsslBytesPtr owned(enc);
    // The input is accepted only if it is exactly the re-encoding of what d2i decoded, with
    // nothing after it. Any form d2i accepts that re-encodes to other bytes is refused.
    const bool exact = p == der.end() && encLen >= 0 && ByteView(enc, encLen) == der;
    return exact ? std::move(s) : nullptr;
}

int VerifyDer(const Sm2Key& k, ByteView dgst, ByteView der) {
    EcdsaSigPtr s = DecodeSig(der);
    // A DER that does not decode gives -1, as in SM2DSA_verify.
    return s ? detail::Sm2Verify(k, dgst, s.get()) : -1;
}

}  // namespace

int SM2DSA_size(const EVP_PKEY* key) {
    // Any elliptic-curve key gets a size, so a P-256 key also gives 72, although signing with the
    // default method then fails in sm2_key_get.
    EcGroupPtr group = sm2_pkey_group(key);
    return group ? SigSize(EC_GROUP_get0_order(group.get())) : 0;
}

SM2DSA_SIG* SM2DSA_do_sign(const unsigned char* dgst, int dlen, const EVP_PKEY* key) {
    return SM2DSA_do_sign_ex(dgst, dlen, nullptr, nullptr, key);
}

SM2DSA_SIG* SM2DSA_do_sign_ex(const unsigned char* dgst, int dlen, const BIGNUM* kk,
                              const BIGNUM* rr, const EVP_PKEY* key) {
    const SM2DSA_DATA* data = sm2dsa_check(key);
    // Dispatch goes through the key's method, and the first call attaches the key's data. A method
    // without a sign entry gives null, with nothing queued here.
    if (data == nullptr || data->meth->sm2dsa_do_sign == nullptr) return nullptr;
    return data->meth->sm2dsa_do_sign(dgst, dlen, kk, rr, key);
}

int SM2DSA_sign_setup(const EVP_PKEY* key, BN_CTX* ctx, const unsigned char* dgst, int dlen,
                      BIGNUM** kp, BIGNUM** rp) {
    const SM2DSA_DATA* data = sm2dsa_check(key);
    if (data == nullptr || data->meth->sm2dsa_sign_setup == nullptr) return 0;
    return data->meth->sm2dsa_sign_setup(key, ctx, dgst, dlen, kp, rp);
}

int SM2DSA_do_verify(const unsigned char* dgst, int dlen, const SM2DSA_SIG* sig,
                     const EVP_PKEY* key) {
    const SM2DSA_DATA* data = sm2dsa_check(key);
    // A missing verify entry counts as an error (-1), not as an invalid signature.
    if (data == nullptr || data->meth->sm2dsa_do_verify == nullptr) return -1;
    return data->meth->sm2dsa_do_verify(dgst, dlen, sig, key);
}

int SM2DSA_sign(int type, const unsigned char* dgst, int dlen, unsigned char* sig,
                unsigned int* siglen, const EVP_PKEY* key) {
    return SM2DSA_sign_ex(type, dgst, dlen, sig, siglen, nullptr, nullptr, key);
}

int SM2DSA_sign_ex(int /*type*/, const unsigned char* dgst, int dlen, unsigned char* sig,
                   unsigned int* siglen, const BIGNUM* kk, const BIGNUM* rr, const EVP_PKEY* key) {
    if (siglen == nullptr) return 0;
    *siglen = 0;
    if (sig == nullptr) return 0;
    const int room = SM2DSA_size(key);
    EcdsaSigPtr s(SM2DSA_do_sign_ex(dgst, dlen, kk, rr, key));
    if (!s || room <= 0) return 0;
    const int len = i2d_ECDSA_SIG(s.get(), nullptr);
    // Never more than SM2DSA_size, as r and s are below the order.
    if (len <= 0 || len > room) return 0;
    unsigned char* p = sig;
    if (i2d_ECDSA_SIG(s.get(), &p) != len) return 0;
    *siglen = static_cast<unsigned int>(len);
    return 1;
}

int SM2DSA_verify(int /*type*/, const unsigned char* dgst, int dlen, const unsigned char* sig,
                  int siglen, const EVP_PKEY* key) {
    // A null or empty signature gives -1 before the key is looked at.
    if (sig == nullptr || siglen <= 0) return -1;
    EcdsaSigPtr s = DecodeSig(ByteView(sig, static_cast<size_t>(siglen)));
    if (!s) return -1;
    return SM2DSA_do_verify(dgst, dlen, s.get(), key);
}

std::optional<std::vector<uint8_t>> sm2_sign_message(const EVP_PKEY* key, ByteView msg) {
    // This path calls the detail arithmetic directly, so a method installed with SM2DSA_set_method
    // or through an engine is not used here.
    std::optional<Sm2Key> k = sm2_key_get(key, true);
    Sm3Digest e;
    if (!k || !detail::Sm2DigestZa(*k, msg, &e)) return std::nullopt;
    std::vector<uint8_t> sig(static_cast<size_t>(SigSize(*k)));
    unsigned int len = 0;
    if (sig.empty() || !SignDer(*k, ByteView(e.data(), e.size()), sig.data(), &len))
        return std::nullopt;
    // The buffer is made at the largest size, e.g. 72, then cut to what i2d wrote.
    sig.resize(len);
    return sig;
}

int sm2_verify_message(const EVP_PKEY* key, ByteView msg, ByteView der) {
    // A public key suffices. A failure to compute Z or e gives -1, as an error does.
    std::optional<Sm2Key> k = sm2_key_get(key, false);
    Sm3Digest e;
    if (!k || !detail::Sm2DigestZa(*k, msg, &e)) return -1;
    return VerifyDer(*k, ByteView(e.data(), e.size()), der);
}

std::optional<std::array<uint8_t, 64>> sm2_sig_der_to_rs(ByteView der) {
    if (der.empty() || der.size() > INT_MAX) return std::nullopt;
    const unsigned char* p = der.data();
    // Unlike DecodeSig, this does not re-encode. Only bytes after the DER are refused.
    EcdsaSigPtr s(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
    if (!s || p != der.end()) return std::nullopt;
    const BIGNUM* r = ECDSA_SIG_get0_r(s.get());
    const BIGNUM* sv = ECDSA_SIG_get0_s(s.get());
    std::array<uint8_t, 64> rs{};
    // BN_bn2binpad left-pads with zeros and returns -1 for a value wider than 32 bytes, so such an
    // r or s is refused.
    if (BN_is_negative(r) || BN_is_negative(sv) || BN_bn2binpad(r, rs.data(), 32) != 32 ||
        BN_bn2binpad(sv, rs.data() + 32, 32) != 32) {
        return std::nullopt;
    }
    return rs;
}

std::optional<std::vector<uint8_t>> sm2_sig_rs_to_der(ByteView rs) {
    if (rs.size() != 64) return std::nullopt;
    // Each half is read as an unsigned big-endian number. Zero or values not below the order are
    // not checked here; Sm2Verify refuses them.
    BnPtr r(BN_bin2bn(rs.data(), 32, nullptr));
    BnPtr s(BN_bin2bn(rs.data() + 32, 32, nullptr));
    EcdsaSigPtr sig(ECDSA_SIG_new());
    if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return std::nullopt;
    // ECDSA_SIG_set0 now owns r and s; releasing them stops a second free.
    r.release();
    s.release();
    const int len = i2d_ECDSA_SIG(sig.get(), nullptr);
    if (len <= 0) return std::nullopt;
    std::vector<uint8_t> der(static_cast<size_t>(len));
    unsigned char* p = der.data();
    if (i2d_ECDSA_SIG(sig.get(), &p) != len) return std::nullopt;
    return der;
}

}  // namespace zr::gm
