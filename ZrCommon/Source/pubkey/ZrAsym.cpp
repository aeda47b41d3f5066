/*
 * Routes the generic asymmetric-key API over one key record whose type picks RSA, SM2 or, in the
 * installer build only, a named-curve EC key. Each exported entry runs its body inside zr::Guarded
 * and returns a status code, except ZrSm3Hash, which returns a digest length or 0. Most output
 * paths share the SizeQuery convention: a null out or too small a capacity reports the needed
 * length without doing the work. Message-level calls hash first and then call the digest-level
 * entry, so a key is checked again there.
 */
#include "ZrAsym.h"

#include <cstring>
#include <vector>

#include "ZrError.h"
#include "ZrHash.h"
#include "ZrPadding.h"
#include "ZrRsa.h"
#include "ZrSm2.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"
#include "hash/Sm3.h"
#include "pubkey/Ecc.h"
#include "pubkey/RsaCore.h"
#include "pubkey/Sm2Core.h"
#include "pubkey/ZrAsymInternal.h"

namespace {

namespace sm2 = zr::sm2;

// ORs every byte in instead of stopping at the first nonzero one, so all n bytes are always read;
// n = 0 counts as zero.
bool IsZero(const uint8_t* p, size_t n) {
    uint8_t acc = 0;
    for (size_t i = 0; i < n; ++i) acc |= p[i];
    return acc == 0;
}

// A record that holds no private part leaves its private fields zero.
bool HasPrivate(const ZrAsymKey& key) {
    // RSA private parts are judged by p and q, each half the modulus length (len 256 checks 128
    // bytes of each); every non-RSA type is judged by sm2.d.
    if (key.type == ZR_KEY_RSA) {
        const size_t half = key.len / 2;
        return !IsZero(key.rsa.p, half) && !IsZero(key.rsa.q, half);
    }
    return !IsZero(key.sm2.d, sizeof key.sm2.d);
}

// A key on a named curve (ECDSA): the installer's build only.
bool IsEcKey(const ZrAsymKey& key) {
    // Outside the installer build this is false for every type, so KnownType then accepts RSA and
    // SM2 only.
    return zr::flavour::kInstallerBuild && (key.type & ZR_KEY_EC_FLAG) != 0;
}

bool KnownType(const ZrAsymKey& key) {
    // An EC type counts only when the curve layer reports a nonzero key length for it.
    return key.type == ZR_KEY_RSA || key.type == ZR_KEY_SM2 ||
           (IsEcKey(key) && zr::ecc_key_bytes(key.type) != 0);
}

// The context of an EC record's curve; ZR_ERR_INVALID_PARAM unless len is
// the curve's key length.
uint32_t EcContext(const ZrAsymKey& key, EccCtx& ctx) {
    const uint32_t rc = zr::ecc_ctx_init(key.type, ctx);
    if (rc != ZR_OK) return rc;
    // Context errors pass through unchanged; a record whose len differs from the curve's key
    // length is refused.
    return key.len == ctx.keyBytes ? ZR_OK : ZR_ERR_INVALID_PARAM;
}

// The size-query half of the output-length convention: true when the call
// ends here (size asked for, or too little room), with *rc set.
bool SizeQuery(uint8_t* out, uint32_t* outLenInOut, uint32_t need, uint32_t* rc) {
    // Only a non-null out with enough room lets the caller go on. Example: need 64 and capacity 32
    // gives ZR_ERR_BUFFER_TOO_SMALL with *outLenInOut set to 64; a null out gives ZR_OK with 64.
    if (out != nullptr && *outLenInOut >= need) return false;
    *rc = out == nullptr ? ZR_OK : ZR_ERR_BUFFER_TOO_SMALL;
    *outLenInOut = need;
    return true;
}

// The raw RSA private operation on len bytes, with the size query.
uint32_t RsaPrivate(const ZrAsymKey& key, const uint8_t* in, uint8_t* out, uint32_t* outLenInOut) {
    // The modulus length is checked before the size query, so a query on a bad record fails
    // instead of reporting a length.
    if (!zr::rsa::ValidModLen(key.len)) return ZR_ERR_INVALID_PARAM;
    uint32_t rc;
    if (SizeQuery(out, outLenInOut, key.len, &rc)) return rc;
    // The private-part check comes after the size query, so a public-only record can still answer
    // a size query.
    if (!HasPrivate(key)) return ZR_ERR_INVALID_PARAM;
    const ZrRsaKeyPart& r = key.rsa;
    rc = ZrRsaDec(key.len, r.p, r.q, r.dp, r.dq, r.qinv, in, out);
    if (rc == ZR_OK) *outLenInOut = key.len;
    return rc;
}

}  // namespace

