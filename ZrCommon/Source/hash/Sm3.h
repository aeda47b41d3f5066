// SM3 digest (GB/T 32905) and the SM3 key derivation of GM/T 0003.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Sm3Core.h"

namespace zr {

// The SM3 context of the hash interface; the streamed SM2 encryption keeps
// one inside its caller-held state, so its size is published with that.
// The message length is counted in 64 bits.
struct Sm3Ctx {
    uint8_t buf[kSm3BlockLen];
    uint32_t used;   // bytes waiting in buf for a whole block
    uint32_t spare;  // keeps the layout free of implicit padding
    uint64_t bytes;  // message bytes fed so far, waiting ones included
    uint32_t v[8];   // chaining value V0..V7
};
static_assert(sizeof(Sm3Ctx) == 112, "Sm3Ctx is part of a published layout");

void Sm3Init(Sm3Ctx* ctx);
void Sm3Update(size_t len, Sm3Ctx* ctx, const uint8_t* data);
// Writes the 32-byte digest. The context is spent: re-initialise or set a
// mid value before using it again.
void Sm3Final(uint8_t* digestOut, Sm3Ctx* ctx);
// Chaining value from 32 big-endian bytes; the count is kept in whole
// blocks (rounded down), nothing waits in the buffer.
void Sm3SetMidValue(const uint8_t* state32, uint64_t byteCount, Sm3Ctx* ctx);
// Writes the chaining value (32 big-endian bytes) and the byte count. A mid
// value cannot carry bytes that wait for a whole block: while any wait, it
// returns false and changes nothing.
bool Sm3GetMidValue(uint8_t* state32Out, uint64_t* byteCountOut, const Sm3Ctx* ctx);
// One compression of a 64-byte block into the chaining value.
void Sm3Compress(const uint8_t* block, Sm3Ctx* ctx);
// Compresses count 64-byte blocks into the chaining value v, on the fastest
// code this processor has (core/ZrCpu.h): the message expansion in vector
// registers and BMI2 rounds (AVX-512VL or AVX2), else the portable code.
void Sm3CompressBlocks(uint32_t* v, const uint8_t* blocks, size_t count);
#if defined(__x86_64__)
// The two vector paths (Sm3Simd.cpp); call only where Cpu() has the
// features: bmi2 and avx2, and for the second also avx512.
void Sm3BlocksAvx2(uint32_t* v, const uint8_t* blocks, size_t count);
void Sm3BlocksAvx512(uint32_t* v, const uint8_t* blocks, size_t count);
#endif
// The digest of one buffer.
void Sm3Hash(const uint8_t* data, size_t len, uint8_t* digestOut);

// The self-contained SM3 of the SM9 code, with its own layout.
struct Sm3SmallCtx {
    uint32_t v[8];
    uint64_t bytes;
    uint32_t used;
    uint8_t buf[kSm3BlockLen];
};

void Sm3SmallInit(Sm3SmallCtx* ctx);
void Sm3SmallUpdate(size_t len, Sm3SmallCtx* ctx, const uint8_t* data);
void Sm3SmallFinal(Sm3SmallCtx* ctx, uint8_t* digestOut);
void Sm3SmallHash(const uint8_t* data, uint8_t* digestOut, size_t len);

// KDF(z, kLen) of GM/T 0003: SM3(z || ct) for ct = 1, 2, ... (32-bit,
// big-endian), concatenated and cut to kLen bytes. kLen 0 writes nothing.
void Sm3Kdf(uint8_t* out, const uint8_t* z, size_t zLen, size_t kLen);

}  // namespace zr
