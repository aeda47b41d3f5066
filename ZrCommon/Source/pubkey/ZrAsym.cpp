#include "ZrAsym.h"

#include <cstring>
#include <vector>

#include "ZrError.h"
#include "ZrHash.h"
#include "ZrPadding.h"
#include "ZrRsa.h"
#include "ZrSm2.h"
#include "core/ZrLibInternal.h"
#include "hash/Sm3.h"
#include "pubkey/RsaCore.h"
#include "pubkey/Sm2Core.h"

namespace {

namespace sm2 = zr::sm2;

bool IsZero(const uint8_t* p, size_t n) {
    uint8_t acc = 0;
    for (size_t i = 0; i < n; ++i) acc |= p[i];
    return acc == 0;
}

// A record that holds no private part leaves its private fields zero.
bool HasPrivate(const ZrAsymKey& key) {
    if (key.type == ZR_KEY_RSA) {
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
    if (out != nullptr && *outLenInOut >= need) return false;
    *rc = out == nullptr ? ZR_OK : ZR_ERR_BUFFER_TOO_SMALL;
    *outLenInOut = need;
    return true;
}

// The raw RSA private operation on len bytes, with the size query.
uint32_t RsaPrivate(const ZrAsymKey& key, const uint8_t* in, uint8_t* out, uint32_t* outLenInOut) {
    if (!zr::rsa::ValidModLen(key.len)) return ZR_ERR_INVALID_PARAM;
    uint32_t rc;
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
        if (!zr::rsa::ValidModLen(key->len)) return ZR_ERR_INVALID_PARAM;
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
    if (out != nullptr && !HasPrivate(*key)) return ZR_ERR_INVALID_PARAM;
    return ZrSm2Dec(key->sm2.d, in, inLen, out, outLenInOut);
}

ZR_API uint32_t ZrSm3Hash(uint32_t zMode, const ZrAsymKey* key, const uint8_t* msg, uint32_t msgLen,
                          uint8_t* out) {
    if (msg == nullptr || out == nullptr || msgLen == 0) return 0;
    const zr::ByteView m(msg, msgLen);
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

namespace {

// The content a PKCS#1 v1.5 signature over digest carries for hashId: the
// DigestInfo prefix and the digest, or the bare digest for MD5 || SHA-1 and
// SM3. Empty for an id that has neither.
std::vector<uint8_t> SignatureContent(uint32_t hashId, const uint8_t* digest) {
    uint8_t prefix[32];
    const uint8_t prefixLen = ZrHashGetOid(hashId, prefix);
    std::vector<uint8_t> content;
    if (prefixLen != 0) {
        content.assign(prefix, prefix + prefixLen);
        content.insert(content.end(), digest, digest + prefix[prefixLen - 1]);
    } else if (hashId == ZR_HASH_MD5_SHA1) {
        content.assign(digest, digest + 36);
    } else if (hashId == ZR_HASH_SM3) {
        content.assign(digest, digest + 32);
    }
    return content;
}

// prefix || digest padded with PKCS#1 type 1 to len bytes and signed.
uint32_t RsaSignDigest(const ZrAsymKey& key, uint32_t hashId, const uint8_t* digest, uint8_t* out,
                       uint32_t* outLenInOut) {
    uint8_t prefix[32];
    const uint8_t prefixLen = ZrHashGetOid(hashId, prefix);
    if (prefixLen == 0 || !zr::rsa::ValidModLen(key.len)) return ZR_ERR_INVALID_PARAM;
    std::vector<uint8_t> block(prefix, prefix + prefixLen);
    block.insert(block.end(), digest, digest + prefix[prefixLen - 1]);
    block.resize(key.len);
    uint32_t blockLen = 0;
    const uint32_t rc = ZrPadding(block.data(), prefixLen + prefix[prefixLen - 1],
                                  ZR_PAD_PKCS1_TYPE1, key.len, block.data(), &blockLen);
    if (rc != ZR_OK) return rc;
    return RsaPrivate(key, block.data(), out, outLenInOut);
}

}  // namespace

ZR_API uint32_t ZrAsymVerifySignature(const ZrAsymKey* key, uint32_t hashId, const uint8_t* digest,
                                      const uint8_t* sig, uint32_t sigLen) {
    if (key == nullptr || digest == nullptr || sig == nullptr || sigLen == 0) {
        return ZR_ERR_INVALID_PARAM;
    }
    if (!KnownType(*key)) return ZR_ERR_UNSUPPORTED;
    if (key->type == ZR_KEY_SM2) {
        if (sigLen != 2 * sm2::kLen) return ZR_ERR_INVALID_PARAM;
        return ZrSm2Verify(key->sm2.X, key->sm2.Y, digest, sig, sig + sm2::kLen);
    }
    if (sigLen != key->len || !zr::rsa::ValidModLen(key->len) || key->rsa.eLen == 0 ||
        key->rsa.eLen > 4) {
        return ZR_ERR_INVALID_PARAM;
    }
    const std::vector<uint8_t> expected = SignatureContent(hashId, digest);
    if (expected.empty()) return ZR_ERR_INVALID_PARAM;
    std::vector<uint8_t> block(key->len);
    uint32_t rc;
    {
        zr::LibMutexLock lock;
        rc = zr::rsa::Public(zr::ByteView(key->rsa.n, key->len),
                             zr::rsa::ExponentFromBytes(key->rsa.e, key->rsa.eLen), sig,
                             block.data(), true);
    }
    if (rc != ZR_OK) return rc == ZR_ERR_INVALID_PARAM ? rc : ZR_ERR_VERIFY_FAILED;
    return zr::rsa::IsPkcs1Type1Block(block, expected) ? ZR_OK : ZR_ERR_VERIFY_FAILED;
}

ZR_API uint32_t ZrAsymVerifySignatureMsg(const ZrAsymKey* key, uint32_t zMode, uint32_t hashId,
                                         const uint8_t* msg, uint32_t msgLen, const uint8_t* sig,
                                         uint32_t sigLen) {
    if (key == nullptr || msg == nullptr || msgLen == 0) return ZR_ERR_INVALID_PARAM;
    uint8_t digest[64];
    if (hashId == ZR_HASH_SM3) {
        if (ZrSm3Hash(key->type == ZR_KEY_SM2 ? zMode : 0, key, msg, msgLen, digest) == 0) {
            return ZR_ERR_INVALID_PARAM;
        }
    } else if (hashId == ZR_HASH_MD5_SHA1) {
        if (ZrHashData(ZR_HASH_MD5, msg, msgLen, digest) == 0 ||
            ZrHashData(ZR_HASH_SHA1, msg, msgLen, digest + 16) == 0) {
            return ZR_ERR_INVALID_PARAM;
        }
    } else if (ZrHashData(hashId, msg, msgLen, digest) == 0) {
        return ZR_ERR_INVALID_PARAM;
    }
    return ZrAsymVerifySignature(key, hashId, digest, sig, sigLen);
}

ZR_API uint32_t ZrAsymSignMsg(const ZrAsymKey* key, uint32_t hashId, const uint8_t* msg,
                              uint32_t msgLen, uint8_t* out, uint32_t* outLenInOut) {
    if (key == nullptr || msg == nullptr || msgLen == 0 || outLenInOut == nullptr) {
        return ZR_ERR_INVALID_PARAM;
    }
    if (!KnownType(*key)) return ZR_ERR_UNSUPPORTED;
    uint8_t digest[64];
    if (key->type == ZR_KEY_RSA) {
        if (ZrHashGetOid(hashId, nullptr) == 0 || ZrHashData(hashId, msg, msgLen, digest) == 0) {
            return ZR_ERR_INVALID_PARAM;
        }
        return RsaSignDigest(*key, hashId, digest, out, outLenInOut);
    }
    if (ZrSm3Hash(1, key, msg, msgLen, digest) == 0) return ZR_ERR_INVALID_PARAM;
    return ZrAsymSign(key, digest, out, outLenInOut);
}

ZR_API uint32_t ZrRsaSign(const ZrAsymKey* key, uint32_t hashId, const uint8_t* digest,
                          uint8_t* out, uint32_t* outLenOut) {
    if (key == nullptr || digest == nullptr || out == nullptr || outLenOut == nullptr ||
        key->type != ZR_KEY_RSA) {
        return ZR_ERR_INVALID_PARAM;
    }
    // out has no capacity argument: it must hold len bytes.
    uint32_t len = key->len;
    const uint32_t rc = RsaSignDigest(*key, hashId, digest, out, &len);
    if (rc == ZR_OK) *outLenOut = len;
    return rc;
}
