/*
 * Computes HMAC over the library's hash contexts, either in one call (ZrHmac) or streamed
 * (ZrHmacInit, ZrHmacUpdate, ZrHmacFinal, ZrHmacRelease). Both paths build the padded key K' with
 * KeyBlock and XOR it with ipad and opad. The one-call path hashes (K' ^ ipad) || data, then (K' ^
 * opad) || inner digest. The streamed path keeps two contexts already fed with their padded
 * blocks; Update feeds only the inner one, and Final moves its digest into the outer one. Every
 * exported entry runs inside zr::Guarded.
 */
#include "ZrHmac.h"

#include <new>

#include "ZrError.h"
#include "ZrHash.h"
#include "ZrOutput.h"
#include "base/SecureBuffer.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"
#include "hash/ZrHashInternal.h"

// Owns both hash contexts; Release frees whichever is non-null, so a context from a half-finished
// ZrHmacInit is freed too.
struct ZrHmacCtx {
    ZrHashCtx* inner = nullptr;  // fed with K' ^ ipad
    ZrHashCtx* outer = nullptr;  // fed with K' ^ opad
};

namespace zr {
namespace {

constexpr uint8_t kIpad = 0x36;
constexpr uint8_t kOpad = 0x5C;

struct HashSizes {
    uint32_t block = 0;
    uint32_t digest = 0;
};

// K': the key, or its digest when it is longer than the block, followed by
// zeros up to the block length.
uint32_t KeyBlock(uint32_t hashId, const HashSizes& sizes, const uint8_t* key, uint32_t keyLen,
                  SecureBytes* kPrime) {
    // Zero-filling first pads a short key: with a 20-byte key and a 64-byte block, bytes 20 to 63
    // stay zero. A long key's digest overwrites only the leading bytes.
    kPrime->assign(sizes.block, 0);
    if (keyLen <= sizes.block) {
        std::copy(key, key + keyLen, kPrime->begin());
        return ZR_OK;
    }
    // A key longer than the block is hashed alone, with an empty second part.
    return ZrHashTwoParts(hashId, key, keyLen, nullptr, 0, kPrime->data());
}

// pad ^ K' over the block length.
SecureBytes XorPad(const SecureBytes& kPrime, uint8_t pad) {
    // Works on a copy, so the same K' serves both pads.
    SecureBytes out(kPrime);
    for (auto& b : out) b ^= pad;
    return out;
}

// A hash context of hashId (seeded from midValue when given) fed with block.
uint32_t PaddedHash(uint32_t hashId, const uint8_t* midValue, const SecureBytes& block,
                    ZrHashCtx** out) {
    ZrHashCtx* ctx = nullptr;
    uint32_t rc = ZrHashInit(&ctx, midValue, hashId);
    if (rc != ZR_OK) return rc;
    rc = ZrHashUpdate(ctx, block.data(), static_cast<uint32_t>(block.size()));
    // On failure the context is released here and *out is left untouched.
    if (rc != ZR_OK) {
        ZrHashRelease(ctx);
        return rc;
    }
    *out = ctx;
    return ZR_OK;
}

void Release(ZrHmacCtx* ctx) {
    if (ctx->inner != nullptr) ZrHashRelease(ctx->inner);
    if (ctx->outer != nullptr) ZrHashRelease(ctx->outer);
    delete ctx;
}

}  // namespace
}  // namespace zr

ZR_API uint32_t ZrHmac(uint32_t hashId, const uint8_t* key, uint32_t keyLen, const uint8_t* data,
                       uint32_t dataLen, uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        // The installer's build takes a missing key as the empty key.
        const bool keyRequired = !zr::flavour::kInstallerBuild;
        // An empty message is refused here. Only the installer build accepts a missing key.
        if ((keyRequired && (key == nullptr || keyLen == 0)) || data == nullptr || dataLen == 0 ||
            outLenInOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        // A null key then counts as empty whatever keyLen says, so K' is all zeros.
        if (key == nullptr) keyLen = 0;
        zr::HashSizes sizes;
        uint32_t rc = ZrHashGetParam(hashId, &sizes.block, nullptr, &sizes.digest);
        if (rc != ZR_OK) return rc;
        // A null out is a size query that writes only the digest length.
        if (out == nullptr) {
            *outLenInOut = sizes.digest;
            return ZR_OK;
        }
        // A too-short buffer gets the needed length back, with ZR_ERR_INVALID_PARAM.
        if (*outLenInOut < sizes.digest) {
            *outLenInOut = sizes.digest;
            return ZR_ERR_INVALID_PARAM;
        }
        zr::SecureBytes kPrime;
        rc = zr::KeyBlock(hashId, sizes, key, keyLen, &kPrime);
        if (rc != ZR_OK) return rc;
        zr::SecureBytes inner(sizes.digest);
        // The XorPad temporary lives until the end of the full expression, so its data pointer
        // stays valid during the call.
        rc = zr::ZrHashTwoParts(hashId, zr::XorPad(kPrime, zr::kIpad).data(), sizes.block, data,
                                dataLen, inner.data());
        if (rc != ZR_OK) return rc;
        zr::SecureBytes mac(sizes.digest);
        rc = zr::ZrHashTwoParts(hashId, zr::XorPad(kPrime, zr::kOpad).data(), sizes.block,
                                inner.data(), inner.size(), mac.data());
        if (rc != ZR_OK) return rc;
        return ZrGetReturnData(mac.data(), sizes.digest, out, outLenInOut);
    });
}

