// SM4 on four blocks at a time in vector registers, with the S-box computed
// by the GF(2^8) affine instructions or by the AES instruction. SM4's S-box
// is an affine map of inversion in GF(2^8) under another field polynomial
// than AES's; composed with the isomorphism between the two fields it
// becomes
//   S(x) = Post(AESSubBytes(Pre(x)))    (Pre, Post: affine maps, applied by
//                                        nibble table lookups, PSHUFB)
//   S(x) = M2 * inverse(M1 * x + c1) + c2   (GF2P8AFFINEQB, GF2P8AFFINEINVQB)
// Both are constant time: no table is indexed by secret data in memory.
#include "cipher/Sm4.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace zr {
namespace {

#define ZR_SSSE3 __attribute__((target("ssse3"), always_inline)) inline
#define ZR_AESNI __attribute__((target("aes,ssse3"), always_inline)) inline
#define ZR_GFNI __attribute__((target("gfni,ssse3"), always_inline)) inline

// Rotations of each 32-bit lane by 8, 16 and 24 bits, each after moving the
// bytes to where `first` puts them (the identity, or undoing AESENCLAST's
// ShiftRows).
struct Shuffles {
    __m128i first, rot8, rot16, rot24;
    __m128i bswap;  // big-endian words
};

ZR_SSSE3 Shuffles PlainShuffles() {
    Shuffles s;
    s.first = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    s.rot8 = _mm_setr_epi8(3, 0, 1, 2, 7, 4, 5, 6, 11, 8, 9, 10, 15, 12, 13, 14);
    s.rot16 = _mm_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
    s.rot24 = _mm_setr_epi8(1, 2, 3, 0, 5, 6, 7, 4, 9, 10, 11, 8, 13, 14, 15, 12);
    s.bswap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    return s;
}

ZR_SSSE3 Shuffles UnshiftShuffles() {
    Shuffles s = PlainShuffles();
    s.first = _mm_setr_epi8(0, 13, 10, 7, 4, 1, 14, 11, 8, 5, 2, 15, 12, 9, 6, 3);
    s.rot8 = _mm_setr_epi8(7, 0, 13, 10, 11, 4, 1, 14, 15, 8, 5, 2, 3, 12, 9, 6);
    s.rot16 = _mm_setr_epi8(10, 7, 0, 13, 14, 11, 4, 1, 2, 15, 8, 5, 6, 3, 12, 9);
    s.rot24 = _mm_setr_epi8(13, 10, 7, 0, 1, 14, 11, 4, 5, 2, 15, 8, 9, 6, 3, 12);
    return s;
}

// w ^ L(B) on every lane, B the S-box output y with s.first applied:
// L(B) = B ^ B<<<2 ^ B<<<10 ^ B<<<18 ^ B<<<24 = B ^ B<<<24 ^ (B ^ B<<<8 ^
// B<<<16)<<<2. kMoved: y's bytes need s.first (one shuffle per copy).
template <bool kMoved>
ZR_SSSE3 __m128i XorL(__m128i w, __m128i y, const Shuffles& s) {
    const __m128i b = kMoved ? _mm_shuffle_epi8(y, s.first) : y;
    const __m128i t =
        _mm_xor_si128(_mm_xor_si128(b, _mm_shuffle_epi8(y, s.rot8)), _mm_shuffle_epi8(y, s.rot16));
    w = _mm_xor_si128(w, _mm_xor_si128(b, _mm_shuffle_epi8(y, s.rot24)));
    return _mm_xor_si128(_mm_xor_si128(w, _mm_slli_epi32(t, 2)), _mm_srli_epi32(t, 30));
}

// Four 4-word rows to four columns and back.
ZR_SSSE3 void Transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d) {
    const __m128i t0 = _mm_unpacklo_epi32(a, b);
    const __m128i t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b);
    const __m128i t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

// w[i] gets word i of the four blocks at in.
ZR_SSSE3 void Load(__m128i* w, const uint8_t* in, const Shuffles& s) {
    for (int i = 0; i < 4; ++i) {
        w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)),
                                s.bswap);
    }
    Transpose(w[0], w[1], w[2], w[3]);
}

// The output block is X35, X34, X33, X32.
ZR_SSSE3 void Store(__m128i* w, uint8_t* out, const Shuffles& s) {
    Transpose(w[3], w[2], w[1], w[0]);
    for (int i = 0; i < 4; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i),
                         _mm_shuffle_epi8(w[3 - i], s.bswap));
    }
}

// Round r's S-box input for the word k: the other three words and the key.
ZR_SSSE3 __m128i RoundInput(const __m128i* w, int k, __m128i key) {
    return _mm_xor_si128(_mm_xor_si128(w[(k + 1) % 4], w[(k + 2) % 4]),
                         _mm_xor_si128(w[(k + 3) % 4], key));
}

struct AffineTables {
    __m128i preLo, preHi, postLo, postHi;  // by low and high nibble
    __m128i nibble;                        // 0x0F in every byte
};

