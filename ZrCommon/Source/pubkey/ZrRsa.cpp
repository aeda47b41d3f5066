/*
 * Exported RSA entry points: key generation, the raw public operation, PKCS#1 type 1 signature
 * verification, and private decryption either by the plain exponent d or by the CRT parts. Each
 * one checks its pointers and lengths inside zr::Guarded and returns ZR_ERR_INVALID_PARAM before
 * any arithmetic. It then hands off to the rsa core functions, with the modulus wrapped as a
 * ByteView of modLen bytes. No state is kept between calls.
 */
#include "ZrRsa.h"

#include <vector>

#include "ZrError.h"
#include "base/SecureBuffer.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"
#include "pubkey/RsaCore.h"

namespace rsa = zr::rsa;

ZR_API uint32_t ZrRsaGen(uint32_t bits, uint8_t* n, uint8_t* e, uint8_t* d, uint8_t* p, uint8_t* q,
                         uint8_t* dp, uint8_t* dq, uint8_t* qinv) {
    return zr::Guarded([&]() -> uint32_t {
        // bits must be a multiple of 8, and bits / 8 must pass ValidModLen. For example, 2048
        // gives a 256-byte modulus, while 2047 gives 255 and is refused by one test or the other.
        if (n == nullptr || e == nullptr || d == nullptr || p == nullptr || q == nullptr ||
            dp == nullptr || dq == nullptr || qinv == nullptr || !rsa::ValidModLen(bits / 8) ||
            bits % 8 != 0) {
            return ZR_ERR_INVALID_PARAM;
        }
        const uint32_t rc = rsa::Generate(bits, n, e, d, p, q, dp, dq, qinv);
        // The installer's build reports a failed generation as ZR_ERR_FAILED.
        if (zr::flavour::kInstallerBuild && rc == 0xFFFFFFFFu) return ZR_ERR_FAILED;
        return rc;
    });
}

ZR_API uint32_t ZrRsaEnc(uint32_t modLen, const uint8_t* n, const uint8_t* e, uint32_t eLen,
                         const uint8_t* in, uint8_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        // The public exponent is limited to 1 to 4 bytes before ExponentFromBytes turns it into a
        // single value. in and out carry no length of their own here; only modLen bounds the
        // modulus view.
        if (n == nullptr || e == nullptr || in == nullptr || out == nullptr || eLen == 0 ||
            eLen > 4 || !rsa::ValidModLen(modLen)) {
            return ZR_ERR_INVALID_PARAM;
        }
        return rsa::Public(zr::ByteView(n, modLen), rsa::ExponentFromBytes(e, eLen), in, out);
    });
}

ZR_API uint32_t ZrRsaVerify(uint32_t modLen, const uint8_t* n, const uint8_t* e, uint32_t eLen,
                            const uint8_t* digest, uint32_t digestLen, const uint8_t* sig,
                            uint32_t sigLen) {
    return zr::Guarded([&]() -> uint32_t {
        // A signature must be exactly modLen bytes and no shorter than the digest. A 256-byte
        // modulus therefore needs sigLen 256 and a digestLen from 1 to 256.
        if (n == nullptr || e == nullptr || digest == nullptr || sig == nullptr || digestLen == 0 ||
            eLen == 0 || eLen > 4 || sigLen != modLen || sigLen < digestLen ||
            !rsa::ValidModLen(modLen)) {
            return ZR_ERR_INVALID_PARAM;
        }
        // block receives the recovered encoded message and is the same size as the modulus.
        std::vector<uint8_t> block(modLen);
        const uint32_t rc = rsa::Public(zr::ByteView(n, modLen), rsa::ExponentFromBytes(e, eLen),
                                        sig, block.data(), true);
        // Every core failure other than a bad parameter becomes ZR_ERR_VERIFY_FAILED, so callers
        // see one result for both a malformed signature and a mismatched one.
        if (rc != ZR_OK) return rc == ZR_ERR_INVALID_PARAM ? rc : ZR_ERR_VERIFY_FAILED;
        // The whole block is checked, not only its ends: bytes left unexamined
        // between the padding and the digest would let a signature be forged.
        return rsa::IsPkcs1Type1Block(block, zr::ByteView(digest, digestLen))
                   ? ZR_OK
                   : ZR_ERR_VERIFY_FAILED;
    });
}

ZR_API uint32_t ZrRsaDecD(uint32_t modLen, const uint8_t* n, const uint8_t* d, const uint8_t* in,
                          uint8_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (n == nullptr || d == nullptr || in == nullptr || out == nullptr ||
            !rsa::ValidModLen(modLen)) {
            return ZR_ERR_INVALID_PARAM;
        }
        // Only n and d are used, and d is passed without a length of its own.
        return rsa::PrivateD(zr::ByteView(n, modLen), d, in, out);
    });
}

ZR_API uint32_t ZrRsaDec(uint32_t modLen, const uint8_t* p, const uint8_t* q, const uint8_t* dp,
                         const uint8_t* dq, const uint8_t* qinv, const uint8_t* in, uint8_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (p == nullptr || q == nullptr || dp == nullptr || dq == nullptr || qinv == nullptr ||
            in == nullptr || out == nullptr || !rsa::ValidModLen(modLen)) {
            return ZR_ERR_INVALID_PARAM;
        }
        // The CRT form takes no modulus: only modLen travels with the factors and exponents.
        return rsa::PrivateCrt(modLen, p, q, dp, dq, qinv, in, out);
    });
}
