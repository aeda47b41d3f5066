/*
 * Point arithmetic for G1 over Fp and G2 over Fp2, written once as templates and explicitly
 * instantiated for both fields. OpsOf maps each field's functions onto the same names, so
 * doubling, addition, scalar multiplication and the curve check share one body. Scalar
 * multiplication fills a 16-entry Jacobian table and reads it with masked copies. The comb variant
 * reads a table built once by PointCombInit. The byte codecs and the MulToBytes wrappers end in
 * affine form and report the point at infinity as false.
 */
#include "sm9/Sm9Point.h"

#include <type_traits>

namespace zr::sm9 {

namespace {

// The field operations under one name per level, for the template.
struct Ops1 {
    using F = Fp;
    static void Add(F& r, const F& a, const F& b) { FpAdd(r, a, b); }
    static void Sub(F& r, const F& a, const F& b) { FpSub(r, a, b); }
    static void Dbl(F& r, const F& a) { FpDbl(r, a); }
    static void Neg(F& r, const F& a) { FpNeg(r, a); }
    static void Mul(F& r, const F& a, const F& b) { FpMul(r, a, b); }
    static void Sqr(F& r, const F& a) { FpSqr(r, a); }
    static void Inv(F& r, const F& a) { FpInv(r, a); }
    static bool IsZero(const F& a) { return FpIsZero(a); }
    static bool Equal(const F& a, const F& b) { return FpEqual(a, b); }
    static void Cmov(F& r, const F& a, uint64_t m) { FpCmov(r, a, m); }
    static F One() { return kFp.one; }
    // The constant of y^2 = x^3 + 5, used only by OnCurve.
    static F B() { return FpFromU64(5); }
};

struct Ops2 {
    using F = Fp2;
    static void Add(F& r, const F& a, const F& b) { Fp2Add(r, a, b); }
    static void Sub(F& r, const F& a, const F& b) { Fp2Sub(r, a, b); }
    static void Dbl(F& r, const F& a) { Fp2Dbl(r, a); }
    static void Neg(F& r, const F& a) { Fp2Neg(r, a); }
    static void Mul(F& r, const F& a, const F& b) { Fp2Mul(r, a, b); }
    static void Sqr(F& r, const F& a) { Fp2Sqr(r, a); }
    static void Inv(F& r, const F& a) { Fp2Inv(r, a); }
    static bool IsZero(const F& a) { return Fp2IsZero(a); }
    static bool Equal(const F& a, const F& b) { return Fp2Equal(a, b); }
    static void Cmov(F& r, const F& a, uint64_t m) { Fp2Cmov(r, a, m); }
    static F One() { return Fp2One(); }
    // The twist constant 5u: a0 = 0, a1 = 5.
    static F B() {
        F b = {};
        b.a1 = FpFromU64(5);  // 5u
        return b;
    }
};

template <typename F>
struct OpsOf;
template <>
struct OpsOf<Fp> : Ops1 {};
template <>
struct OpsOf<Fp2> : Ops2 {};

// m must be 0 (keep r) or all ones (take a). The inf flag is blended with the same mask, so it
// always follows the coordinates it came with.
template <typename F>
void Cmov(Jacobian<F>& r, const Jacobian<F>& a, uint64_t m) {
    using O = OpsOf<F>;
    O::Cmov(r.x, a.x, m);
    O::Cmov(r.y, a.y, m);
    O::Cmov(r.z, a.z, m);
    r.inf = (r.inf & ~m) | (a.inf & m);
}

}  // namespace

template <typename F>
Jacobian<F> ToJacobian(const Affine<F>& p) {
    // Z = 1 and inf = 0, so (X, Y, 1) stands for (X, Y).
    return Jacobian<F>{p.x, p.y, OpsOf<F>::One(), 0};
}

template <typename F>
bool ToAffine(Affine<F>& r, const Jacobian<F>& p) {
    using O = OpsOf<F>;
    // Both the flag and Z = 0 count as infinity, so a doubling of a point with y = 0 (Z3 = 2YZ =
    // 0) also yields false.
    if (p.inf != 0 || O::IsZero(p.z)) return false;
    F zi, zi2, zi3;
    // One inversion gives x = X / Z^2 and y = Y / Z^3.
    O::Inv(zi, p.z);
    O::Sqr(zi2, zi);
    O::Mul(zi3, zi2, zi);
    O::Mul(r.x, p.x, zi2);
    O::Mul(r.y, p.y, zi3);
    return true;
}

template <typename F>
void PointDbl(Jacobian<F>& r, const Jacobian<F>& p) {
    // a = 0: A = X^2, B = Y^2, C = B^2, D = 2((X + B)^2 - A - C), E = 3A,
    // X3 = E^2 - 2D, Y3 = E(D - X3) - 8C, Z3 = 2YZ.
    using O = OpsOf<F>;
    F a, b, c, d, e, t;
    O::Sqr(a, p.x);
    O::Sqr(b, p.y);
    O::Sqr(c, b);
    O::Add(d, p.x, b);
    O::Sqr(d, d);
    O::Sub(d, d, a);
    O::Sub(d, d, c);
    O::Dbl(d, d);
    O::Dbl(e, a);
    O::Add(e, e, a);
    // The result is built in out and copied last, so r may be p itself, as in PointDbl(acc, acc).
    // inf is copied, so doubling infinity stays infinity.
    Jacobian<F> out;
    O::Mul(out.z, p.y, p.z);
    O::Dbl(out.z, out.z);
    O::Sqr(out.x, e);
    O::Dbl(t, d);
    O::Sub(out.x, out.x, t);
    O::Sub(t, d, out.x);
    O::Mul(out.y, e, t);
    O::Dbl(c, c);
    O::Dbl(c, c);
    O::Dbl(c, c);
    O::Sub(out.y, out.y, c);
    out.inf = p.inf;
    r = out;
}

template <typename F>
void PointAdd(Jacobian<F>& r, const Jacobian<F>& p, const Jacobian<F>& q) {
    using O = OpsOf<F>;
    F z1z1, z2z2, u1, u2, s1, s2, h, i, j, rr, v, t;
    // U1 = X1 Z2^2, U2 = X2 Z1^2, S1 = Y1 Z2^3, S2 = Y2 Z1^3. Then H = U2 - U1 and rr = S2 - S1,
    // which is doubled below.
    O::Sqr(z1z1, p.z);
    O::Sqr(z2z2, q.z);
    O::Mul(u1, p.x, z2z2);
    O::Mul(u2, q.x, z1z1);
    O::Mul(s1, p.y, q.z);
    O::Mul(s1, s1, z2z2);
    O::Mul(s2, q.y, p.z);
    O::Mul(s2, s2, z1z1);
    O::Sub(h, u2, u1);
    O::Sub(rr, s2, s1);
    if (O::IsZero(h) && (p.inf | q.inf) == 0) {
        // Equal x: never reached from the scalar multiplication (its partial
        // sums differ from the table entries), so the branch leaks nothing
        // there; public sums may meet it.
        if (O::IsZero(rr)) {
            PointDbl(r, p);
        } else {
            // Here p = -q: p's coordinates are kept, but the point is flagged as infinity.
            r = p;
            r.inf = ~uint64_t{0};
        }
        return;
    }
    Jacobian<F> out;
    // I = (2H)^2, J = H I, V = U1 I. X3 = rr^2 - J - 2V, Y3 = rr (V - X3) - 2 S1 J, Z3 = ((Z1 +
    // Z2)^2 - Z1Z1 - Z2Z2) H = 2 Z1 Z2 H.
    O::Dbl(i, h);
    O::Sqr(i, i);
    O::Mul(j, h, i);
    O::Dbl(rr, rr);
    O::Mul(v, u1, i);
    O::Sqr(out.x, rr);
    O::Sub(out.x, out.x, j);
    O::Dbl(t, v);
    O::Sub(out.x, out.x, t);
    O::Sub(t, v, out.x);
    O::Mul(out.y, rr, t);
    O::Mul(t, s1, j);
    O::Dbl(t, t);
    O::Sub(out.y, out.y, t);
    O::Add(t, p.z, q.z);
    O::Sqr(t, t);
    O::Sub(t, t, z1z1);
    O::Sub(t, t, z2z2);
    O::Mul(out.z, t, h);
    out.inf = 0;
    // The generic sum is meaningless when an input is infinity, so masks replace it: take q when p
    // is infinite, then p when q is infinite. When both are infinite the result is p, still
    // flagged.
    Cmov(out, q, p.inf);
    Cmov(out, p, q.inf);
    r = out;
}

template <typename F>
void PointMul(Jacobian<F>& r, const Affine<F>& p, const uint8_t* k) {
    // table[i] = [i]p for i = 1..15. table[0] carries p's valid coordinates but is flagged
    // infinity, so it acts as the identity.
    Jacobian<F> table[16];
    table[0] = ToJacobian(p);
    table[0].inf = ~uint64_t{0};
    table[1] = ToJacobian(p);
    PointDbl(table[2], table[1]);
    for (int i = 3; i < 16; ++i) PointAdd(table[i], table[i - 1], table[1]);
    // acc starts at infinity. Doublings keep the flag until the first nonzero digit is added.
    Jacobian<F> acc = table[0];
    for (int n = 0; n < 64; ++n) {
        // Digit n is the nth nibble from the most significant end. For k[0] = 0xA3, n = 0 gives
        // 0xA and n = 1 gives 0x3.
        const unsigned digit = (k[n / 2] >> ((n & 1) ? 0 : 4)) & 0xF;
        for (int d = 0; d < 4; ++d) PointDbl(acc, acc);
        // A zero digit leaves pick as table[0], so the add returns acc through its mask and the
        // work stays the same.
        Jacobian<F> pick = table[0];
        for (unsigned i = 1; i < 16; ++i) {
            // i ^ digit is 0 only for the match: 0 - 1 wraps to 2^64 - 1, the top bit is 1 and m
            // becomes all ones. For digit = 5 and i = 6, (3 - 1) >> 63 = 0, so m = 0.
            const uint64_t m = 0 - (((static_cast<uint64_t>(i ^ digit)) - 1) >> 63);
            Cmov(pick, table[i], m);
        }
        PointAdd(acc, acc, pick);
    }
    r = acc;
}

template <typename F>
void PointCombInit(PointComb<F>& comb, const Affine<F>& p) {
    Jacobian<F> base[4];
    base[0] = ToJacobian(p);
    // base[j] = [2^(64 j)]p, each made by 64 doublings of the previous one.
    for (int j = 1; j < 4; ++j) {
        base[j] = base[j - 1];
        for (int i = 0; i < 64; ++i) PointDbl(base[j], base[j]);
    }
    comb.table[0] = base[0];
    comb.table[0].inf = ~uint64_t{0};
    // table[idx] is the sum of base[j] over the set bits j of idx. The lowest bit's base is added
    // to table[idx & (idx - 1)], a smaller index already filled. For idx = 6: j = 1, and table[6]
    // = table[4] + base[1]. A single-bit idx adds to table[0], which yields base[j] by the mask.
    for (unsigned idx = 1; idx < 16; ++idx) {
        unsigned j = 0;
        while (((idx >> j) & 1) == 0) ++j;
        PointAdd(comb.table[idx], comb.table[idx & (idx - 1)], base[j]);
    }
}

template <typename F>
void PointCombMul(Jacobian<F>& r, const PointComb<F>& comb, const uint8_t* k) {
    // Bit n counts from the least significant end of the big-endian k. For n = 9 that is byte 30,
    // bit 1.
    auto bit = [k](int n) { return (k[31 - n / 8] >> (n % 8)) & 1u; };
    Jacobian<F> acc = comb.table[0];
    for (int i = 63; i >= 0; --i) {
        PointDbl(acc, acc);
        // Bit j of idx is bit i of slice j. After the remaining i doublings it lands at weight
        // 2^(64 j + i).
        const unsigned idx = bit(i) | bit(64 + i) << 1 | bit(128 + i) << 2 | bit(192 + i) << 3;
        Jacobian<F> pick = comb.table[0];
        for (unsigned e = 1; e < 16; ++e) {
            // The same match mask as in PointMul.
            const uint64_t m = 0 - ((static_cast<uint64_t>(e ^ idx) - 1) >> 63);
            Cmov(pick, comb.table[e], m);
        }
        PointAdd(acc, acc, pick);
    }
    r = acc;
}

// The affine test y^2 == x^3 + B. The point at infinity has no affine form to test.
template <typename F>
bool OnCurve(const Affine<F>& p) {
    using O = OpsOf<F>;
    F lhs, rhs;
    O::Sqr(lhs, p.y);
    O::Sqr(rhs, p.x);
    O::Mul(rhs, rhs, p.x);
    O::Add(rhs, rhs, O::B());
    return O::Equal(lhs, rhs);
}

template <typename F>
void PointNeg(Affine<F>& r, const Affine<F>& p) {
    r.x = p.x;
    OpsOf<F>::Neg(r.y, p.y);
}

template Jacobian<Fp> ToJacobian(const Affine<Fp>&);
template Jacobian<Fp2> ToJacobian(const Affine<Fp2>&);
template bool ToAffine(Affine<Fp>&, const Jacobian<Fp>&);
template bool ToAffine(Affine<Fp2>&, const Jacobian<Fp2>&);
template void PointDbl(Jacobian<Fp>&, const Jacobian<Fp>&);
template void PointDbl(Jacobian<Fp2>&, const Jacobian<Fp2>&);
template void PointAdd(Jacobian<Fp>&, const Jacobian<Fp>&, const Jacobian<Fp>&);
template void PointAdd(Jacobian<Fp2>&, const Jacobian<Fp2>&, const Jacobian<Fp2>&);
template void PointMul(Jacobian<Fp>&, const Affine<Fp>&, const uint8_t*);
template void PointMul(Jacobian<Fp2>&, const Affine<Fp2>&, const uint8_t*);
template void PointCombInit(PointComb<Fp>&, const Affine<Fp>&);
template void PointCombInit(PointComb<Fp2>&, const Affine<Fp2>&);
template void PointCombMul(Jacobian<Fp>&, const PointComb<Fp>&, const uint8_t*);
template void PointCombMul(Jacobian<Fp2>&, const PointComb<Fp2>&, const uint8_t*);
template bool OnCurve(const Affine<Fp>&);
template bool OnCurve(const Affine<Fp2>&);
template void PointNeg(Affine<Fp>&, const Affine<Fp>&);
template void PointNeg(Affine<Fp2>&, const Affine<Fp2>&);

bool G1FromBytes(G1& r, const uint8_t* in) {
    // Short-circuits, so on failure r may be partly written. The layout is x then y, 32 bytes
    // each.
    return FpFromBytes(r.x, in) && FpFromBytes(r.y, in + 32) && OnCurve(r);
}

void G1ToBytes(uint8_t* out, const G1& p) {
    FpToBytes(out, p.x);
    FpToBytes(out + 32, p.y);
}

bool G2FromBytes(G2& r, const uint8_t* in) {
    // In each coordinate the u coefficient a1 comes before a0, as in kG2Len.
    return FpFromBytes(r.x.a1, in) && FpFromBytes(r.x.a0, in + 32) &&
           FpFromBytes(r.y.a1, in + 64) && FpFromBytes(r.y.a0, in + 96) && OnCurve(r);
}

void G2ToBytes(uint8_t* out, const G2& p) {
    FpToBytes(out, p.x.a1);
    FpToBytes(out + 32, p.x.a0);
    FpToBytes(out + 64, p.y.a1);
    FpToBytes(out + 96, p.y.a0);
}

bool G1MulToBytes(uint8_t* out, const G1& p, const uint8_t* k) {
    G1Jac j;
    G1 a;
    PointMul(j, p, k);
    // Any k whose product is the point at infinity fails here, and out is left unwritten.
    if (!ToAffine(a, j)) return false;
    G1ToBytes(out, a);
    return true;
}

bool G2MulToBytes(uint8_t* out, const G2& p, const uint8_t* k) {
    G2Jac j;
    G2 a;
    PointMul(j, p, k);
    if (!ToAffine(a, j)) return false;
    G2ToBytes(out, a);
    return true;
}

template <typename F>
bool CombMulToBytes(uint8_t* out, const PointComb<F>& comb, const uint8_t* k) {
    Jacobian<F> j;
    Affine<F> a;
    PointCombMul(j, comb, k);
    if (!ToAffine(a, j)) return false;
    // The encoder is chosen at compile time from the field type.
    if constexpr (std::is_same_v<F, Fp>) {
        G1ToBytes(out, a);
    } else {
        G2ToBytes(out, a);
    }
    return true;
}

template bool CombMulToBytes(uint8_t*, const PointComb<Fp>&, const uint8_t*);
template bool CombMulToBytes(uint8_t*, const PointComb<Fp2>&, const uint8_t*);

}  // namespace zr::sm9
