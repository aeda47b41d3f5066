/*
 * Keeps a heap context for one symmetric cipher in ECB or CBC, with optional PKCS#5 padding, and
 * encrypts or decrypts either in one call or as a stream. ZrSymmCipherInit copies the key and IV
 * into the context. ZrSymmCipherOperation runs one whole message through EncryptOnce or
 * DecryptOnce without touching the stream state. ZrSymmCipherUpdate and then ZrSymmCipherFinal
 * carry partial blocks in pending and advance the CBC IV between calls. The GetOutLen calls
 * predict the sizes Update and Final report, ZrSymmCipherRelease wipes and frees the context, and
 * all cipher work goes through ZrSymmCrypt.
 */
#include "ZrSymmCipher.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "ZrError.h"
#include "ZrPadding.h"
#include "ZrSymm.h"
#include "base/SecureBuffer.h"
#include "cipher/ZrSymmInternal.h"
#include "core/ZrGuarded.h"

struct ZrSymmCipherCtx {
    uint32_t reserved;  // stored, not used
    uint32_t algId;
    uint32_t blockLen;
    uint32_t mode;     // ZR_SYMM_MODE_ECB or ZR_SYMM_MODE_CBC
    uint32_t padding;  // 1: PKCS#5 padding on
    uint8_t key[64];
    uint8_t iv[64];  // the CBC chaining value, advanced by every streaming step
    // Bytes carried to the next call: fewer than one block, or exactly one whole block when
    // decrypting with padding.
    uint8_t pending[64];
    uint32_t pendingLen;  // input bytes not yet processed
};

