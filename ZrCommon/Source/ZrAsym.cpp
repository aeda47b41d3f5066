/*
 * Dispatches the generic asymmetric-key calls to the RSA and SM2 cores by key.type. It checks the
 * record's length and, for private operations, that the private fields are not all zero. Calls
 * that produce output follow one convention through SizeQuery. A null out returns ZR_OK with the
 * needed length in *outLenInOut. Too small a buffer returns ZR_ERR_BUFFER_TOO_SMALL with the same
 * length. On success *outLenInOut holds the bytes written. RSA signing and decryption share
 * RsaPrivate, and SM2 encryption and decryption pass the length pointer on to the SM2 core.
 */
#include "ZrAsym.h"

#include <cstring>

#include "RsaCore.h"
#include "Sm2Core.h"
#include "Sm3.h"
#include "ZrError.h"
#include "ZrLibInternal.h"
#include "ZrRsa.h"
#include "ZrSm2.h"

namespace {

namespace sm2 = zr::sm2;

bool IsZero(const uint8_t* p, size_t n) {
    // Every byte is OR-ed in with no early exit, so the loop runs the same number of steps
    // whatever the key bytes hold.
    uint8_t acc = 0;
    for (size_t i = 0; i < n; ++i) acc |= p[i];
    return acc == 0;
}

// A record that holds no private part leaves its private fields zero.
bool HasPrivate(const ZrAsymKey& key) {
    if (key.type == ZR_KEY_RSA) {
        // Only the first len/2 bytes of p and q are checked, the size of each prime for a modulus
        // of len bytes.
        const size_t half = key.len / 2;
        return !IsZero(key.rsa.p, half) && !IsZero(key.rsa.q, half);
    }
    return !IsZero(key.sm2.d, sizeof key.sm2.d);
}

bool KnownType(const ZrAsymKey& key) {
    return key.type == ZR_KEY_RSA || key.type == ZR_KEY_SM2;
}

// The size-query half of the output-length convention: true when the call
// ends here (size asked for, or too little room), with *rc set.
bool SizeQuery(uint8_t* out, uint32_t* outLenInOut, uint32_t need, uint32_t* rc) {
    // Example: need 256 with *outLenInOut at 100 sets it to 256 and yields
    // ZR_ERR_BUFFER_TOO_SMALL; with out null it yields ZR_OK.
    if (out != nullptr && *outLenInOut >= need) return false;
    *rc = out == nullptr ? ZR_OK : ZR_ERR_BUFFER_TOO_SMALL;
    *outLenInOut = need;
    return true;
}

// The raw RSA private operation on len bytes, with the size query.
uint32_t RsaPrivate(const ZrAsymKey& key, const uint8_t* in, uint8_t* out, uint32_t* outLenInOut) {
    if (!zr::rsa::ValidModLen(key.len)) return ZR_ERR_INVALID_PARAM;
    uint32_t rc;
    // The size query runs before the private-part check, so a caller can learn the length from a
    // public-only record.
    if (SizeQuery(out, outLenInOut, key.len, &rc)) return rc;
    if (!HasPrivate(key)) return ZR_ERR_INVALID_PARAM;
    const ZrRsaKeyPart& r = key.rsa;
    rc = ZrRsaDec(key.len, r.p, r.q, r.dp, r.dq, r.qinv, in, out);
    if (rc == ZR_OK) *outLenInOut = key.len;
    return rc;
}

}  // namespace

ZR_API uint32_t ZrAsymGenKeyPair(ZrAsymKey* key) {
    if (key == nullptr) return ZR_ERR_INVALID_PARAM;
    if (key->type == ZR_KEY_RSA) {
        ZrRsaKeyPart& r = key->rsa;
        r.eLen = 4;
        return ZrRsaGen(key->len * 8, r.n, r.e, r.d, r.p, r.q, r.dp, r.dq, r.qinv);
    }
    if (key->type == ZR_KEY_SM2) return ZrSm2GenKey(key->sm2.d, key->sm2.X, key->sm2.Y);
    return ZR_ERR_UNSUPPORTED;
}

