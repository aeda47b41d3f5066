// Masks for code that must take the same path whatever its secret values
// are: a mask is all ones or all zeros, and every decision on a secret is
// made with masks rather than branches.
#pragma once

#include <cstdint>

namespace zr::ct {

// v unchanged, but the optimiser can no longer see where it came from: a
// mask made from a secret goes through here, so that the compiler cannot
// turn the arithmetic on it back into a branch or a conditional move (clang
// does, for the table lookups and point selections).
[[gnu::always_inline]] inline uint64_t Opaque(uint64_t v) {
#if defined(__GNUC__)
    __asm__("" : "+r"(v));
#endif
    return v;
}

// All ones when x is zero, else zero.
[[gnu::always_inline]] inline uint64_t ZeroMask(uint64_t x) {
    return Opaque(((x | (0 - x)) >> 63) - 1);
}

// All ones when a < b, else zero; a and b below 2^63.
[[gnu::always_inline]] inline uint64_t LessMask(uint64_t a, uint64_t b) {
    return Opaque(0 - ((a - b) >> 63));
}

// mask ? a : b.
[[gnu::always_inline]] inline uint64_t Choose(uint64_t mask, uint64_t a, uint64_t b) {
    mask = Opaque(mask);
    return b ^ (mask & (a ^ b));
}

}  // namespace zr::ct