namespace zr {
namespace {

// Caps the block, key and IV lengths to fit the 64-byte arrays in the context.
constexpr uint32_t kMaxLen = 64;

// The context's ECB or CBC step with its current IV.
uint32_t ZrSymmCipherCrypt(const ZrSymmCipherCtx* ctx, uint8_t* out, uint32_t* outLenInOut,
                           const uint8_t* in, uint32_t inLen, bool encrypt) {
    if (ctx->mode != ZR_SYMM_MODE_ECB && ctx->mode != ZR_SYMM_MODE_CBC) {
        return ZR_ERR_INVALID_PARAM;
    }
    // ZrSymmCrypt does not change ctx->iv. Update advances it itself, and the single-shot calls
    // leave it unchanged.
    return ZrSymmCrypt(inLen, ctx->algId, ctx->key, ctx->iv, ctx->mode == ZR_SYMM_MODE_CBC,
                       !encrypt, in, out, outLenInOut);
}

// Size query and capacity check of the output-length convention; true when
// the caller should go on and produce n bytes.
bool WantsOutput(const uint8_t* out, uint32_t* outLenInOut, uint64_t n, uint32_t* rc) {
    *rc = ZR_OK;
    // A null out is a size query: the needed length is reported and rc stays ZR_OK.
    if (out == nullptr) {
        *outLenInOut = static_cast<uint32_t>(n);
        return false;
    }
    if (*outLenInOut < n) {
        *outLenInOut = static_cast<uint32_t>(n);
        *rc = ZR_ERR_BUFFER_TOO_SMALL;
        return false;
    }
    return true;
}

// The plaintext of a decrypted, padded buffer without its padding. Every
// pad byte must hold the pad length, and 0 is no pad length.
uint32_t Unpad(const SecureBytes& plain, uint32_t blockLen, uint8_t* out, uint32_t* outLen) {
    uint32_t len = 0;
    // With a null out, PKCS#5 removal only reports the stripped length; because the padding is at
    // the end, the plaintext is the first len bytes of plain.
    if (ZrPaddingRemove(plain.data(), static_cast<uint32_t>(plain.size()), ZR_PAD_PKCS5, blockLen,
                        nullptr, &len) != ZR_OK) {
        // Every padding failure, including a pad byte larger than the block, is reported as a
        // length error.
        return ZR_ERR_BAD_LENGTH;
    }
    std::memcpy(out, plain.data(), len);
    *outLen = len;
    return ZR_OK;
}

// Pending bytes followed by the input bytes: the first n of them go through
// the cipher, the rest waits.
SecureBytes Gather(const ZrSymmCipherCtx* ctx, const uint8_t* in, uint32_t inLen) {
    SecureBytes all(ctx->pending, ctx->pending + ctx->pendingLen);
    all.insert(all.end(), in, in + inLen);
    return all;
}

uint32_t EncryptOnce(ZrSymmCipherCtx* ctx, uint8_t* out, uint32_t* outLenInOut, const uint8_t* in,
                     uint32_t inLen) {
    const uint32_t bl = ctx->blockLen;
    if (!ctx->padding) {
        if (inLen % bl != 0) return ZR_ERR_BAD_LENGTH;
        return ZrSymmCipherCrypt(ctx, out, outLenInOut, in, inLen, true);
    }
    // With padding on, a null input of length 0 encrypts to a single block of pad bytes.
    if (in == nullptr && inLen != 0) return ZR_ERR_INVALID_PARAM;
    // There is always at least one pad byte. With block 16, 20 bytes in give 32 out with twelve
    // bytes of 0x0C, and 32 bytes in give 48 with a whole block of 0x10.
    const uint64_t n = uint64_t{bl} * (inLen / bl + 1);
    if (n > UINT32_MAX) return ZR_ERR_BAD_LENGTH;
    uint32_t rc = ZR_OK;
    if (!WantsOutput(out, outLenInOut, n, &rc)) return rc;
    SecureBytes work(n);
    if (inLen != 0) std::memcpy(work.data(), in, inLen);
    std::memset(work.data() + inLen, static_cast<int>(n - inLen), n - inLen);
    return ZrSymmCipherCrypt(ctx, out, outLenInOut, work.data(), static_cast<uint32_t>(n), true);
}

uint32_t DecryptOnce(ZrSymmCipherCtx* ctx, uint8_t* out, uint32_t* outLenInOut, const uint8_t* in,
                     uint32_t inLen) {
    const uint32_t bl = ctx->blockLen;
    if (inLen % bl != 0) return ZR_ERR_BAD_LENGTH;
    if (!ctx->padding) return ZrSymmCipherCrypt(ctx, out, outLenInOut, in, inLen, false);
    // The padding is known only after decryption: the size is inLen.
    uint32_t rc = ZR_OK;
    // The size query answers inLen, an upper bound; on success Unpad lowers *outLenInOut to the
    // unpadded length.
    if (!WantsOutput(out, outLenInOut, inLen, &rc)) return rc;
    // Decrypted into a scratch buffer so that nothing reaches out unless the padding checks.
    SecureBytes plain(inLen);
    uint32_t len = inLen;
    rc = ZrSymmCipherCrypt(ctx, plain.data(), &len, in, inLen, false);
    if (rc != ZR_OK) return rc;
    return Unpad(plain, bl, out, outLenInOut);
}

// One streaming step: whole blocks of pending and input go through the
// cipher, the rest waits. Decrypting with padding on holds the last whole
// block back for the final call, which removes the padding.
uint32_t Update(ZrSymmCipherCtx* ctx, bool encrypt, uint8_t* out, uint32_t* outLenInOut,
                const uint8_t* in, uint32_t inLen) {
    const uint32_t bl = ctx->blockLen;
    const uint64_t total = uint64_t{ctx->pendingLen} + inLen;
    if (total > UINT32_MAX) return ZR_ERR_BAD_LENGTH;
    // With block 8, 3 pending bytes and 10 new ones give total 13 and keep 5, so 8 bytes go
    // through the cipher.
    uint32_t keep = static_cast<uint32_t>(total % bl);
    // When decrypting with padding, a total on a block boundary holds back its last block for
    // DecryptFinal, because that block may carry the pad.
    if (!encrypt && ctx->padding && keep == 0) keep = bl;
    const uint32_t n = total > keep ? static_cast<uint32_t>(total - keep) : 0;
    uint32_t rc = ZR_OK;
    if (!WantsOutput(out, outLenInOut, n, &rc)) return rc;
    // Nothing to process: total is at most keep, which is at most one block, so it fits in
    // pending. A size query has already returned above without appending anything.
    if (n == 0) {
        std::memcpy(ctx->pending + ctx->pendingLen, in, inLen);
        ctx->pendingLen += inLen;
        *outLenInOut = 0;
        return ZR_OK;
    }
    // Gathered first: out may be the input buffer.
    const SecureBytes all = Gather(ctx, in, inLen);
    rc = ZrSymmCipherCrypt(ctx, out, outLenInOut, all.data(), n, encrypt);
    if (rc != ZR_OK) return rc;
    // The waiting bytes, and in CBC the last ciphertext block as the next IV.
    std::memcpy(ctx->pending, all.data() + n, keep);
    ctx->pendingLen = keep;
    if (ctx->mode == ZR_SYMM_MODE_CBC) {
        // The next CBC step chains from the last ciphertext block, which is in out when encrypting
        // and in the gathered input when decrypting.
        std::memcpy(ctx->iv, (encrypt ? out : all.data()) + n - bl, bl);
    }
    return rc;
}

uint32_t EncryptFinal(ZrSymmCipherCtx* ctx, uint8_t* out, uint32_t* outLenInOut) {
    const uint32_t bl = ctx->blockLen;
    if (!ctx->padding) {
        // Without padding, the stream must end on a block boundary, and nothing is written.
        if (ctx->pendingLen != 0) return ZR_ERR_BAD_LENGTH;
        *outLenInOut = 0;
        return ZR_OK;
    }
    uint32_t rc = ZR_OK;
    if (!WantsOutput(out, outLenInOut, bl, &rc)) return rc;
    SecureBytes block(ctx->pending, ctx->pending + ctx->pendingLen);
    // When encrypting, pendingLen is below the block, so the pad is 1 to bl bytes: block 16 with 5
    // pending adds eleven bytes of 0x0B.
    block.resize(bl, static_cast<uint8_t>(bl - ctx->pendingLen));
    return ZrSymmCipherCrypt(ctx, out, outLenInOut, block.data(), bl, true);
}

uint32_t DecryptFinal(ZrSymmCipherCtx* ctx, uint8_t* out, uint32_t* outLenInOut) {
    const uint32_t bl = ctx->blockLen;
    if (!ctx->padding) {
        if (ctx->pendingLen != 0) return ZR_ERR_BAD_LENGTH;
        *outLenInOut = 0;
        return ZR_OK;
    }
    // When decrypting with padding, Update holds back exactly one block, so any other count means
    // the ciphertext did not end on a boundary or no data came.
    if (ctx->pendingLen != bl) return ZR_ERR_BAD_LENGTH;
    uint32_t rc = ZR_OK;
    // The size query answers bl, an upper bound, because at least one byte is pad.
    if (!WantsOutput(out, outLenInOut, bl, &rc)) return rc;
    SecureBytes plain(bl);
    uint32_t len = bl;
    rc = ZrSymmCipherCrypt(ctx, plain.data(), &len, ctx->pending, bl, false);
    if (rc != ZR_OK) return rc;
    return Unpad(plain, bl, out, outLenInOut);
}

// Output length of an update of inLen bytes, followed by the final call when
// final is set. Decrypting, the padding is unknown: the final answer is an
// upper bound.
uint32_t PredictLength(const ZrSymmCipherCtx* ctx, bool encrypt, uint32_t* outLenOut,
                       uint32_t inLen, bool final) {
    if (ctx == nullptr || outLenOut == nullptr) return ZR_ERR_INVALID_PARAM;
    const uint32_t bl = ctx->blockLen;
    const uint64_t total = uint64_t{inLen} + ctx->pendingLen;
    // The whole blocks that Update would process before any hold-back.
    uint64_t n = total - total % bl;
    if (final) {
        if (encrypt && ctx->padding) {
            // Final with padding adds the pad block: with block 16 and 20 bytes, Update gives 16
            // and Final 16, so 32.
            n += bl;
        } else if (total % bl != 0) {
            return ZR_ERR_BAD_LENGTH;
        }
    } else if (!encrypt && ctx->padding && total % bl == 0 && n > bl) {
        // Matches the block that Update holds back for DecryptFinal; when only one whole block
        // exists, it stays in the count.
        n -= bl;
    }
    if (n > UINT32_MAX) return ZR_ERR_BAD_LENGTH;
    *outLenOut = static_cast<uint32_t>(n);
    return ZR_OK;
}

}  // namespace
}  // namespace zr