ZR_API uint32_t ZrAsymSign(const ZrAsymKey* key, const uint8_t* in, uint8_t* out,
                           uint32_t* outLenInOut) {
    if (key == nullptr || in == nullptr || outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
    if (!KnownType(*key)) return ZR_ERR_UNSUPPORTED;
    uint32_t rc;
    if (key->type == ZR_KEY_RSA) return RsaPrivate(*key, in, out, outLenInOut);
    // The signature is written as two kLen halves back to back, hence the 2 * kLen size.
    if (key->len != sm2::kLen) return ZR_ERR_INVALID_PARAM;
    if (SizeQuery(out, outLenInOut, 2 * sm2::kLen, &rc)) return rc;
    if (!HasPrivate(*key)) return ZR_ERR_INVALID_PARAM;
    rc = ZrSm2Sign(key->sm2.d, in, out, out + sm2::kLen);
    if (rc == ZR_OK) *outLenInOut = 2 * sm2::kLen;
    return rc;
}

ZR_API uint32_t ZrAsymEnc(const ZrAsymKey* key, const uint8_t* in, uint32_t inLen, uint8_t* out,
                          uint32_t* outLenInOut) {
    if (key == nullptr || in == nullptr || outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
    if (!KnownType(*key)) return ZR_ERR_UNSUPPORTED;
    if (key->type == ZR_KEY_RSA) {
        if (inLen != key->len || !zr::rsa::ValidModLen(key->len)) return ZR_ERR_INVALID_PARAM;
        uint32_t rc;
        if (SizeQuery(out, outLenInOut, key->len, &rc)) return rc;
        rc = ZrRsaEnc(key->len, key->rsa.n, key->rsa.e, key->rsa.eLen, in, out);
        if (rc == ZR_OK) *outLenInOut = key->len;
        return rc;
    }
    if (key->len != sm2::kLen) return ZR_ERR_INVALID_PARAM;
    return ZrSm2Enc(key->sm2.X, key->sm2.Y, in, inLen, out, outLenInOut);
}

ZR_API uint32_t ZrAsymDec(const ZrAsymKey* key, const uint8_t* in, uint32_t inLen, uint8_t* out,
                          uint32_t* outLenInOut) {
    if (key == nullptr || in == nullptr || outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
    if (!KnownType(*key)) return ZR_ERR_UNSUPPORTED;
    if (key->type == ZR_KEY_RSA) {
        if (inLen != key->len) return ZR_ERR_INVALID_PARAM;
        return RsaPrivate(*key, in, out, outLenInOut);
    }
    if (key->len != sm2::kLen) return ZR_ERR_INVALID_PARAM;
    // The private check is skipped for a size query (out null), so the length can be asked for
    // with a public key.
    if (out != nullptr && !HasPrivate(*key)) return ZR_ERR_INVALID_PARAM;
    return ZrSm2Dec(key->sm2.d, in, inLen, out, outLenInOut);
}

ZR_API uint32_t ZrSm3Hash(uint32_t zMode, const ZrAsymKey* key, const uint8_t* msg, uint32_t msgLen,
                          uint8_t* out) {
    // Returns the digest length on success and 0 on any failure, not a ZR_ error code.
    if (msg == nullptr || out == nullptr || msgLen == 0) return 0;
    const zr::ByteView m(msg, msgLen);
    // Any zMode other than 1 hashes the message alone; 1 computes the digest with the Z value of
    // the key's public point through DigestWithZ.
    if (zMode != 1) {
        zr::Sm3Hash(msg, msgLen, out);
        return sm2::kLen;
    }
    if (key == nullptr || key->type != ZR_KEY_SM2 || key->len != sm2::kLen) return 0;
    zr::LibMutexLock lock;
    return sm2::DigestWithZ(sm2::Curve::Recommended(), key->sm2.X, key->sm2.Y, m, out) == ZR_OK
               ? sm2::kLen
               : 0;
}
