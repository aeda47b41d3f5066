// The SM3 digest (GB/T 32905): compression, buffering and padding, over any
// context with the fields
//   uint32_t v[8];   chaining value
//   uint64_t bytes;  message bytes fed so far, waiting ones included
//   uint32_t used;   bytes waiting in buf for a whole block
//   uint8_t buf[64];
// The common library and the national-algorithm extension each keep their
// own context layout around this one core.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base/ByteOrder.h"
#include "base/MdHash.h"

namespace zr {

inline constexpr size_t kSm3BlockLen = 64;
inline constexpr size_t kSm3DigestLen = 32;

namespace sm3core {

inline constexpr uint32_t kIv[8] = {0x7380166F, 0x4914B2B9, 0x172442D7, 0xDA8A0600,
                                    0xA96F30BC, 0x163138AA, 0xE38DEE4D, 0xB0FB0E4E};

// T_j rotated left by j (mod 32), one per round.
struct RoundConstants {
    uint32_t t[64];
    constexpr RoundConstants() : t() {
        for (int j = 0; j < 64; ++j) {
            const uint32_t base = j < 16 ? 0x79CC4519u : 0x7A879D8Au;
            const int r = j % 32;
            t[j] = r == 0 ? base : (base << r) | (base >> (32 - r));
        }
    }
};
inline constexpr RoundConstants kT;

inline uint32_t P0(uint32_t x) {
    return x ^ Rotl32(x, 9) ^ Rotl32(x, 17);
}
inline uint32_t P1(uint32_t x) {
    return x ^ Rotl32(x, 15) ^ Rotl32(x, 23);
}

// One round. The caller rotates the roles of the eight variables instead of
// moving them: the new A is written into d, the new E into h. w1 is W'_j.
template <bool kEarly>
__attribute__((always_inline)) inline void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t& d,
                                                 uint32_t e, uint32_t& f, uint32_t g, uint32_t& h,
                                                 uint32_t t, uint32_t w, uint32_t w1) {
    const uint32_t a12 = Rotl32(a, 12);
    const uint32_t ss1 = Rotl32(a12 + t + e, 7);
    const uint32_t ss2 = ss1 ^ a12;
    uint32_t ff, gg;
    if constexpr (kEarly) {
        ff = a ^ b ^ c;
        gg = e ^ f ^ g;
    } else {
        ff = (a & b) | ((a | b) & c);
        gg = ((f ^ g) & e) ^ g;
    }
    const uint32_t tt1 = ff + d + w1 + ss2;
    const uint32_t tt2 = gg + h + w + ss1;
    b = Rotl32(b, 9);
    d = tt1;
    f = Rotl32(f, 19);
    h = P0(tt2);
}

// The message words of one block: W0..W67 and W'0..W'63 (W'j = Wj ^ Wj+4),
// expanded four at a time just before the rounds need them, which fills gaps
// in the rounds' dependency chain.
struct Schedule {
    uint32_t w[68];
    uint32_t w1[64];

    __attribute__((always_inline)) void Prepare(int g) {
        const int j = 4 * g;
        if (j + 16 < 68) {
            for (int k = j + 16; k < j + 20; ++k) {
                w[k] = P1(w[k - 16] ^ w[k - 9] ^ Rotl32(w[k - 3], 15)) ^ Rotl32(w[k - 13], 7) ^
                       w[k - 6];
            }
        }
        for (int k = j; k < j + 4; ++k) w1[k] = w[k] ^ w[k + 4];
    }
};

// Four rounds from round j = 4g, after which the roles are back in place.
template <bool kEarly>
__attribute__((always_inline)) inline void FourRounds(uint32_t* s, Schedule& m, int g) {
    m.Prepare(g);
    const int j = 4 * g;
    Round<kEarly>(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], kT.t[j], m.w[j], m.w1[j]);
    Round<kEarly>(s[3], s[0], s[1], s[2], s[7], s[4], s[5], s[6], kT.t[j + 1], m.w[j + 1],
                  m.w1[j + 1]);
    Round<kEarly>(s[2], s[3], s[0], s[1], s[6], s[7], s[4], s[5], kT.t[j + 2], m.w[j + 2],
                  m.w1[j + 2]);
    Round<kEarly>(s[1], s[2], s[3], s[0], s[5], s[6], s[7], s[4], kT.t[j + 3], m.w[j + 3],
                  m.w1[j + 3]);
}

}  // namespace sm3core

// Compresses count 64-byte blocks into the chaining value v: the portable
// code, which the national-algorithm extension runs and the common library
// where the processor has no vector path (hash/Sm3Simd.cpp). The compiler's
// own vectorising of the message expansion (dependencies at distance 3) is
// slower than this scalar code. One copy only: a specialised clone for the final block
// doubles the hot code of a short message, which then no longer fits the
// processor's decoded-instruction cache. (clang, which builds the sanitizer
// and fuzz builds, has neither attribute: there it stays out of line only.)
#if defined(__clang__)
#define ZR_SM3_BLOCKS_ATTRIBUTES __attribute__((noinline))
#else
#define ZR_SM3_BLOCKS_ATTRIBUTES __attribute__((optimize("no-tree-vectorize"), noclone, noinline))
#endif
ZR_SM3_BLOCKS_ATTRIBUTES inline void Sm3Blocks(
    uint32_t* v, const uint8_t* p, size_t count) {
    sm3core::Schedule m;
    for (; count != 0; --count, p += kSm3BlockLen) {
        for (int j = 0; j < 16; ++j) m.w[j] = LoadBe32(p + 4 * j);
        uint32_t s[8] = {v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
#pragma GCC unroll 4
        for (int g = 0; g < 4; ++g) sm3core::FourRounds<true>(s, m, g);
#pragma GCC unroll 12
        for (int g = 4; g < 16; ++g) sm3core::FourRounds<false>(s, m, g);
        for (int i = 0; i < 8; ++i) v[i] ^= s[i];
    }
}

// A compression function: count 64-byte blocks into the chaining value v.
// The common library passes its fastest (hash/Sm3.h); Sm3Blocks is the
// portable one.
using Sm3BlocksFn = void (*)(uint32_t* v, const uint8_t* p, size_t count);

// The initial value, nothing fed.
template <typename Ctx>
inline void Sm3CoreInit(Ctx* ctx) {
    std::memcpy(ctx->v, sm3core::kIv, sizeof sm3core::kIv);
    ctx->bytes = 0;
    ctx->used = 0;
}

template <typename Ctx>
inline void Sm3CoreUpdate(Ctx* ctx, const uint8_t* data, size_t len,
                          Sm3BlocksFn blocks = Sm3Blocks) {
    if (len == 0) return;
    MdAbsorb<kSm3BlockLen>(ctx->buf, &ctx->used, &ctx->bytes, data, len,
                           [ctx, blocks](const uint8_t* p, size_t n) { blocks(ctx->v, p, n); });
}

// Writes the 32-byte digest and wipes the whole context.
template <typename Ctx>
inline void Sm3CoreFinal(Ctx* ctx, uint8_t* out, Sm3BlocksFn blocks = Sm3Blocks) {
    MdPad<kSm3BlockLen, 8, true>(ctx->buf, ctx->used, ctx->bytes,
                                 [ctx, blocks](const uint8_t* p, size_t n) { blocks(ctx->v, p, n); });
    StoreWordsBe32(out, ctx->v, 8);
    OPENSSL_cleanse(ctx, sizeof *ctx);
}

}  // namespace zr