ZR_API uint32_t ZrAsymGenKeyPair(ZrAsymKey* key) {
    return zr::Guarded([&]() -> uint32_t {
        if (key == nullptr) return ZR_ERR_INVALID_PARAM;
        if (key->type == ZR_KEY_RSA) {
            if (!zr::rsa::ValidModLen(key->len)) return ZR_ERR_INVALID_PARAM;
            ZrRsaKeyPart& r = key->rsa;
            // The key length is in bytes, so len 256 asks ZrRsaGen for a 2048-bit modulus; eLen is
            // fixed at 4 for the exponent written into r.e.
            r.eLen = 4;
            return ZrRsaGen(key->len * 8, r.n, r.e, r.d, r.p, r.q, r.dp, r.dq, r.qinv);
        }
        if (key->type == ZR_KEY_SM2) return ZrSm2GenKey(key->sm2.d, key->sm2.X, key->sm2.Y);
        if (IsEcKey(*key)) {
            EccCtx ctx;
            const uint32_t rc = zr::ecc_ctx_init(key->type, ctx);
            if (rc != ZR_OK) return rc;
            // For EC keys the caller's len is replaced by the curve's key length.
            key->len = ctx.keyBytes;
            uint8_t point[2 * zr::ec::kMaxBytes];
            // Any failure of the curve layer's generator is reported as ZR_ERR_FAILED.
            if (zr::ecc_gen_key_pair(ctx, key->ec.d, point) != ZR_OK) return ZR_ERR_FAILED;
            zr::ecc_split_point(point, ctx.keyBytes, key->ec.X, key->ec.Y);
            return ZR_OK;
        }
        return ZR_ERR_UNSUPPORTED;
    });
}

ZR_API uint32_t ZrAsymSign(const ZrAsymKey* key, const uint8_t* in, uint8_t* out,
                           uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if constexpr (zr::flavour::kInstallerBuild) {
            // Here out may come without a capacity: it must then hold the whole
            // signature, and no length is written back.
            if (key != nullptr && in != nullptr && out != nullptr && outLenInOut == nullptr) {
                // A capacity of UINT32_MAX means SizeQuery never finds too little room; the length
                // written back lands in room and is dropped.
                uint32_t room = UINT32_MAX;
                return ZrAsymSign(key, in, out, &room);
            }
        }
        if (key == nullptr || in == nullptr || outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
        if (!KnownType(*key)) return ZR_ERR_UNSUPPORTED;
        uint32_t rc;
        if (IsEcKey(*key)) {
            EccCtx ctx;
            rc = EcContext(*key, ctx);
            if (rc != ZR_OK) return rc;
            // An EC signature is r followed by s, 2 * len bytes.
            if (SizeQuery(out, outLenInOut, 2 * key->len, &rc)) return rc;
            rc = zr::ecc_sign(ctx, key->ec.d, in, out);
            if (rc == ZR_OK) *outLenInOut = 2 * key->len;
            return rc;
        }
        // For RSA, in must already hold len bytes: this is the raw private operation, with no
        // padding added.
        if (key->type == ZR_KEY_RSA) return RsaPrivate(*key, in, out, outLenInOut);
        if (key->len != sm2::kLen) return ZR_ERR_INVALID_PARAM;
        if (SizeQuery(out, outLenInOut, 2 * sm2::kLen, &rc)) return rc;
        if (!HasPrivate(*key)) return ZR_ERR_INVALID_PARAM;
        // r goes to the first kLen bytes of out and s to the next kLen.
        rc = ZrSm2Sign(key->sm2.d, in, out, out + sm2::kLen);
        if (rc == ZR_OK) *outLenInOut = 2 * sm2::kLen;
        return rc;
    });
}