ZR_API uint32_t ZrHmacInit(uint32_t hashId, const uint8_t* midValue, const uint8_t* key,
                           uint32_t keyLen, ZrHmacCtx** ctxOut) {
    return zr::Guarded([&]() -> uint32_t {
        // Unlike ZrHmac, this requires a key in every build.
        if (key == nullptr || keyLen == 0 || ctxOut == nullptr) return ZR_ERR_INVALID_PARAM;
        zr::HashSizes sizes;
        uint32_t rc = ZrHashGetParam(hashId, &sizes.block, nullptr, &sizes.digest);
        if (rc != ZR_OK) return rc;
        zr::SecureBytes kPrime;
        rc = zr::KeyBlock(hashId, sizes, key, keyLen, &kPrime);
        if (rc != ZR_OK) return rc;
        // nothrow new turns an allocation failure into a result code rather than an exception.
        auto* ctx = new (std::nothrow) ZrHmacCtx;
        if (ctx == nullptr) return ZR_ERR_NO_MEMORY;
        // midValue seeds both contexts alike; the outer one is built only when the inner one
        // succeeded.
        rc = zr::PaddedHash(hashId, midValue, zr::XorPad(kPrime, zr::kIpad), &ctx->inner);
        if (rc == ZR_OK) {
            rc = zr::PaddedHash(hashId, midValue, zr::XorPad(kPrime, zr::kOpad), &ctx->outer);
        }
        if (rc != ZR_OK) {
            zr::Release(ctx);
            return rc;
        }
        *ctxOut = ctx;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrHmacUpdate(ZrHmacCtx* ctx, const uint8_t* data, uint32_t len) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctx == nullptr || data == nullptr) return ZR_ERR_INVALID_PARAM;
        // Only the inner context takes message data; the outer one waits for ZrHmacFinal.
        return ZrHashUpdate(ctx->inner, data, len);
    });
}

ZR_API uint32_t ZrHmacFinal(ZrHmacCtx* ctx, uint8_t* out, uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctx == nullptr || outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
        uint32_t digestLen = 0;
        // The digest length comes from the inner context, so no hash id is needed here.
        uint32_t rc = ZrHashGetInfo(ctx->inner, nullptr, nullptr, &digestLen);
        if (rc != ZR_OK) return rc;
        if (out == nullptr) {
            *outLenInOut = digestLen;
            return ZR_OK;
        }
        if (*outLenInOut < digestLen) {
            *outLenInOut = digestLen;
            return ZR_ERR_BUFFER_TOO_SMALL;
        }
        zr::SecureBytes inner(digestLen);
        // The inner context is finished first, because its digest is the outer context's only
        // further input.
        rc = ZrHashFinal(ctx->inner, inner.data());
        if (rc == ZR_OK) rc = ZrHashUpdate(ctx->outer, inner.data(), digestLen);
        if (rc == ZR_OK) rc = ZrHashFinal(ctx->outer, out);
        if (rc == ZR_OK) *outLenInOut = digestLen;
        return rc;
    });
}

ZR_API uint32_t ZrHmacRelease(ZrHmacCtx* ctx) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctx != nullptr) zr::Release(ctx);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrHmacOperation(ZrHmacCtx* ctx, const uint8_t* data, uint32_t len, uint8_t* out,
                                uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        // Update then Final, so data must be non-null even when len is 0.
        const uint32_t rc = ZrHmacUpdate(ctx, data, len);
        return rc != ZR_OK ? rc : ZrHmacFinal(ctx, out, outLenInOut);
    });
}
