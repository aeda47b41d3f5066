#include "sm9/Sm9Tower.h"

#include <openssl/crypto.h>

namespace zr::sm9 {

namespace {

// (q - 1) / 12, big-endian.
constexpr uint8_t kQMinus1Over12[32] = {
    0x0F, 0x30, 0x00, 0x00, 0x00, 0x38, 0x4D, 0xE9, 0x7C, 0x80, 0x4E, 0x46, 0xA9, 0xCB, 0xE5, 0xF0,
    0x6D, 0x7E, 0xE1, 0x9B, 0x97, 0x8A, 0x3E, 0x92, 0x53, 0x1E, 0xA2, 0x43, 0x52, 0xF1, 0x70, 0x75};

struct FrobeniusTable {
    Fp gamma[12];
    FrobeniusTable() {
        Fp minusTwo;
        FpNeg(minusTwo, FpFromU64(2));
        gamma[0] = kFp.one;
        FpPow(gamma[1], minusTwo, kQMinus1Over12);
        for (int k = 2; k < 12; ++k) FpMul(gamma[k], gamma[k - 1], gamma[1]);
    }
};

void Fp4MulFp2(Fp4& r, const Fp4& a, const Fp2& b) {
    Fp2Mul(r.a0, a.a0, b);
    Fp2Mul(r.a1, a.a1, b);
}

// The Fp4 conjugate over Fp2: a0 - a1 v.
void Fp4Conj(Fp4& r, const Fp4& a) {
    r.a0 = a.a0;
    Fp2Neg(r.a1, a.a1);
}

}  // namespace

const Fp* FrobeniusPowers() {
    static const FrobeniusTable table;
    return table.gamma;
}

Fp2 Fp2One() {
    Fp2 r = {};
    r.a0 = kFp.one;
    return r;
}

void Fp2Inv(Fp2& r, const Fp2& a) {
    // (a0 + a1 u)^-1 = (a0 - a1 u) / (a0^2 + 2 a1^2)
    Fp n, t;
    FpSqr(n, a.a0);
    FpSqr(t, a.a1);
    FpDbl(t, t);
    FpAdd(n, n, t);
    FpInv(n, n);
    FpMul(r.a0, a.a0, n);
    FpMul(t, a.a1, n);
    FpNeg(r.a1, t);
}

static void Fp4Dbl(Fp4& r, const Fp4& a) {
    Fp2Dbl(r.a0, a.a0);
    Fp2Dbl(r.a1, a.a1);
}

void Fp4Mul(Fp4& r, const Fp4& a, const Fp4& b) {
    // (a0 + a1 v)(b0 + b1 v) = a0 b0 + a1 b1 u + ((a0 + a1)(b0 + b1) - a0 b0 - a1 b1) v
    Fp2 t0, t1, s0, s1;
    Fp2Mul(t0, a.a0, b.a0);
    Fp2Mul(t1, a.a1, b.a1);
    Fp2Add(s0, a.a0, a.a1);
    Fp2Add(s1, b.a0, b.a1);
    Fp2Mul(s0, s0, s1);
    Fp2Sub(s0, s0, t0);
    Fp2Sub(r.a1, s0, t1);
    Fp2MulU(t1, t1);
    Fp2Add(r.a0, t0, t1);
}

void Fp4Sqr(Fp4& r, const Fp4& a) {
    // (a0 + a1 v)^2 = (a0 + a1)(a0 + a1 u) - t - t u + 2 t v, t = a0 a1
    Fp2 t, tu, s, d;
    Fp2Mul(t, a.a0, a.a1);
    Fp2Add(s, a.a0, a.a1);
    Fp2MulU(d, a.a1);
    Fp2Add(d, a.a0, d);
    Fp2Mul(s, s, d);
    Fp2MulU(tu, t);
    Fp2Sub(s, s, t);
    Fp2Sub(r.a0, s, tu);
    Fp2Dbl(r.a1, t);
}

void Fp4MulV(Fp4& r, const Fp4& a) {
    // (a0 + a1 v) v = a1 u + a0 v
    Fp2 t;
    Fp2MulU(t, a.a1);
    r.a1 = a.a0;
    r.a0 = t;
}

void Fp4Inv(Fp4& r, const Fp4& a) {
    // (a0 + a1 v)^-1 = (a0 - a1 v) / (a0^2 - a1^2 u)
    Fp2 n, t;
    Fp2Sqr(n, a.a0);
    Fp2Sqr(t, a.a1);
    Fp2MulU(t, t);
    Fp2Sub(n, n, t);
    Fp2Inv(n, n);
    Fp2Mul(r.a0, a.a0, n);
    Fp2Mul(t, a.a1, n);
    Fp2Neg(r.a1, t);
}

SecretFp12::~SecretFp12() {
    OPENSSL_cleanse(static_cast<Fp12*>(this), sizeof(Fp12));
}

Fp12 Fp12One() {
    Fp12 r = {};
    r.a0.a0.a0 = kFp.one;
    return r;
}

void Fp12Mul(Fp12& r, const Fp12& a, const Fp12& b) {
    // Karatsuba over the cubic extension, w^3 = v.
    Fp4 v0, v1, v2, s, t, c0, c1, c2;
    Fp4Mul(v0, a.a0, b.a0);
    Fp4Mul(v1, a.a1, b.a1);
    Fp4Mul(v2, a.a2, b.a2);
    Fp4Add(s, a.a1, a.a2);
    Fp4Add(t, b.a1, b.a2);
    Fp4Mul(c0, s, t);
    Fp4Sub(c0, c0, v1);
    Fp4Sub(c0, c0, v2);
    Fp4MulV(c0, c0);
    Fp4Add(c0, c0, v0);
    Fp4Add(s, a.a0, a.a1);
    Fp4Add(t, b.a0, b.a1);
    Fp4Mul(c1, s, t);
    Fp4Sub(c1, c1, v0);
    Fp4Sub(c1, c1, v1);
    Fp4MulV(t, v2);
    Fp4Add(c1, c1, t);
    Fp4Add(s, a.a0, a.a2);
    Fp4Add(t, b.a0, b.a2);
    Fp4Mul(c2, s, t);
    Fp4Sub(c2, c2, v0);
    Fp4Sub(c2, c2, v2);
    Fp4Add(c2, c2, v1);
    r.a0 = c0;
    r.a1 = c1;
    r.a2 = c2;
}

void Fp12Sqr(Fp12& r, const Fp12& a) {
    // Chung-Hasan: s0 = a0^2, s1 = 2 a0 a1, s2 = (a0 - a1 + a2)^2,
    // s3 = 2 a1 a2, s4 = a2^2.
    Fp4 s0, s1, s2, s3, s4, t;
    Fp4Sqr(s0, a.a0);
    Fp4Mul(s1, a.a0, a.a1);
    Fp4Dbl(s1, s1);
    Fp4Sub(t, a.a0, a.a1);
    Fp4Add(t, t, a.a2);
    Fp4Sqr(s2, t);
    Fp4Mul(s3, a.a1, a.a2);
    Fp4Dbl(s3, s3);
    Fp4Sqr(s4, a.a2);
    Fp4MulV(t, s3);
    Fp4Add(r.a0, s0, t);
    Fp4Add(t, s1, s2);
    Fp4Add(t, t, s3);
    Fp4Sub(t, t, s0);
    Fp4Sub(r.a2, t, s4);
    Fp4MulV(t, s4);
    Fp4Add(r.a1, s1, t);
}

void Fp12CycloSqr(Fp12& r, const Fp12& a) {
    // Granger-Scott: for a in the cyclotomic subgroup,
    // a^2 = (3 a0^2 - 2 conj(a0)) + (3 v a2^2 + 2 conj(a1)) w + (3 a1^2 - 2 conj(a2)) w^2.
    Fp4 s, c, t;
    Fp12 out;
    Fp4Sqr(s, a.a0);
    Fp4Conj(c, a.a0);
    Fp4Sub(t, s, c);
    Fp4Dbl(t, t);
    Fp4Add(out.a0, t, s);
    Fp4Sqr(s, a.a2);
    Fp4MulV(s, s);
    Fp4Conj(c, a.a1);
    Fp4Add(t, s, c);
    Fp4Dbl(t, t);
    Fp4Add(out.a1, t, s);
    Fp4Sqr(s, a.a1);
    Fp4Conj(c, a.a2);
    Fp4Sub(t, s, c);
    Fp4Dbl(t, t);
    Fp4Add(out.a2, t, s);
    r = out;
}

void Fp12Inv(Fp12& r, const Fp12& a) {
    // A = a0^2 - v a1 a2, B = v a2^2 - a0 a1, C = a1^2 - a0 a2,
    // F = a0 A + v (a2 B + a1 C), a^-1 = (A + B w + C w^2) / F.
    Fp4 A, B, C, F, t;
    Fp4Sqr(A, a.a0);
    Fp4Mul(t, a.a1, a.a2);
    Fp4MulV(t, t);
    Fp4Sub(A, A, t);
    Fp4Sqr(B, a.a2);
    Fp4MulV(B, B);
    Fp4Mul(t, a.a0, a.a1);
    Fp4Sub(B, B, t);
    Fp4Sqr(C, a.a1);
    Fp4Mul(t, a.a0, a.a2);
    Fp4Sub(C, C, t);
    Fp4Mul(F, a.a2, B);
    Fp4Mul(t, a.a1, C);
    Fp4Add(F, F, t);
    Fp4MulV(F, F);
    Fp4Mul(t, a.a0, A);
    Fp4Add(F, F, t);
    Fp4Inv(F, F);
    Fp4Mul(r.a0, A, F);
    Fp4Mul(r.a1, B, F);
    Fp4Mul(r.a2, C, F);
}

void Fp12Conj(Fp12& r, const Fp12& a) {
    // w -> -w (and so v -> -v): the coefficient of w^i v^j changes sign
    // when i + j is odd.
    r.a0.a0 = a.a0.a0;
    Fp2Neg(r.a0.a1, a.a0.a1);
    Fp2Neg(r.a1.a0, a.a1.a0);
    r.a1.a1 = a.a1.a1;
    r.a2.a0 = a.a2.a0;
    Fp2Neg(r.a2.a1, a.a2.a1);
}

void Fp12Frobenius(Fp12& r, const Fp12& a, int k) {
    // (c w^i v^j)^(q^k) = conj^k(c) gamma^(k (i + 3j)) w^i v^j, since
    // u^q = -u and w^q = gamma w with gamma in F_q.
    const Fp* gamma = FrobeniusPowers();
    const Fp4* in[3] = {&a.a0, &a.a1, &a.a2};
    Fp4* out[3] = {&r.a0, &r.a1, &r.a2};
    for (int i = 0; i < 3; ++i) {
        const Fp2* ci[2] = {&in[i]->a0, &in[i]->a1};
        Fp2* co[2] = {&out[i]->a0, &out[i]->a1};
        for (int j = 0; j < 2; ++j) {
            Fp2 c = *ci[j];
            if (k & 1) Fp2Conj(c, c);
            const int e = (k * (i + 3 * j)) % 12;
            if (e != 0) Fp2MulFp(c, c, gamma[e]);
            *co[j] = c;
        }
    }
}

void Fp12MulLine(Fp12& r, const Fp12& f, const Fp2& l0, const Fp2& l1, const Fp2& l2) {
    // (f0 + f1 w + f2 w^2)(c0 + c2 w^2)
    //   = (f0 c0 + v f1 c2) + (f1 c0 + v f2 c2) w + (f2 c0 + f0 c2) w^2,
    // the last as (f0 + f2)(c0 + c2) - f0 c0 - f2 c2 (13 F_q^2 products).
    const Fp4 c0 = {l0, l1};
    Fp4 c02 = c0;
    Fp2Add(c02.a0, c02.a0, l2);
    Fp4 a, b, c, d, e, s;
    Fp4Mul(a, f.a0, c0);
    Fp4MulFp2(b, f.a2, l2);
    Fp4Add(s, f.a0, f.a2);
    Fp4Mul(c, s, c02);
    Fp4Mul(d, f.a1, c0);
    Fp4MulFp2(e, f.a1, l2);
    Fp4Sub(c, c, a);
    Fp4Sub(r.a2, c, b);
    Fp4MulV(e, e);
    Fp4Add(r.a0, a, e);
    Fp4MulV(b, b);
    Fp4Add(r.a1, d, b);
}

namespace {

// The twelve coefficients of a and b in byte order (highest first).
template <typename F12, typename Fn>
void ForEachCoefficient(F12& a, Fn fn) {
    auto each4 = [&fn](auto& c4) {
        fn(c4.a1.a1);
        fn(c4.a1.a0);
        fn(c4.a0.a1);
        fn(c4.a0.a0);
    };
    each4(a.a2);
    each4(a.a1);
    each4(a.a0);
}

}  // namespace

void Fp12ToBytes(uint8_t* out, const Fp12& a) {
    size_t off = 0;
    ForEachCoefficient(a, [&](const Fp& c) {
        FpToBytes(out + off, c);
        off += 32;
    });
}

bool Fp12FromBytes(Fp12& r, const uint8_t* in) {
    size_t off = 0;
    bool ok = true;
    ForEachCoefficient(r, [&](Fp& c) {
        ok = FpFromBytes(c, in + off) && ok;
        off += 32;
    });
    return ok;
}

bool Fp12IsZero(const Fp12& a) {
    return Fp12Equal(a, Fp12{});
}

bool Fp12Equal(const Fp12& a, const Fp12& b) {
    Fp12 d = b;
    uint64_t diff = 0;
    const Fp* cb[12];
    int n = 0;
    ForEachCoefficient(d, [&](Fp& c) { cb[n++] = &c; });
    n = 0;
    ForEachCoefficient(a, [&](const Fp& c) {
        for (int l = 0; l < 4; ++l) diff |= c.v[l] ^ cb[n]->v[l];
        ++n;
    });
    return diff == 0;
}

void Fp12Cmov(Fp12& r, const Fp12& a, uint64_t mask) {
    Fp12 src = a;
    Fp* ca[12];
    int n = 0;
    ForEachCoefficient(src, [&](Fp& c) { ca[n++] = &c; });
    n = 0;
    ForEachCoefficient(r, [&](Fp& c) { FpCmov(c, *ca[n++], mask); });
}

}  // namespace zr::sm9