ZR_SSSE3 __m128i Affine(__m128i x, __m128i lo, __m128i hi, __m128i nibble) {
    return _mm_xor_si128(_mm_shuffle_epi8(lo, _mm_and_si128(x, nibble)),
                         _mm_shuffle_epi8(hi, _mm_and_si128(_mm_srli_epi16(x, 4), nibble)));
}

// The S-box by AESENCLAST; its output bytes are moved by ShiftRows.
ZR_AESNI __m128i SboxAesni(__m128i x, const AffineTables& a) {
    x = Affine(x, a.preLo, a.preHi, a.nibble);
    return Affine(_mm_aesenclast_si128(x, _mm_setzero_si128()), a.postLo, a.postHi, a.nibble);
}

ZR_GFNI __m128i SboxGfni(__m128i x) {
    x = _mm_gf2p8affine_epi64_epi8(x, _mm_set1_epi64x(0x4C287DB91A22505Dll), 0x3E);
    return _mm_gf2p8affineinv_epi64_epi8(
        x, _mm_set1_epi64x(static_cast<long long>(0xF3AB34A974A6B589ull)), 0xD3);
}

// kGroups groups of four blocks, interleaved so that one group's S-box
// latency is hidden behind the others' work.
template <int kGroups>
__attribute__((target("aes,ssse3"))) void CryptAesni(const uint32_t* rk, const uint8_t* in,
                                                     uint8_t* out) {
    const Shuffles s = UnshiftShuffles();
    AffineTables a;
    a.preLo = _mm_setr_epi8(0x3E, 0xB2, 0x0E, 0x82, 0xBB, 0x37, 0x8B, 0x07, 0xA1, 0x2D, 0x91, 0x1D,
                            0x24, 0xA8, 0x14, 0x98);
    a.preHi = _mm_setr_epi8(0x00, 0xDC, 0x2E, 0xF2, 0xC5, 0x19, 0xEB, 0x37, 0x08, 0xD4, 0x26, 0xFA,
                            0xCD, 0x11, 0xE3, 0x3F);
    a.postLo = _mm_setr_epi8(0x6C, 0xD4, 0xA6, 0x1E, 0x52, 0xEA, 0x98, 0x20, 0x0B, 0xB3, 0xC1, 0x79,
                             0x35, 0x8D, 0xFF, 0x47);
    a.postHi = _mm_setr_epi8(0x00, 0xE0, 0x50, 0xB0, 0x9D, 0x7D, 0xCD, 0x2D, 0xC0, 0x20, 0x90, 0x70,
                             0x5D, 0xBD, 0x0D, 0xED);
    a.nibble = _mm_set1_epi8(0x0F);
    __m128i w[kGroups][4];
    for (int g = 0; g < kGroups; ++g) Load(w[g], in + 64 * g, s);
    for (int r = 0; r < 32; r += 4) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const __m128i key = _mm_set1_epi32(static_cast<int>(rk[r + k]));
#pragma GCC unroll 4
            for (int g = 0; g < kGroups; ++g) {
                w[g][k] = XorL<true>(w[g][k], SboxAesni(RoundInput(w[g], k, key), a), s);
            }
        }
    }
    for (int g = 0; g < kGroups; ++g) Store(w[g], out + 64 * g, s);
}

// The same rounds with the other S-box. The loop is written out in each
// path: a function compiled for one instruction set cannot take in the
// other's S-box.
template <int kGroups>
__attribute__((target("gfni,ssse3"))) void CryptGfni(const uint32_t* rk, const uint8_t* in,
                                                     uint8_t* out) {
    const Shuffles s = PlainShuffles();
    __m128i w[kGroups][4];
    for (int g = 0; g < kGroups; ++g) Load(w[g], in + 64 * g, s);
    for (int r = 0; r < 32; r += 4) {
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const __m128i key = _mm_set1_epi32(static_cast<int>(rk[r + k]));
#pragma GCC unroll 4
            for (int g = 0; g < kGroups; ++g) {
                w[g][k] = XorL<false>(w[g][k], SboxGfni(RoundInput(w[g], k, key)), s);
            }
        }
    }
    for (int g = 0; g < kGroups; ++g) Store(w[g], out + 64 * g, s);
}

// Groups of 16, 8 and 4 blocks; returns the number of blocks done.
template <void (*k16)(const uint32_t*, const uint8_t*, uint8_t*),
          void (*k8)(const uint32_t*, const uint8_t*, uint8_t*),
          void (*k4)(const uint32_t*, const uint8_t*, uint8_t*)>
size_t Groups(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t count) {
    size_t done = 0;
    for (; count - done >= 16; done += 16) k16(rk, in + done * 16, out + done * 16);
    if (count - done >= 8) {
        k8(rk, in + done * 16, out + done * 16);
        done += 8;
    }
    if (count - done >= 4) {
        k4(rk, in + done * 16, out + done * 16);
        done += 4;
    }
    return done;
}

}  // namespace

size_t Sm4BlocksAesni(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t count) {
    return Groups<CryptAesni<4>, CryptAesni<2>, CryptAesni<1>>(roundKeys, in, out, count);
}

size_t Sm4BlocksGfni(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t count) {
    return Groups<CryptGfni<4>, CryptGfni<2>, CryptGfni<1>>(roundKeys, in, out, count);
}

}  // namespace zr
#endif
