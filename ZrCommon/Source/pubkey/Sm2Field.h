// Arithmetic modulo the prime p and the order n of the recommended SM2
// curve: 256-bit values in four 64-bit limbs (least significant first), in
// Montgomery form with R = 2^256. Every routine here runs in time independent
// of the values: no branch and no memory index depends on them. The routines
// are forced inline: the point arithmetic calls them millions of times, and
// an out-of-line copy from an unoptimised caller must never be the one used.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#define ZR_SM2_INLINE [[gnu::always_inline]] inline

namespace zr::sm2p {

using u128 = unsigned __int128;

struct U256 {
    uint64_t v[4];
};

// A modulus m < 2^256 with m0' = -m^-1 mod 2^64, R^2 mod m and R mod m.
struct Modulus {
    U256 m;
    uint64_t m0inv;
    U256 rr;
    U256 one;
};

// p = 2^256 - 2^224 - 2^96 + 2^64 - 1 and the group order n.
extern const Modulus kP;
extern const Modulus kN;

// All ones when x is zero, else zero.
ZR_SM2_INLINE uint64_t ZeroMask(uint64_t x) {
    return ((x | (0 - x)) >> 63) - 1;
}

ZR_SM2_INLINE uint64_t IsZero(const U256& a) {
    return ZeroMask(a.v[0] | a.v[1] | a.v[2] | a.v[3]);
}

ZR_SM2_INLINE uint64_t Equal(const U256& a, const U256& b) {
    return ZeroMask((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3]));
}

// r = mask ? a : r (mask all ones or zero).
ZR_SM2_INLINE void Select(U256& r, const U256& a, uint64_t mask) {
    for (int i = 0; i < 4; ++i) r.v[i] ^= mask & (r.v[i] ^ a.v[i]);
}

// a + b + carry and a - b - borrow with the carry or borrow (0 or 1) passed
// on: the processor's add-with-carry where the compiler offers it.
ZR_SM2_INLINE uint64_t Adc(uint64_t a, uint64_t b, unsigned char& carry) {
#if defined(__x86_64__)
    unsigned long long r;
    carry = _addcarry_u64(carry, a, b, &r);
    return r;
#else
    const u128 s = static_cast<u128>(a) + b + carry;
    carry = static_cast<unsigned char>(s >> 64);
    return static_cast<uint64_t>(s);
#endif
}

ZR_SM2_INLINE uint64_t Sbb(uint64_t a, uint64_t b, unsigned char& borrow) {
#if defined(__x86_64__)
    unsigned long long r;
    borrow = _subborrow_u64(borrow, a, b, &r);
    return r;
#else
    const u128 d = static_cast<u128>(a) - b - borrow;
    borrow = static_cast<unsigned char>((d >> 64) & 1);
    return static_cast<uint64_t>(d);
#endif
}

// r = a - b; the borrow out (0 or 1).
ZR_SM2_INLINE uint64_t SubRaw(U256& r, const U256& a, const U256& b) {
    unsigned char borrow = 0;
    for (int i = 0; i < 4; ++i) r.v[i] = Sbb(a.v[i], b.v[i], borrow);
    return borrow;
}

// r = a + b; the carry out (0 or 1).
ZR_SM2_INLINE uint64_t AddRaw(U256& r, const U256& a, const U256& b) {
    unsigned char carry = 0;
    for (int i = 0; i < 4; ++i) r.v[i] = Adc(a.v[i], b.v[i], carry);
    return carry;
}

// All ones when a < m.
ZR_SM2_INLINE uint64_t LessThan(const U256& a, const U256& m) {
    U256 t;
    return 0 - SubRaw(t, a, m);
}

// (hi:a) - m when that is not negative, else a; hi is 0 or 1 and
// (hi:a) < 2m.
ZR_SM2_INLINE void ReduceOnce(U256& a, uint64_t hi, const Modulus& M) {
    U256 t;
    const uint64_t borrow = SubRaw(t, a, M.m);
    // keep a when hi:a < m, that is when hi is 0 and the subtraction borrowed
    const uint64_t keep = 0 - (borrow & (hi ^ 1));
    Select(t, a, keep);
    a = t;
}

// r = a + b mod m (a, b < m).
ZR_SM2_INLINE void Add(U256& r, const U256& a, const U256& b, const Modulus& M) {
    const uint64_t carry = AddRaw(r, a, b);
    ReduceOnce(r, carry, M);
}

// r = a - b mod m (a, b < m).
ZR_SM2_INLINE void Sub(U256& r, const U256& a, const U256& b, const Modulus& M) {
    const uint64_t borrow = SubRaw(r, a, b);
    U256 fix = M.m;
    for (uint64_t& limb : fix.v) limb &= 0 - borrow;
    AddRaw(r, r, fix);
}