ZR_API uint32_t ZrAsymEnc(const ZrAsymKey* key, const uint8_t* in, uint32_t inLen, uint8_t* out,
                          uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (key == nullptr || in == nullptr || outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
        if (!KnownType(*key) || IsEcKey(*key)) return ZR_ERR_UNSUPPORTED;
        if (key->type == ZR_KEY_RSA) {
            // RSA encryption is raw, so the input must be exactly one modulus long.
            if (inLen != key->len || !zr::rsa::ValidModLen(key->len)) return ZR_ERR_INVALID_PARAM;
            uint32_t rc;
            if (SizeQuery(out, outLenInOut, key->len, &rc)) return rc;
            rc = ZrRsaEnc(key->len, key->rsa.n, key->rsa.e, key->rsa.eLen, in, out);
            if (rc == ZR_OK) *outLenInOut = key->len;
            return rc;
        }
        if (key->len != sm2::kLen) return ZR_ERR_INVALID_PARAM;
        // The output length convention for SM2 is left to ZrSm2Enc.
        return ZrSm2Enc(key->sm2.X, key->sm2.Y, in, inLen, out, outLenInOut);
    });
}

ZR_API uint32_t ZrAsymDec(const ZrAsymKey* key, const uint8_t* in, uint32_t inLen, uint8_t* out,
                          uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (key == nullptr || in == nullptr || outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
        if (!KnownType(*key) || IsEcKey(*key)) return ZR_ERR_UNSUPPORTED;
        if (key->type == ZR_KEY_RSA) {
            if (inLen != key->len) return ZR_ERR_INVALID_PARAM;
            return RsaPrivate(*key, in, out, outLenInOut);
        }
        if (key->len != sm2::kLen) return ZR_ERR_INVALID_PARAM;
        // The private part is required only when out is given, so a public-only record can still
        // query the plaintext size.
        if (out != nullptr && !HasPrivate(*key)) return ZR_ERR_INVALID_PARAM;
        return ZrSm2Dec(key->sm2.d, in, inLen, out, outLenInOut);
    });
}

ZR_API uint32_t ZrSm3Hash(uint32_t zMode, const ZrAsymKey* key, const uint8_t* msg, uint32_t msgLen,
                          uint8_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        // Null buffers or an empty message yield length 0, the failure value.
        if (msg == nullptr || out == nullptr || msgLen == 0) return 0;
        const zr::ByteView m(msg, msgLen);
        // zMode 1 prepends Z from the recommended curve and the key's public point; any other mode
        // is plain SM3 and needs no key.
        if (zMode != 1) {
            zr::Sm3Hash(msg, msgLen, out);
            return sm2::kLen;
        }
        if (key == nullptr || key->type != ZR_KEY_SM2 || key->len != sm2::kLen) return 0;
        return sm2::DigestWithZ(sm2::Recommended(), key->sm2.X, key->sm2.Y, m, out) == ZR_OK
                   ? sm2::kLen
                   : 0;
    });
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
        // The prefix's last byte gives the digest length, so a prefix ending in 32 appends 32
        // digest bytes.
        content.insert(content.end(), digest, digest + prefix[prefixLen - 1]);
    } else if (hashId == ZR_HASH_MD5_SHA1) {
        // MD5 (16 bytes) then SHA-1 (20 bytes) gives 36.
        content.assign(digest, digest + 36);
    } else if (hashId == ZR_HASH_SM3) {
        content.assign(digest, digest + 32);
    }
    return content;
}

// prefix || digest padded with PKCS#1 type 1 to len bytes and signed.
uint32_t RsaSignDigest(const ZrAsymKey& key, uint32_t hashId, const uint8_t* digest, uint8_t* out,
                       uint32_t* outLenInOut) {
    if (!zr::rsa::ValidModLen(key.len)) return ZR_ERR_INVALID_PARAM;
    std::vector<uint8_t> block(key.len);
    const uint32_t rc = zr::RsaDigestInfoBlock(key.len, hashId, digest, block.data());
    if (rc != ZR_OK) return rc;
    return RsaPrivate(key, block.data(), out, outLenInOut);
}

}  // namespace