ZR_API uint32_t ZrSymmCipherInit(uint32_t reserved, uint32_t algId, uint32_t blockLen,
                                 const uint8_t* key, uint32_t keyLen, const uint8_t* iv,
                                 uint32_t ivLen, uint32_t mode, uint32_t padding,
                                 ZrSymmCipherCtx** ctxOut) {
    return zr::Guarded([&]() -> uint32_t {
        // RC4 is refused here, even though ZrSymmCrypt handles it.
        if (algId == ZR_SYMM_RC4) return ZR_ERR_UNSUPPORTED;
        uint32_t algBlock = 0, algKey = 0;
        const uint32_t rc = ZrSymmGetInfo(algId, &algBlock, &algKey);
        if (rc != ZR_OK) return rc;
        // The block and key lengths must equal the algorithm's exactly, while the IV may be absent
        // or shorter than the block.
        if (key == nullptr || ctxOut == nullptr || blockLen != algBlock || blockLen > zr::kMaxLen ||
            keyLen != algKey || keyLen > zr::kMaxLen || (iv != nullptr && ivLen > zr::kMaxLen) ||
            (mode != ZR_SYMM_MODE_ECB && mode != ZR_SYMM_MODE_CBC)) {
            return ZR_ERR_INVALID_PARAM;
        }
        auto* ctx = new (std::nothrow) ZrSymmCipherCtx;
        if (ctx == nullptr) return ZR_ERR_NO_MEMORY;
        // Zeroing leaves pending empty and gives a zero IV when none is passed; IV bytes past
        // ivLen also stay zero.
        std::memset(ctx, 0, sizeof *ctx);
        ctx->reserved = reserved;
        ctx->algId = algId;
        ctx->blockLen = blockLen;
        ctx->mode = mode;
        // Any nonzero padding flag is stored as 1.
        ctx->padding = padding != 0 ? 1 : 0;
        std::memcpy(ctx->key, key, keyLen);
        if (iv != nullptr) std::memcpy(ctx->iv, iv, ivLen);
        *ctxOut = ctx;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrSymmCipherRelease(ZrSymmCipherCtx* ctx) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctx != nullptr) {
            // The key, IV and pending bytes are wiped before the memory is freed; a null context
            // is accepted.
            OPENSSL_cleanse(ctx, sizeof *ctx);
            delete ctx;
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrSymmCipherOperation(ZrSymmCipherCtx* ctx, uint32_t encrypt, uint8_t* out,
                                      uint32_t* outLenInOut, const uint8_t* in, uint32_t inLen) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctx == nullptr || outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
        // Any nonzero encrypt selects encryption.
        return encrypt ? zr::EncryptOnce(ctx, out, outLenInOut, in, inLen)
                       : zr::DecryptOnce(ctx, out, outLenInOut, in, inLen);
    });
}