ZR_SM2_INLINE void Neg(U256& r, const U256& a, const Modulus& M) {
    const U256 zero{};
    Sub(r, zero, a, M);
}

// t[0..5] += a * w, where t[5] is 0 on entry.
ZR_SM2_INLINE void AddRow(uint64_t* t, const U256& a, uint64_t w) {
    uint64_t lo[4], hi[4];
    for (int j = 0; j < 4; ++j) {
        const u128 m = static_cast<u128>(a.v[j]) * w;
        lo[j] = static_cast<uint64_t>(m);
        hi[j] = static_cast<uint64_t>(m >> 64);
    }
    unsigned char c = 0;
    lo[1] = Adc(lo[1], hi[0], c);
    lo[2] = Adc(lo[2], hi[1], c);
    lo[3] = Adc(lo[3], hi[2], c);
    const uint64_t top = hi[3] + c;
    c = 0;
    for (int j = 0; j < 4; ++j) t[j] = Adc(t[j], lo[j], c);
    t[4] = Adc(t[4], top, c);
    t[5] = c;
}

// r = a * b / R mod m (a, b < m), word-by-word Montgomery multiplication.
ZR_SM2_INLINE void Mul(U256& r, const U256& a, const U256& b, const Modulus& M) {
    uint64_t t[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        AddRow(t, a, b.v[i]);
        // t + q m is divisible by 2^64
        uint64_t u[6] = {t[0], t[1], t[2], t[3], t[4], t[5]};
        AddRow(u, M.m, u[0] * M.m0inv);
        t[0] = u[1];
        t[1] = u[2];
        t[2] = u[3];
        t[3] = u[4];
        t[4] = t[5] + u[5];
        t[5] = 0;
    }
    r = U256{{t[0], t[1], t[2], t[3]}};
    ReduceOnce(r, t[4], M);
}

// The same for p, whose form turns q p into shifts: with q = t0 (as
// -p^-1 = 1 mod 2^64), (t + q p) / 2^64 = t / 2^64 (rounded down) +
// q (2^192 + 1) - q 2^32 (2^128 + 1).
ZR_SM2_INLINE void MulP(U256& r, const U256& a, const U256& b) {
    uint64_t t[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        AddRow(t, a, b.v[i]);
        const uint64_t q = t[0], lo = q << 32, hi = q >> 32;
        unsigned char c = 0;
        uint64_t n0 = Adc(t[1], q, c);
        uint64_t n1 = Adc(t[2], 0, c);
        uint64_t n2 = Adc(t[3], 0, c);
        uint64_t n3 = Adc(t[4], q, c);
        uint64_t n4 = Adc(t[5], 0, c);
        c = 0;
        t[0] = Sbb(n0, lo, c);
        t[1] = Sbb(n1, hi, c);
        t[2] = Sbb(n2, lo, c);
        t[3] = Sbb(n3, hi, c);
        t[4] = Sbb(n4, 0, c);
        t[5] = 0;
    }
    r = U256{{t[0], t[1], t[2], t[3]}};
    ReduceOnce(r, t[4], kP);
}

ZR_SM2_INLINE void SqrP(U256& r, const U256& a) {
    MulP(r, a, a);
}

ZR_SM2_INLINE void Sqr(U256& r, const U256& a, const Modulus& M) {
    Mul(r, a, a, M);
}

ZR_SM2_INLINE void ToMont(U256& r, const U256& a, const Modulus& M) {
    Mul(r, a, M.rr, M);
}

ZR_SM2_INLINE void FromMont(U256& r, const U256& a, const Modulus& M) {
    const U256 one{{1, 0, 0, 0}};
    Mul(r, a, one, M);
}

// 32 bytes big-endian <-> limbs.
ZR_SM2_INLINE void Load(U256& r, const uint8_t* in) {
    for (int i = 0; i < 4; ++i) {
        uint64_t w = 0;
        for (int j = 0; j < 8; ++j) w = (w << 8) | in[(3 - i) * 8 + j];
        r.v[i] = w;
    }
}

ZR_SM2_INLINE void Store(const U256& a, uint8_t* out) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j)
            out[(3 - i) * 8 + j] = static_cast<uint8_t>(a.v[i] >> (56 - 8 * j));
    }
}

// r = a^-1 (Montgomery form in and out; 0 gives 0), by Fermat's little
// theorem: a^(p-2) along an addition chain for p - 2.
void InvP(U256& r, const U256& a);
// The same modulo n: a^(n-2) with fixed 4-bit windows of the public exponent.
void InvN(U256& r, const U256& a);

}  // namespace zr::sm2p