uint32_t zr::RsaDigestInfoBlock(uint32_t modLen, uint32_t hashId, const uint8_t* digest,
                                uint8_t* block) {
    uint8_t prefix[32];
    const uint8_t prefixLen = ZrHashGetOid(hashId, prefix);
    // Unlike SignatureContent, this needs a prefix, so an id without one fails here.
    if (prefixLen == 0) return ZR_ERR_INVALID_PARAM;
    std::vector<uint8_t> content(prefix, prefix + prefixLen);
    content.insert(content.end(), digest, digest + prefix[prefixLen - 1]);
    uint32_t blockLen = 0;
    // Pads the content to modLen bytes with PKCS#1 type 1; the length ZrPadding writes into
    // blockLen is not used.
    return ZrPadding(content.data(), static_cast<uint32_t>(content.size()), ZR_PAD_PKCS1_TYPE1,
                     modLen, block, &blockLen);
}

ZR_API uint32_t ZrAsymVerifySignature(const ZrAsymKey* key, uint32_t hashId, const uint8_t* digest,
                                      const uint8_t* sig, uint32_t sigLen) {
    return zr::Guarded([&]() -> uint32_t {
        if (key == nullptr || digest == nullptr || sig == nullptr || sigLen == 0) {
            return ZR_ERR_INVALID_PARAM;
        }
        if (!KnownType(*key)) return ZR_ERR_UNSUPPORTED;
        if (IsEcKey(*key)) {
            EccCtx ctx;
            const uint32_t rc = EcContext(*key, ctx);
            if (rc != ZR_OK) return rc;
            // The signature must be r and s of one key length each.
            if (sigLen != 2 * key->len) return ZR_ERR_INVALID_PARAM;
            uint8_t point[2 * zr::ec::kMaxBytes];
            // The curve layer takes the public point as X then Y, each len bytes.
            zr::ecc_join_point(key->ec.X, key->ec.Y, key->len, point);
            return zr::ecc_verify(ctx, point, digest, sig);
        }
        if (key->type == ZR_KEY_SM2) {
            if (sigLen != 2 * sm2::kLen) return ZR_ERR_INVALID_PARAM;
            return ZrSm2Verify(key->sm2.X, key->sm2.Y, digest, sig, sig + sm2::kLen);
        }
        // eLen must be 1 to 4 bytes for ExponentFromBytes.
        if (sigLen != key->len || !zr::rsa::ValidModLen(key->len) || key->rsa.eLen == 0 ||
            key->rsa.eLen > 4) {
            return ZR_ERR_INVALID_PARAM;
        }
        const std::vector<uint8_t> expected = SignatureContent(hashId, digest);
        // An empty result means hashId has neither a prefix nor a bare-digest form.
        if (expected.empty()) return ZR_ERR_INVALID_PARAM;
        std::vector<uint8_t> block(key->len);
        const uint32_t rc = zr::rsa::Public(zr::ByteView(key->rsa.n, key->len),
                                            zr::rsa::ExponentFromBytes(key->rsa.e, key->rsa.eLen),
                                            sig, block.data(), true);
        // Errors from the public operation other than ZR_ERR_INVALID_PARAM are reported as a
        // failed verification.
        if (rc != ZR_OK) return rc == ZR_ERR_INVALID_PARAM ? rc : ZR_ERR_VERIFY_FAILED;
        // The recovered block must be a type 1 padding of exactly the expected content.
        return zr::rsa::IsPkcs1Type1Block(block, expected) ? ZR_OK : ZR_ERR_VERIFY_FAILED;
    });
}

