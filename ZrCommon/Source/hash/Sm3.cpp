/*
 * Implements the SM3 entry points on two context layouts: the published Sm3Ctx and the SM9 code's
 * Sm3SmallCtx. Both are driven by the shared core routines, with Sm3CompressBlocks as the block
 * function, so both use the same processor-dependent compression. The mid-value calls move only
 * the chaining value and a whole-block byte count, never buffered bytes. Sm3Kdf hashes z once and
 * then finishes one copy of that state per counter value.
 */
#include "hash/Sm3.h"

#include <openssl/crypto.h>

#include <cstring>

#include "base/ByteOrder.h"
#include "core/ZrCpu.h"

namespace zr {

// Cpu() is queried on every call. The AVX-512 path is considered only when BMI2 and AVX2 are both
// present. Builds other than x86-64 always take the portable Sm3Blocks.
void Sm3CompressBlocks(uint32_t* v, const uint8_t* blocks, size_t count) {
#if defined(__x86_64__)
    const CpuFeatures cpu = Cpu();
    if (cpu.bmi2 && cpu.avx2) {
        return cpu.avx512 ? Sm3BlocksAvx512(v, blocks, count) : Sm3BlocksAvx2(v, blocks, count);
    }
#endif
    Sm3Blocks(v, blocks, count);
}

void Sm3Init(Sm3Ctx* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    Sm3CoreInit(ctx);
}

void Sm3Update(size_t len, Sm3Ctx* ctx, const uint8_t* data) {
    Sm3CoreUpdate(ctx, data, len, Sm3CompressBlocks);
}

void Sm3Final(uint8_t* digestOut, Sm3Ctx* ctx) {
    Sm3CoreFinal(ctx, digestOut, Sm3CompressBlocks);
}

void Sm3SetMidValue(const uint8_t* state32, uint64_t byteCount, Sm3Ctx* ctx) {
    LoadWordsBe32(ctx->v, state32, 8);
    // The count is rounded down to whole 64-byte blocks to match the empty buffer: for example,
    // byteCount 130 is kept as 128.
    ctx->bytes = byteCount - byteCount % kSm3BlockLen;
    ctx->used = 0;
}

bool Sm3GetMidValue(uint8_t* state32Out, uint64_t* byteCountOut, const Sm3Ctx* ctx) {
    // Bytes waiting in buf are not part of a mid value, so the call refuses rather than lose them.
    if (ctx->used != 0) return false;
    StoreWordsBe32(state32Out, ctx->v, 8);
    if (byteCountOut != nullptr) *byteCountOut = ctx->bytes;
    return true;
}

void Sm3Compress(const uint8_t* block, Sm3Ctx* ctx) {
    Sm3CompressBlocks(ctx->v, block, 1);
}

void Sm3Hash(const uint8_t* data, size_t len, uint8_t* digestOut) {
    Sm3Ctx ctx;
    Sm3Init(&ctx);
    Sm3CoreUpdate(&ctx, data, len, Sm3CompressBlocks);
    Sm3CoreFinal(&ctx, digestOut, Sm3CompressBlocks);
}

void Sm3SmallInit(Sm3SmallCtx* ctx) {
    std::memset(ctx, 0, sizeof *ctx);
    Sm3CoreInit(ctx);
}

void Sm3SmallUpdate(size_t len, Sm3SmallCtx* ctx, const uint8_t* data) {
    Sm3CoreUpdate(ctx, data, len, Sm3CompressBlocks);
}

void Sm3SmallFinal(Sm3SmallCtx* ctx, uint8_t* digestOut) {
    Sm3CoreFinal(ctx, digestOut, Sm3CompressBlocks);
}

void Sm3SmallHash(const uint8_t* data, uint8_t* digestOut, size_t len) {
    Sm3SmallCtx ctx;
    Sm3SmallInit(&ctx);
    Sm3CoreUpdate(&ctx, data, len, Sm3CompressBlocks);
    Sm3CoreFinal(&ctx, digestOut, Sm3CompressBlocks);
}

void Sm3Kdf(uint8_t* out, const uint8_t* z, size_t zLen, size_t kLen) {
    // z is hashed once; each block continues from that state with its counter.
    Sm3SmallCtx base;
    Sm3SmallInit(&base);
    Sm3CoreUpdate(&base, z, zLen, Sm3CompressBlocks);
    uint8_t block[kSm3DigestLen];
    // ct starts at 1 and the loop stops when kLen reaches zero. For example, kLen 70 takes ct = 1,
    // 2, 3 and copies 32, 32 and 6 bytes.
    for (uint32_t ct = 1; kLen != 0; ++ct) {
        // Each counter starts from a copy of the state after z, so z is hashed only once.
        Sm3SmallCtx ctx = base;
        uint8_t counter[4];
        StoreBe32(counter, ct);
        Sm3CoreUpdate(&ctx, counter, sizeof counter, Sm3CompressBlocks);
        Sm3CoreFinal(&ctx, block, Sm3CompressBlocks);
        const size_t n = kLen < kSm3DigestLen ? kLen : kSm3DigestLen;
        std::memcpy(out, block, n);
        out += n;
        kLen -= n;
    }
    // The last block and the state after z both derive from z, so both are cleared before
    // returning.
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(&base, sizeof base);
}

}  // namespace zr
