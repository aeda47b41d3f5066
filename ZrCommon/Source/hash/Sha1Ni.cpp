// SHA-1 compression with the SHA extensions (SHA1RNDS4, SHA1NEXTE,
// SHA1MSG1/2).
#include "hash/Sha1.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define ZR_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))

namespace zr {
namespace {

// The four rounds of group g (rounds 4g .. 4g+3) with round function kF
// (g / 5). m holds the message words of groups g-4 .. g-1 (four words a
// vector, the first word in the highest lane), and takes group g's in their
// place. The instruction keeps A, B, C, D in one vector (A highest); E rides
// in the highest lane of the vector added to the message words, made from
// the A of the state before the previous group (SHA1NEXTE rotates it).
template <int kF>
__attribute__((target("sha,sse4.1,ssse3"), always_inline)) inline void Group(
    int g, const uint8_t* p, __m128i* m, __m128i& abcd, __m128i& before, __m128i e0) {
    const __m128i swap = _mm_set_epi64x(0x0001020304050607ll, 0x08090A0B0C0D0E0Fll);
    __m128i& cur = m[g % 4];
    if (g < 4) {
        cur = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), swap);
    } else {
        // W[t] = rotl1(W[t-3] ^ W[t-8] ^ W[t-14] ^ W[t-16]), four at a time.
        __m128i t = _mm_sha1msg1_epu32(cur, m[(g + 1) % 4]);
        t = _mm_xor_si128(t, m[(g + 2) % 4]);
        cur = _mm_sha1msg2_epu32(t, m[(g + 3) % 4]);
    }
    const __m128i e = g == 0 ? _mm_add_epi32(e0, cur) : _mm_sha1nexte_epu32(before, cur);
    before = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, kF);
}

}  // namespace

ZR_SHA_TARGET void Sha1CompressNi(uint32_t* h, const uint8_t* p, size_t count) {
    __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0x1B);
    __m128i e0 = _mm_set_epi32(static_cast<int>(h[4]), 0, 0, 0);
    for (; count != 0; --count, p += Sha1Traits::kBlock) {
        const __m128i saveAbcd = abcd;
        __m128i m[4], before = abcd;
#pragma GCC unroll 5
        for (int g = 0; g < 5; ++g) Group<0>(g, p, m, abcd, before, e0);
#pragma GCC unroll 5
        for (int g = 5; g < 10; ++g) Group<1>(g, p, m, abcd, before, e0);
#pragma GCC unroll 5
        for (int g = 10; g < 15; ++g) Group<2>(g, p, m, abcd, before, e0);
#pragma GCC unroll 5
        for (int g = 15; g < 20; ++g) Group<3>(g, p, m, abcd, before, e0);
        // E of the next chaining value: the rotated A of the last group's
        // input plus the E this block started from.
        e0 = _mm_sha1nexte_epu32(before, e0);
        abcd = _mm_add_epi32(abcd, saveAbcd);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), _mm_shuffle_epi32(abcd, 0x1B));
    h[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

}  // namespace zr
#endif
