// SM4 on four blocks at a time, with the S-box computed by the AES
// instruction. SM4's S-box is an affine map of inversion in GF(2^8) under
// another field polynomial; composed with the isomorphism between the two
// fields it becomes S(x) = Post(AESSubBytes(Pre(x))) for two affine maps,
// applied by nibble table lookups (PSHUFB). Constant time: no table is
// indexed by secret data in memory.
#include "Sm4.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace zr {
namespace {

#define ZR_NI __attribute__((target("aes,ssse3"), always_inline)) inline

struct Consts {
    __m128i preLo, preHi, postLo, postHi;  // the affine maps, by low and high nibble
    __m128i nibble;                        // 0x0F in every byte
    __m128i unshift;                       // undoes AESENCLAST's ShiftRows
    __m128i rot8, rot16, rot24;            // rotations of each 32-bit lane
    __m128i bswap;                         // big-endian words
};

ZR_NI Consts MakeConsts() {
    Consts c;
    c.preLo = _mm_setr_epi8(0x3E, 0xB2, 0x0E, 0x82, 0xBB, 0x37, 0x8B, 0x07, 0xA1, 0x2D, 0x91, 0x1D,
                            0x24, 0xA8, 0x14, 0x98);
    c.preHi = _mm_setr_epi8(0x00, 0xDC, 0x2E, 0xF2, 0xC5, 0x19, 0xEB, 0x37, 0x08, 0xD4, 0x26, 0xFA,
                            0xCD, 0x11, 0xE3, 0x3F);
    c.postLo = _mm_setr_epi8(0x6C, 0xD4, 0xA6, 0x1E, 0x52, 0xEA, 0x98, 0x20, 0x0B, 0xB3, 0xC1, 0x79,
                             0x35, 0x8D, 0xFF, 0x47);
    c.postHi = _mm_setr_epi8(0x00, 0xE0, 0x50, 0xB0, 0x9D, 0x7D, 0xCD, 0x2D, 0xC0, 0x20, 0x90, 0x70,
                             0x5D, 0xBD, 0x0D, 0xED);
    c.nibble = _mm_set1_epi8(0x0F);
    c.unshift = _mm_setr_epi8(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3);
    c.rot8 = _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
    c.rot16 = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    c.rot24 = _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
    c.bswap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return c;
}

ZR_NI __m128i Affine(__m128i x, __m128i lo, __m128i hi, __m128i nibble) {
    return _mm_xor_si128(_mm_shuffle_epi8(lo, _mm_and_si128(x, nibble)),
                         _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
}

// T(x) = L(S(x)) on every lane, L(B) = B ^ B<<<2 ^ B<<<10 ^ B<<<18 ^ B<<<24.
ZR_NI __m128i T(__m128i x, const Consts& c) {
    x = Affine(x, c.preLo, c.preHi, c.nibble);
    x = _mm_shuffle_epi8(_mm_aesenclast_si128(x, _mm_setzero_si128()), c.unshift);
    const __m128i b = Affine(x, c.postLo, c.postHi, c.nibble);
    __m128i t =
        _mm_xor_si128(_mm_xor_si128(b, _mm_shuffle_epi8(b, c.rot8)), _mm_shuffle_epi8(b, c.rot16));
    t = _mm_or_si128(_mm_slli_epi32(t, 2), _mm_srli_epi32(t, 30));
    return _mm_xor_si128(_mm_xor_si128(b, _mm_shuffle_epi8(b, c.rot24)), t);
}

// Four 4-word rows to four columns and back.
ZR_NI void Transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i t0 = _mm_unpacklo_epi32(a, b);
    const __m128i t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b);
    const __m128i t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// kGroups groups of four blocks, interleaved so that one group's AESENCLAST
// latency is hidden behind the others' work. x[g][i] holds word i of the
// four blocks of group g.
template <int kGroups>
__attribute__((target("aes,ssse3"))) void Crypt(const uint32_t* rk, const uint8_t* in, uint8_t* out,
                                                const Consts& c) {
    __m128i x[kGroups][4];
    for (int g = 0; g < kGroups; ++g) {
        for (int i = 0; i < 4; ++i) {
            x[g][i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 64 * g + 16 * i)), c.bswap);
        }
        Transpose(x[g][0], x[g][1], x[g][2], x[g][3]);
    }
    for (int r = 0; r < 32; r += 4) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const __m128i key = _mm_set1_epi32(static_cast<int>(rk[r + k]));
#pragma GCC unroll 4
            for (int g = 0; g < kGroups; ++g) {
                __m128i* w = x[g];
                w[k] = _mm_xor_si128(w[k],
                                     T(_mm_xor_si128(_mm_xor_si128(w[(k + 1) % 4], w[(k + 2) % 4]),
                                                     _mm_xor_si128(w[(k + 3) % 4], key)),
                                       c));
            }
        }
    }
    for (int g = 0; g < kGroups; ++g) {
        // The output block is X35, X34, X33, X32.
        Transpose(x[g][3], x[g][2], x[g][1], x[g][0]);
        for (int i = 0; i < 4; ++i) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 * g + 16 * i),
                             _mm_shuffle_epi8(x[g][3 - i], c.bswap));
        }
    }
}

}  // namespace

__attribute__((target("aes,ssse3"))) size_t Sm4BlocksAesni(const uint32_t* roundKeys,
                                                           const uint8_t* in, uint8_t* out,
                                                           size_t count) {
    const Consts c = MakeConsts();
    size_t done = 0;
    for (; count - done >= 16; done += 16) {
        Crypt<4>(roundKeys, in + done * kSm4BlockLen, out + done * kSm4BlockLen, c);
    }
    if (count - done >= 8) {
        Crypt<2>(roundKeys, in + done * kSm4BlockLen, out + done * kSm4BlockLen, c);
        done += 8;
    }
    if (count - done >= 4) {
        Crypt<1>(roundKeys, in + done * kSm4BlockLen, out + done * kSm4BlockLen, c);
        done += 4;
    }
    return done;
}

}  // namespace zr
#endif
