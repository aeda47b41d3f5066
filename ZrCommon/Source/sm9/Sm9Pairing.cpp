#include "sm9/Sm9Pairing.h"

namespace zr::sm9 {

namespace {

// The BN parameter t, and 6t + 2, the length of the Miller loop.
constexpr uint64_t kT = 0x600000000058F98AULL;
// 6t + 2 = 0x2400000000215D93E: 66 bits, the top two above 64.
constexpr uint64_t kLoopLow = 0x400000000215D93EULL;
constexpr int kLoopBits = 66;

bool LoopBit(int i) {
    if (i >= 64) return i == 65;  // 0b10 above bit 63
    return (kLoopLow >> i) & 1;
}

// Doubling step: t = 2t and the tangent at t evaluated at p, scaled by
// 2 Y Z^3 (an F_q^2 factor the final exponentiation removes):
//   l0 = 3X^3 - 2Y^2, l1 = Z3 Z^2 yP, l2 = -3 X^2 Z^2 xP.
void DoublingStep(G2Jac& t, Fp2& l0, Fp2& l1, Fp2& l2, const G1& p) {
    Fp2 a, b, c, d, e, zz, tmp;
    Fp2Sqr(a, t.x);
    Fp2Sqr(b, t.y);
    Fp2Sqr(c, b);
    Fp2Sqr(zz, t.z);
    Fp2Add(d, t.x, b);
    Fp2Sqr(d, d);
    Fp2Sub(d, d, a);
    Fp2Sub(d, d, c);
    Fp2Dbl(d, d);
    Fp2Dbl(e, a);
    Fp2Add(e, e, a);
    // Line.
    Fp2Mul(l0, e, t.x);
    Fp2Dbl(tmp, b);
    Fp2Sub(l0, l0, tmp);
    Fp2Mul(l2, e, zz);
    Fp2MulFp(l2, l2, p.x);
    Fp2Neg(l2, l2);
    // Point.
    Fp2 z3;
    Fp2Mul(z3, t.y, t.z);
    Fp2Dbl(z3, z3);
    Fp2Mul(l1, z3, zz);
    Fp2MulFp(l1, l1, p.y);
    Fp2Sqr(t.x, e);
    Fp2Dbl(tmp, d);
    Fp2Sub(t.x, t.x, tmp);
    Fp2Sub(tmp, d, t.x);
    Fp2Mul(t.y, e, tmp);
    Fp2Dbl(c, c);
    Fp2Dbl(c, c);
    Fp2Dbl(c, c);
    Fp2Sub(t.y, t.y, c);
    t.z = z3;
}

// Addition step: t = t + q (q affine) and the line through them at p,
// scaled by Z3 = Z1 H: l0 = R xQ - yQ Z3, l1 = Z3 yP, l2 = -R xP.
void AdditionStep(G2Jac& t, Fp2& l0, Fp2& l1, Fp2& l2, const G2& q, const G1& p) {
    Fp2 z1z1, u2, s2, h, r, hh, hhh, v, tmp;
    Fp2Sqr(z1z1, t.z);
    Fp2Mul(u2, q.x, z1z1);
    Fp2Mul(s2, q.y, t.z);
    Fp2Mul(s2, s2, z1z1);
    Fp2Sub(h, u2, t.x);
    Fp2Sub(r, s2, t.y);
    Fp2Sqr(hh, h);
    Fp2Mul(hhh, h, hh);
    Fp2Mul(v, t.x, hh);
    Fp2 z3;
    Fp2Mul(z3, t.z, h);
    // Line.
    Fp2Mul(l0, r, q.x);
    Fp2Mul(tmp, q.y, z3);
    Fp2Sub(l0, l0, tmp);
    Fp2MulFp(l1, z3, p.y);
    Fp2MulFp(l2, r, p.x);
    Fp2Neg(l2, l2);
    // Point.
    Fp2 x3;
    Fp2Sqr(x3, r);
    Fp2Sub(x3, x3, hhh);
    Fp2Dbl(tmp, v);
    Fp2Sub(x3, x3, tmp);
    Fp2Sub(tmp, v, x3);
    Fp2Mul(tmp, r, tmp);
    Fp2Mul(v, t.y, hhh);
    Fp2Sub(t.y, tmp, v);
    t.x = x3;
    t.z = z3;
}

// t in signed binary (digits +1 and -1 at these bits): 11 non-zero
// digits against 14 ones in binary.
constexpr uint64_t kTPlus = 0x800000000081020AULL;
constexpr uint64_t kTMinus = 0x2000000000280880ULL;
static_assert(kTPlus - kTMinus == kT, "signed digits of t");

// a^t for a in the cyclotomic subgroup, where the inverse is the
// conjugate (t is public).
void ExpByT(Fp12& r, const Fp12& a) {
    Fp12 inv;
    Fp12Conj(inv, a);
    Fp12 acc = a;  // the top digit, bit 63
    for (int i = 62; i >= 0; --i) {
        Fp12CycloSqr(acc, acc);
        if ((kTPlus >> i) & 1) Fp12Mul(acc, acc, a);
        if ((kTMinus >> i) & 1) Fp12Mul(acc, acc, inv);
    }
    r = acc;
}

}  // namespace

Fp12 MillerLoop(const G1& p, const G2& q) {
    Fp12 f = Fp12One();
    G2Jac t = ToJacobian(q);
    Fp2 l0, l1, l2;
    for (int i = kLoopBits - 2; i >= 0; --i) {
        Fp12Sqr(f, f);
        DoublingStep(t, l0, l1, l2, p);
        Fp12MulLine(f, f, l0, l1, l2);
        if (LoopBit(i)) {
            AdditionStep(t, l0, l1, l2, q, p);
            Fp12MulLine(f, f, l0, l1, l2);
        }
    }
    // Q1 = pi(q) = (conj(x) gamma^-2, conj(y) gamma^-3) and
    // Q2 = -pi^2(q) = (x gamma^-4, y) on the twist, gamma^12 = 1.
    const Fp* gamma = FrobeniusPowers();
    G2 q1, q2;
    Fp2Conj(q1.x, q.x);
    Fp2MulFp(q1.x, q1.x, gamma[10]);
    Fp2Conj(q1.y, q.y);
    Fp2MulFp(q1.y, q1.y, gamma[9]);
    Fp2MulFp(q2.x, q.x, gamma[8]);
    q2.y = q.y;
    AdditionStep(t, l0, l1, l2, q1, p);
    Fp12MulLine(f, f, l0, l1, l2);
    AdditionStep(t, l0, l1, l2, q2, p);
    Fp12MulLine(f, f, l0, l1, l2);
    return f;
}

void FinalExp(Fp12& r, const Fp12& f) {
    // Easy part: f^((q^6 - 1)(q^2 + 1)).
    Fp12 a, b;
    Fp12Inv(a, f);
    Fp12Conj(b, f);
    Fp12Mul(a, b, a);
    Fp12Frobenius(b, a, 2);
    Fp12Mul(a, b, a);
    // Hard part, (q^4 - q^2 + 1) / N = l0 + l1 q + l2 q^2 + q^3 with
    // l2 = 6t^2 + 1, l1 = -36t^3 - 18t^2 - 12t + 1,
    // l0 = -36t^3 - 30t^2 - 18t - 2, as
    // y0 y1^2 y2^6 y3^12 y4^18 y5^30 y6^36 (an addition chain).
    const Fp12 m = a;
    Fp12 ft, ft2, ft3;
    ExpByT(ft, m);
    ExpByT(ft2, ft);
    ExpByT(ft3, ft2);
    Fp12 y0, y1, y2, y3, y4, y5, y6, t0, t1;
    Fp12Frobenius(y0, m, 1);
    Fp12Frobenius(t0, m, 2);
    Fp12Mul(y0, y0, t0);
    Fp12Frobenius(t0, m, 3);
    Fp12Mul(y0, y0, t0);
    Fp12Conj(y1, m);
    Fp12Frobenius(y2, ft2, 2);
    Fp12Frobenius(y3, ft, 1);
    Fp12Conj(y3, y3);
    Fp12Frobenius(y4, ft2, 1);
    Fp12Mul(y4, y4, ft);
    Fp12Conj(y4, y4);
    Fp12Conj(y5, ft2);
    Fp12Frobenius(y6, ft3, 1);
    Fp12Mul(y6, y6, ft3);
    Fp12Conj(y6, y6);
    Fp12CycloSqr(t0, y6);
    Fp12Mul(t0, t0, y4);
    Fp12Mul(t0, t0, y5);
    Fp12Mul(t1, y3, y5);
    Fp12Mul(t1, t1, t0);
    Fp12Mul(t0, t0, y2);
    Fp12CycloSqr(t1, t1);
    Fp12Mul(t1, t1, t0);
    Fp12CycloSqr(t1, t1);
    Fp12Mul(t0, t1, y1);
    Fp12Mul(t1, t1, y0);
    Fp12CycloSqr(t0, t0);
    Fp12Mul(r, t0, t1);
}

bool Pairing(Fp12& r, const G1& p, const G2& q) {
    FinalExp(r, MillerLoop(p, q));
    return !Fp12IsZero(r);
}

bool InGt(const Fp12& a) {
    Fp12 lhs, rhs, t;
    Fp12Frobenius(lhs, a, 1);
    ExpByT(rhs, a);
    ExpByT(rhs, rhs);
    Fp12CycloSqr(rhs, rhs);  // ^2
    Fp12CycloSqr(t, rhs);    // ^4
    Fp12Mul(rhs, rhs, t);    // ^6
    return Fp12Equal(lhs, rhs);
}

void GtPow(Fp12& r, const Fp12& a, const uint8_t* k) {
    Fp12 table[16];
    table[0] = Fp12One();
    table[1] = a;
    for (int i = 2; i < 16; ++i) Fp12Mul(table[i], table[i - 1], a);
    Fp12 acc = Fp12One();
    for (int n = 0; n < 64; ++n) {
        const unsigned digit = (k[n / 2] >> ((n & 1) ? 0 : 4)) & 0xF;
        for (int d = 0; d < 4; ++d) Fp12CycloSqr(acc, acc);
        Fp12 pick = table[0];
        for (unsigned i = 1; i < 16; ++i) {
            const uint64_t m = 0 - ((static_cast<uint64_t>(i ^ digit) - 1) >> 63);
            Fp12Cmov(pick, table[i], m);
        }
        Fp12Mul(acc, acc, pick);
    }
    r = acc;
}

void GtCombInit(GtComb& comb, const Fp12& g) {
    Fp12 base[4];
    base[0] = g;
    for (int j = 1; j < 4; ++j) {
        base[j] = base[j - 1];
        for (int i = 0; i < 64; ++i) Fp12CycloSqr(base[j], base[j]);
    }
    comb.table[0] = Fp12One();
    for (unsigned idx = 1; idx < 16; ++idx) {
        // The entry with its lowest set bit j cleared, times base[j].
        unsigned j = 0;
        while (((idx >> j) & 1) == 0) ++j;
        Fp12Mul(comb.table[idx], comb.table[idx & (idx - 1)], base[j]);
    }
}

void GtCombPow(Fp12& r, const GtComb& comb, const uint8_t* k) {
    // Bit i of slice j is bit 64j + i of k; k is big-endian.
    auto bit = [k](int n) { return (k[31 - n / 8] >> (n % 8)) & 1u; };
    Fp12 acc = Fp12One();
    for (int i = 63; i >= 0; --i) {
        Fp12CycloSqr(acc, acc);
        const unsigned idx = bit(i) | bit(64 + i) << 1 | bit(128 + i) << 2 | bit(192 + i) << 3;
        Fp12 pick = comb.table[0];
        for (unsigned e = 1; e < 16; ++e) {
            const uint64_t m = 0 - ((static_cast<uint64_t>(e ^ idx) - 1) >> 63);
            Fp12Cmov(pick, comb.table[e], m);
        }
        Fp12Mul(acc, acc, pick);
    }
    r = acc;
}

void Fp12Pow(Fp12& r, const Fp12& a, const uint8_t* e, size_t eLen) {
    Fp12 acc = Fp12One();
    for (size_t i = 0; i < eLen; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            Fp12Sqr(acc, acc);
            if ((e[i] >> bit) & 1) Fp12Mul(acc, acc, a);
        }
    }
    r = acc;
}

}  // namespace zr::sm9