ZR_API uint32_t ZrAsymVerifySignatureMsg(const ZrAsymKey* key, uint32_t zMode, uint32_t hashId,
                                         const uint8_t* msg, uint32_t msgLen, const uint8_t* sig,
                                         uint32_t sigLen) {
    return zr::Guarded([&]() -> uint32_t {
        if (key == nullptr || msg == nullptr || msgLen == 0) return ZR_ERR_INVALID_PARAM;
        uint8_t digest[64];
        // KnownType is checked here because this path skips the later type checks and goes
        // straight to the curve layer.
        if (IsEcKey(*key) && KnownType(*key)) {
            // The digest cut to the curve by the elliptic-curve layer.
            EccCtx ctx;
            const uint32_t rc = EcContext(*key, ctx);
            if (rc != ZR_OK) return rc;
            if (sig == nullptr || sigLen != 2 * key->len) return ZR_ERR_INVALID_PARAM;
            uint8_t e[zr::ec::kMaxBytes];
            if (zr::ecc_digest_for_sign(ctx, hashId, nullptr, nullptr, msg, msgLen, e) != ZR_OK) {
                return ZR_ERR_INVALID_PARAM;
            }
            // The digest cut by the curve layer is verified through the public digest-level entry,
            // which repeats its own checks.
            return ZrAsymVerifySignature(key, hashId, e, sig, sigLen);
        }
        if (hashId == ZR_HASH_SM3) {
            // Z is added only for SM2 keys; an RSA key with SM3 hashes plainly and verifies
            // against the bare digest.
            if (ZrSm3Hash(key->type == ZR_KEY_SM2 ? zMode : 0, key, msg, msgLen, digest) == 0) {
                return ZR_ERR_INVALID_PARAM;
            }
        } else if (hashId == ZR_HASH_MD5_SHA1) {
            // MD5 fills bytes 0 to 15 and SHA-1 follows at 16, the 36-byte form SignatureContent
            // expects; 64 bytes fit the largest digest.
            if (ZrHashData(ZR_HASH_MD5, msg, msgLen, digest) == 0 ||
                ZrHashData(ZR_HASH_SHA1, msg, msgLen, digest + 16) == 0) {
                return ZR_ERR_INVALID_PARAM;
            }
        } else if (ZrHashData(hashId, msg, msgLen, digest) == 0) {
            return ZR_ERR_INVALID_PARAM;
        }
        // Null sig and zero sigLen are left for ZrAsymVerifySignature to reject.
        return ZrAsymVerifySignature(key, hashId, digest, sig, sigLen);
    });
}

ZR_API uint32_t ZrAsymSignMsg(const ZrAsymKey* key, uint32_t hashId, const uint8_t* msg,
                              uint32_t msgLen, uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (key == nullptr || msg == nullptr || msgLen == 0 || outLenInOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        if (!KnownType(*key)) return ZR_ERR_UNSUPPORTED;
        uint8_t digest[64];
        if (IsEcKey(*key)) {
            EccCtx ctx;
            uint32_t rc = EcContext(*key, ctx);
            if (rc != ZR_OK) return rc;
            // The size query comes before hashing, so a query costs no hash of msg.
            if (SizeQuery(out, outLenInOut, 2 * key->len, &rc)) return rc;
            uint8_t e[zr::ec::kMaxBytes];
            if (zr::ecc_digest_for_sign(ctx, hashId, nullptr, nullptr, msg, msgLen, e) != ZR_OK) {
                return ZR_ERR_INVALID_PARAM;
            }
            rc = zr::ecc_sign(ctx, key->ec.d, e, out);
            if (rc == ZR_OK) *outLenInOut = 2 * key->len;
            return rc;
        }
        if (key->type == ZR_KEY_RSA) {
            // RSA signing needs a DigestInfo prefix for hashId, so ids without one are refused
            // before hashing.
            if (ZrHashGetOid(hashId, nullptr) == 0 ||
                ZrHashData(hashId, msg, msgLen, digest) == 0) {
                return ZR_ERR_INVALID_PARAM;
            }
            return RsaSignDigest(*key, hashId, digest, out, outLenInOut);
        }
        // The remaining type is SM2, hashed with Z (mode 1); ZrAsymSign then makes its own size
        // query and key checks.
        if (ZrSm3Hash(1, key, msg, msgLen, digest) == 0) return ZR_ERR_INVALID_PARAM;
        return ZrAsymSign(key, digest, out, outLenInOut);
    });
}

ZR_API uint32_t ZrRsaSign(const ZrAsymKey* key, uint32_t hashId, const uint8_t* digest,
                          uint8_t* out, uint32_t* outLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        // The installer's build lets outLenOut be null.
        if (key == nullptr || digest == nullptr || out == nullptr ||
            (outLenOut == nullptr && !zr::flavour::kInstallerBuild) || key->type != ZR_KEY_RSA) {
            return ZR_ERR_INVALID_PARAM;
        }
        // out has no capacity argument: it must hold len bytes.
        uint32_t len = key->len;
        const uint32_t rc = RsaSignDigest(*key, hashId, digest, out, &len);
        // The length is written back only on success and only when outLenOut is given.
        if (rc == ZR_OK && outLenOut != nullptr) *outLenOut = len;
        return rc;
    });
}
