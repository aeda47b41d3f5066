// SM3 compression with the message expansion in vector registers and the
// rounds in BMI2 integer instructions (RORX, ANDN), for AVX2 and for
// AVX-512VL processors.
//
// What limits it: the rounds are one chain through E. From E to the next E
// run SS1 = (A<<<12 + T + E)<<<7 (two steps), its add into TT2 (one) and
// P0 (a rotation, then two XORs: three); GG(E, F, G) must be in TT2 before
// SS1 is, which it is while GG is an XOR (rounds 0-15: 6 cycles a round),
// and which costs a step more once GG is a choice (7 cycles): about 430
// cycles a block. The code keeps to that chain: A<<<12 + T + E is one LEA
// with E as its index register (an LEA of base, index and displacement
// takes one cycle from its index, two from its base), H gathers the message
// word and GG before SS1 arrives, and nothing else waits on E. The rounds
// are written in assembler because the compiler, left to order them,
// lengthens the chain by a tenth.
//
// The message words W0..W67 and W'0..W'63 (W'j = Wj ^ Wj+4) are made four at
// a time in vector registers and handed to the rounds through the stack:
// each group of four rounds first makes the words of the group four ahead,
// which the vector units do while the integer units run the rounds. Both
// paths run the same code: AVX2 rotates a vector by two shifts and an OR;
// AVX-512VL has VPROLD and the three-way XOR VPTERNLOGD, written in
// assembler so that one instruction set (AVX2's) compiles both.
//
// No branch and no memory address depends on the message or the state.
#include "hash/Sm3.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace zr {
namespace {

#define ZR_SM3_SIMD __attribute__((target("avx2,bmi,bmi2"), always_inline)) inline

// Four 32-bit words at once: rotation left by n and a ^ b ^ c.
struct Avx2Words {
    template <int n>
    ZR_SM3_SIMD static __m128i Rol(__m128i x) {
        return _mm_or_si128(_mm_slli_epi32(x, n), _mm_srli_epi32(x, 32 - n));
    }
    ZR_SM3_SIMD static __m128i Xor3(__m128i a, __m128i b, __m128i c) {
        return _mm_xor_si128(_mm_xor_si128(a, b), c);
    }
};

struct Avx512Words {
    template <int n>
    ZR_SM3_SIMD static __m128i Rol(__m128i x) {
        __m128i r;
        __asm__("vprold %[n], %[x], %[r]" : [r] "=v"(r) : [x] "v"(x), [n] "i"(n));
        return r;
    }
    ZR_SM3_SIMD static __m128i Xor3(__m128i a, __m128i b, __m128i c) {
        __asm__("vpternlogd $0x96, %[c], %[b], %[a]" : [a] "+v"(a) : [b] "v"(b), [c] "v"(c));
        return a;
    }
};

template <typename V>
ZR_SM3_SIMD __m128i P1(__m128i x) {
    return V::Xor3(x, V::template Rol<15>(x), V::template Rol<23>(x));
}

// W[j..j+3] from x0 = W[j-16..j-13], x1 = W[j-12..j-9], x2 = W[j-8..j-5] and
// x3 = W[j-4..j-1]. W[j+3] needs W[j] (at distance 3): its lane is first made
// without the term ROL15(W[j]), which, P1 being linear, is added afterwards
// as P1(ROL15(W[j])).
template <typename V>
ZR_SM3_SIMD __m128i NextWords(__m128i x0, __m128i x1, __m128i x2, __m128i x3) {
    const __m128i w9 = _mm_alignr_epi8(x2, x1, 12);   // W[j-9..j-6]
    const __m128i w13 = _mm_alignr_epi8(x1, x0, 12);  // W[j-13..j-10]
    const __m128i w6 = _mm_alignr_epi8(x3, x2, 8);    // W[j-6..j-3]
    const __m128i w3 = _mm_srli_si128(x3, 4);         // W[j-3..j-1], 0
    const __m128i t = P1<V>(V::Xor3(x0, w9, V::template Rol<15>(w3)));
    const __m128i r = V::Xor3(t, V::template Rol<7>(w13), w6);
    const __m128i last = V::template Rol<15>(_mm_slli_si128(r, 12));  // ROL15(W[j]) in lane 3
    return _mm_xor_si128(r, P1<V>(last));
}

// One round on the state words a..h (the caller rotates their roles): the new
// A is written into d, the new E into h, B and F are rotated in place. w and
// w1 are Wj and W'j, kTj is Tj rotated by j.
template <bool kEarly, uint32_t kTj>
ZR_SM3_SIMD void Round(uint32_t a, uint32_t& b, uint32_t c, uint32_t& d, uint32_t e, uint32_t& f,
                       uint32_t g, uint32_t& h, const uint32_t& w, const uint32_t& w1) {
    // The displacement of an LEA is a signed 32-bit number; the low 32 bits
    // of the sum are the same.
    constexpr int32_t t = static_cast<int32_t>(kTj);
    uint32_t a12, ss, tmp;
    if constexpr (kEarly) {
        // FF = a ^ b ^ c, GG = e ^ f ^ g
        __asm__(
            "rorxl $20, %[a], %[a12]\n\t"
            "addl %[w], %[h]\n\t"
            "movl %[f], %[tmp]\n\t"
            "xorl %[g], %[tmp]\n\t"
            "leal %c[t](%q[a12], %q[e]), %[ss]\n\t"
            "xorl %[e], %[tmp]\n\t"
            "rorxl $25, %[ss], %[ss]\n\t"
            "addl %[tmp], %[h]\n\t"
            "addl %[ss], %[h]\n\t"
            "xorl %[ss], %[a12]\n\t"
            "rorxl $23, %[h], %[ss]\n\t"
            "rorxl $15, %[h], %[tmp]\n\t"
            "xorl %[ss], %[h]\n\t"
            "xorl %[tmp], %[h]\n\t"
            "addl %[w1], %[d]\n\t"
            "movl %[a], %[ss]\n\t"
            "xorl %[b], %[ss]\n\t"
            "xorl %[c], %[ss]\n\t"
            "addl %[ss], %[d]\n\t"
            "addl %[a12], %[d]\n\t"
            "rorxl $13, %[f], %[f]\n\t"
            "rorxl $23, %[b], %[b]\n\t"
            : [b] "+r"(b), [d] "+r"(d), [f] "+r"(f), [h] "+r"(h), [a12] "=&r"(a12),
              [ss] "=&r"(ss), [tmp] "=&r"(tmp)
            : [a] "r"(a), [c] "r"(c), [e] "r"(e), [g] "r"(g), [w] "m"(w), [w1] "m"(w1),
              [t] "i"(t));
    } else {
        // FF = ((a ^ b) & c) ^ (a & b), GG = (e & f) + (~e & g) (the two
        // have no bit in common)
        __asm__(
            "rorxl $20, %[a], %[a12]\n\t"
            "addl %[w], %[h]\n\t"
            "leal %c[t](%q[a12], %q[e]), %[ss]\n\t"
            "andnl %[g], %[e], %[tmp]\n\t"
            "addl %[tmp], %[h]\n\t"
            "movl %[f], %[tmp]\n\t"
            "andl %[e], %[tmp]\n\t"
            "rorxl $25, %[ss], %[ss]\n\t"
            "addl %[tmp], %[h]\n\t"
            "addl %[ss], %[h]\n\t"
            "xorl %[ss], %[a12]\n\t"
            "rorxl $23, %[h], %[ss]\n\t"
            "rorxl $15, %[h], %[tmp]\n\t"
            "xorl %[ss], %[h]\n\t"
            "xorl %[tmp], %[h]\n\t"
            "addl %[w1], %[d]\n\t"
            "movl %[a], %[ss]\n\t"
            "xorl %[b], %[ss]\n\t"
            "andl %[c], %[ss]\n\t"
            "movl %[a], %[tmp]\n\t"
            "andl %[b], %[tmp]\n\t"
            "xorl %[tmp], %[ss]\n\t"
            "addl %[ss], %[d]\n\t"
            "addl %[a12], %[d]\n\t"
            "rorxl $13, %[f], %[f]\n\t"
            "rorxl $23, %[b], %[b]\n\t"
            : [b] "+r"(b), [d] "+r"(d), [f] "+r"(f), [h] "+r"(h), [a12] "=&r"(a12),
              [ss] "=&r"(ss), [tmp] "=&r"(tmp)
            : [a] "r"(a), [c] "r"(c), [e] "r"(e), [g] "r"(g), [w] "m"(w), [w1] "m"(w1),
              [t] "i"(t));
    }
}

// Message words of one block in the stack, as the rounds read them.
struct Words {
    alignas(32) uint32_t w[68];
    alignas(32) uint32_t w1[64];
};
static_assert(sizeof(Words) % 32 == 0, "wiped 32 bytes at a time");

// The words may come from secrets (HMAC keys, key derivations): they are
// wiped before the stack is given back, by vector stores (a general wipe
// such as OPENSSL_cleanse writes 8 bytes at a time, a tenth of a short
// message's time). The empty assembler statement after each store keeps the
// compiler from leaving it out or turning the loop into a slower REP STOS.
ZR_SM3_SIMD void Wipe(Words& m) {
    auto* p = reinterpret_cast<__m256i*>(&m);
#pragma GCC unroll 17
    for (size_t i = 0; i < sizeof m / 32; ++i) {
        _mm256_store_si256(p + i, _mm256_setzero_si256());
        __asm__ volatile("" : "+m"(p[i]));
    }
}

// Keeps eight words in integer registers: the compiler would otherwise move
// the chaining value through a vector register, in and out by single words.
ZR_SM3_SIMD void InRegisters(uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d, uint32_t& e,
                             uint32_t& f, uint32_t& g, uint32_t& h) {
    __asm__("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f), "+r"(g), "+r"(h));
}

// Group g: W' of its four rounds, the words of group g + 4, then the rounds;
// x0..x3 hold W[4g..4g+15].
template <typename V, int g>
ZR_SM3_SIMD void Groups(uint32_t* s, Words& m, __m128i x0, __m128i x1, __m128i x2, __m128i x3) {
    if constexpr (g < 16) {
        _mm_store_si128(reinterpret_cast<__m128i*>(m.w1 + 4 * g), _mm_xor_si128(x0, x1));
        __m128i next = x3;
        if constexpr (g < 13) {
            next = NextWords<V>(x0, x1, x2, x3);
            _mm_store_si128(reinterpret_cast<__m128i*>(m.w + 16 + 4 * g), next);
        }
        constexpr int j = 4 * g;
        constexpr bool kEarly = j < 16;
        using sm3core::kT;
        Round<kEarly, kT.t[j]>(s[0], s[1], s[2], s[3], s[4], s[5], s[6], s[7], m.w[j], m.w1[j]);
        Round<kEarly, kT.t[j + 1]>(s[3], s[0], s[1], s[2], s[7], s[4], s[5], s[6], m.w[j + 1],
                                   m.w1[j + 1]);
        Round<kEarly, kT.t[j + 2]>(s[2], s[3], s[0], s[1], s[6], s[7], s[4], s[5], m.w[j + 2],
                                   m.w1[j + 2]);
        Round<kEarly, kT.t[j + 3]>(s[1], s[2], s[3], s[0], s[5], s[6], s[7], s[4], m.w[j + 3],
                                   m.w1[j + 3]);
        Groups<V, g + 1>(s, m, x1, x2, x3, next);
    }
}

template <typename V>
ZR_SM3_SIMD void Blocks(uint32_t* v, const uint8_t* p, size_t count) {
    const __m128i bswap = _mm_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
    Words m;
    // The chaining value in named variables, not an array indexed in a
    // loop: the compiler keeps them apart from the stack words.
    uint32_t h0 = v[0], h1 = v[1], h2 = v[2], h3 = v[3], h4 = v[4], h5 = v[5], h6 = v[6],
             h7 = v[7];
    InRegisters(h0, h1, h2, h3, h4, h5, h6, h7);
    for (; count != 0; --count, p += kSm3BlockLen) {
        __m128i x[4];
        for (int i = 0; i < 4; ++i) {
            x[i] = _mm_shuffle_epi8(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i)), bswap);
            _mm_store_si128(reinterpret_cast<__m128i*>(m.w + 4 * i), x[i]);
        }
        uint32_t s[8] = {h0, h1, h2, h3, h4, h5, h6, h7};
        Groups<V, 0>(s, m, x[0], x[1], x[2], x[3]);
        h0 ^= s[0];
        h1 ^= s[1];
        h2 ^= s[2];
        h3 ^= s[3];
        h4 ^= s[4];
        h5 ^= s[5];
        h6 ^= s[6];
        h7 ^= s[7];
    }
    Wipe(m);
    InRegisters(h0, h1, h2, h3, h4, h5, h6, h7);
    v[0] = h0;
    v[1] = h1;
    v[2] = h2;
    v[3] = h3;
    v[4] = h4;
    v[5] = h5;
    v[6] = h6;
    v[7] = h7;
}

}  // namespace

__attribute__((target("avx2,bmi,bmi2"))) void Sm3BlocksAvx2(uint32_t* v, const uint8_t* p,
                                                             size_t count) {
    Blocks<Avx2Words>(v, p, count);
}

__attribute__((target("avx2,bmi,bmi2"))) void Sm3BlocksAvx512(uint32_t* v, const uint8_t* p,
                                                               size_t count) {
    Blocks<Avx512Words>(v, p, count);
}

}  // namespace zr
#endif
