// The extension tower of the SM9 pairing:
//   F_q^2  = F_q[u]  / (u^2 + 2)
//   F_q^4  = F_q^2[v] / (v^2 - u)
//   F_q^12 = F_q^4[w] / (w^3 - v)
// F_q^2 is inline (it is the workhorse of the Miller loop); the upper
// levels are in Sm9Tower.cpp. Like F_q, nothing here branches on values.
#pragma once

#include "sm9/Sm9Fp.h"

namespace zr::sm9 {

struct Fp2 {
    Fp a0, a1;  // a0 + a1 u
};

struct Fp4 {
    Fp2 a0, a1;  // a0 + a1 v
};

struct Fp12 {
    Fp4 a0, a1, a2;  // a0 + a1 w + a2 w^2
};

inline void Fp2Add(Fp2& r, const Fp2& a, const Fp2& b) {
    FpAdd(r.a0, a.a0, b.a0);
    FpAdd(r.a1, a.a1, b.a1);
}

inline void Fp2Sub(Fp2& r, const Fp2& a, const Fp2& b) {
    FpSub(r.a0, a.a0, b.a0);
    FpSub(r.a1, a.a1, b.a1);
}

inline void Fp2Dbl(Fp2& r, const Fp2& a) {
    FpDbl(r.a0, a.a0);
    FpDbl(r.a1, a.a1);
}

inline void Fp2Neg(Fp2& r, const Fp2& a) {
    FpNeg(r.a0, a.a0);
    FpNeg(r.a1, a.a1);
}

inline void Fp2Conj(Fp2& r, const Fp2& a) {
    r.a0 = a.a0;
    FpNeg(r.a1, a.a1);
}

// (a0 + a1 u)(b0 + b1 u) = a0 b0 - 2 a1 b1 + ((a0 + a1)(b0 + b1) - a0 b0 - a1 b1) u
inline void Fp2Mul(Fp2& r, const Fp2& a, const Fp2& b) {
    Fp t0, t1, s0, s1;
    FpMul(t0, a.a0, b.a0);
    FpMul(t1, a.a1, b.a1);
    FpAdd(s0, a.a0, a.a1);
    FpAdd(s1, b.a0, b.a1);
    FpMul(s0, s0, s1);
    FpSub(s0, s0, t0);
    FpSub(r.a1, s0, t1);
    FpDbl(t1, t1);
    FpSub(r.a0, t0, t1);
}

// (a0 + a1 u)^2 = (a0 + a1)(a0 - 2 a1) + a0 a1 + 2 a0 a1 u
inline void Fp2Sqr(Fp2& r, const Fp2& a) {
    Fp t, s, d;
    FpMul(t, a.a0, a.a1);
    FpAdd(s, a.a0, a.a1);
    FpDbl(d, a.a1);
    FpSub(d, a.a0, d);
    FpMul(s, s, d);
    FpAdd(r.a0, s, t);
    FpDbl(r.a1, t);
}

// a * u = -2 a1 + a0 u
inline void Fp2MulU(Fp2& r, const Fp2& a) {
    Fp t;
    FpDbl(t, a.a1);
    r.a1 = a.a0;
    FpNeg(r.a0, t);
}

inline void Fp2MulFp(Fp2& r, const Fp2& a, const Fp& b) {
    FpMul(r.a0, a.a0, b);
    FpMul(r.a1, a.a1, b);
}

inline bool Fp2IsZero(const Fp2& a) {
    return FpIsZero(a.a0) && FpIsZero(a.a1);
}

inline bool Fp2Equal(const Fp2& a, const Fp2& b) {
    return FpEqual(a.a0, b.a0) && FpEqual(a.a1, b.a1);
}

inline void Fp2Cmov(Fp2& r, const Fp2& a, uint64_t mask) {
    FpCmov(r.a0, a.a0, mask);
    FpCmov(r.a1, a.a1, mask);
}

void Fp2Inv(Fp2& r, const Fp2& a);
Fp2 Fp2One();

inline void Fp4Add(Fp4& r, const Fp4& a, const Fp4& b) {
    Fp2Add(r.a0, a.a0, b.a0);
    Fp2Add(r.a1, a.a1, b.a1);
}

inline void Fp4Sub(Fp4& r, const Fp4& a, const Fp4& b) {
    Fp2Sub(r.a0, a.a0, b.a0);
    Fp2Sub(r.a1, a.a1, b.a1);
}

void Fp4Mul(Fp4& r, const Fp4& a, const Fp4& b);
void Fp4Sqr(Fp4& r, const Fp4& a);
void Fp4MulV(Fp4& r, const Fp4& a);
void Fp4Inv(Fp4& r, const Fp4& a);

Fp12 Fp12One();
void Fp12Mul(Fp12& r, const Fp12& a, const Fp12& b);
void Fp12Sqr(Fp12& r, const Fp12& a);
// Squaring of an element of the cyclotomic subgroup (any value after the
// easy part of the final exponentiation).
void Fp12CycloSqr(Fp12& r, const Fp12& a);
void Fp12Inv(Fp12& r, const Fp12& a);
// a^(q^6): the inverse of a cyclotomic element.
void Fp12Conj(Fp12& r, const Fp12& a);
// a^(q^k) for k = 1, 2, 3.
void Fp12Frobenius(Fp12& r, const Fp12& a, int k);
// r = f * (c0 + c2 w^2), c0 = l0 + l1 v, c2 = l2: the shape of every line of
// the Miller loop.
void Fp12MulLine(Fp12& r, const Fp12& f, const Fp2& l0, const Fp2& l1, const Fp2& l2);
bool Fp12IsZero(const Fp12& a);
bool Fp12Equal(const Fp12& a, const Fp12& b);
void Fp12Cmov(Fp12& r, const Fp12& a, uint64_t mask);

// A value that is a shared secret (the w of encryption and encapsulation,
// g1, g2, g3 of the exchange): wiped when it goes out of scope.
struct SecretFp12 : Fp12 {
    SecretFp12() : Fp12{} {}
    SecretFp12(const SecretFp12&) = delete;
    SecretFp12& operator=(const SecretFp12&) = delete;
    ~SecretFp12();
};

// The 384-byte form: the twelve coefficients from the highest to the
// constant one, 32 bytes each.
constexpr size_t kFp12Len = 384;
void Fp12ToBytes(uint8_t* out, const Fp12& a);
bool Fp12FromBytes(Fp12& r, const uint8_t* in);

// Powers gamma^k, k = 0..11, of gamma = (-2)^((q-1)/12) = w^(q-1), which
// drive the Frobenius maps of F_q^12 and of the twist.
const Fp* FrobeniusPowers();

}  // namespace zr::sm9
