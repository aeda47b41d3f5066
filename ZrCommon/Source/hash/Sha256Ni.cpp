// SHA-256 compression with the SHA extensions (SHA256RNDS2, SHA256MSG1/2).
#include "hash/Sha256.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace zr {

// The instructions keep the state as ABEF and CDGH (each from the highest
// lane down) instead of A..H.
__attribute__((target("sha,sse4.1,ssse3"))) void Sha256CompressNi(uint32_t* h, const uint8_t* p,
                                                                  size_t count) {
    const __m128i swap = _mm_set_epi64x(0x0C0D0E0F08090A0Bll, 0x0405060700010203ll);
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h)), 0xB1);
    __m128i state1 =
        _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(h + 4)), 0x1B);
    __m128i state0 = _mm_alignr_epi8(tmp, state1, 8);  // ABEF
    state1 = _mm_blend_epi16(state1, tmp, 0xF0);       // CDGH

    for (; count != 0; --count, p += Sha256Traits::kBlock) {
        const __m128i save0 = state0;
        const __m128i save1 = state1;
        __m128i m[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i& cur = m[g % 4];
            if (g < 4) {
                cur = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * g)), swap);
            } else {
                // W[t] = s1(W[t-2]) + W[t-7] + s0(W[t-15]) + W[t-16], four at a time.
                const __m128i prev = m[(g + 3) % 4];  // W[t-4..t-1]
                __m128i t = _mm_sha256msg1_epu32(cur, m[(g + 1) % 4]);
                t = _mm_add_epi32(t, _mm_alignr_epi8(prev, m[(g + 2) % 4], 4));
                cur = _mm_sha256msg2_epu32(t, prev);
            }
            __m128i msg = _mm_add_epi32(
                cur, _mm_loadu_si128(reinterpret_cast<const __m128i*>(kSha256K + 4 * g)));
            state1 = _mm_sha256rnds2_epu32(state1, state0, msg);
            msg = _mm_shuffle_epi32(msg, 0x0E);
            state0 = _mm_sha256rnds2_epu32(state0, state1, msg);
        }
        state0 = _mm_add_epi32(state0, save0);
        state1 = _mm_add_epi32(state1, save1);
    }

    tmp = _mm_shuffle_epi32(state0, 0x1B);        // FEBA
    state1 = _mm_shuffle_epi32(state1, 0xB1);     // DCHG
    state0 = _mm_blend_epi16(tmp, state1, 0xF0);  // DCBA
    state1 = _mm_alignr_epi8(state1, tmp, 8);     // HGFE
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h), state0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(h + 4), state1);
}

}  // namespace zr
#endif