ZR_API uint32_t ZrSymmCipherUpdate(ZrSymmCipherCtx* ctx, uint32_t encrypt, uint8_t* out,
                                   uint32_t* outLenInOut, const uint8_t* in, uint32_t inLen) {
    return zr::Guarded([&]() -> uint32_t {
        // Update requires real input, so an empty step is refused instead of being treated as a
        // no-op.
        if (ctx == nullptr || outLenInOut == nullptr || in == nullptr || inLen == 0) {
            return ZR_ERR_INVALID_PARAM;
        }
        return zr::Update(ctx, encrypt != 0, out, outLenInOut, in, inLen);
    });
}

ZR_API uint32_t ZrSymmCipherFinal(ZrSymmCipherCtx* ctx, uint32_t encrypt, uint8_t* out,
                                  uint32_t* outLenInOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctx == nullptr || outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
        // Final consumes what earlier Update calls left in pending and in the chaining IV.
        return encrypt ? zr::EncryptFinal(ctx, out, outLenInOut)
                       : zr::DecryptFinal(ctx, out, outLenInOut);
    });
}

ZR_API uint32_t ZrSymCipherEncryptGetOutLen(ZrSymmCipherCtx* ctx, uint32_t* outLenOut,
                                            uint32_t inLen, uint32_t final) {
    // A final of 0 predicts an Update alone, and a nonzero final predicts an Update followed by
    // Final.
    return zr::Guarded(
        [&]() -> uint32_t { return zr::PredictLength(ctx, true, outLenOut, inLen, final != 0); });
}

ZR_API uint32_t ZrSymCipherDecryptGetOutLen(ZrSymmCipherCtx* ctx, uint32_t* outLenOut,
                                            uint32_t inLen, uint32_t final) {
    return zr::Guarded(
        [&]() -> uint32_t { return zr::PredictLength(ctx, false, outLenOut, inLen, final != 0); });
}
