// Points of G1 (on E: y^2 = x^3 + 5 over F_q) and of G2 (on the sextic
// twist E': y^2 = x^3 + 5u over F_q^2), in Jacobian coordinates. One
// template serves both groups.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sm9/Sm9Tower.h"

namespace zr::sm9 {

template <typename F>
struct Affine {
    F x, y;
};

// (X, Y, Z) stands for (X / Z^2, Y / Z^3); inf is all ones for the point at
// infinity (the coordinates are then meaningless).
template <typename F>
struct Jacobian {
    F x, y, z;
    uint64_t inf;
};

using G1 = Affine<Fp>;
using G2 = Affine<Fp2>;
using G1Jac = Jacobian<Fp>;
using G2Jac = Jacobian<Fp2>;

constexpr size_t kG1Len = 64;   // x || y
constexpr size_t kG2Len = 128;  // x1 || x0 || y1 || y0
constexpr size_t kScalarLen = 32;

template <typename F>
Jacobian<F> ToJacobian(const Affine<F>& p);
// The affine form; false for the point at infinity.
template <typename F>
bool ToAffine(Affine<F>& r, const Jacobian<F>& p);
template <typename F>
void PointDbl(Jacobian<F>& r, const Jacobian<F>& p);
template <typename F>
void PointAdd(Jacobian<F>& r, const Jacobian<F>& p, const Jacobian<F>& q);
// [k]p for a 32-byte big-endian scalar k. Fixed 4-bit windows with a
// table read that touches every entry: the same work for every k below
// 2^256, so k may be secret.
template <typename F>
void PointMul(Jacobian<F>& r, const Affine<F>& p, const uint8_t* k);
// [k]p for a fixed p: the 16 sums of p, [2^64]p, [2^128]p and [2^192]p, so
// that [k]p takes 64 doublings (a comb over the four 64-bit slices of k)
// instead of 256. The same work for every k.
template <typename F>
struct PointComb {
    Jacobian<F> table[16];
};
template <typename F>
void PointCombInit(PointComb<F>& comb, const Affine<F>& p);
template <typename F>
void PointCombMul(Jacobian<F>& r, const PointComb<F>& comb, const uint8_t* k);
template <typename F>
bool OnCurve(const Affine<F>& p);
template <typename F>
void PointNeg(Affine<F>& r, const Affine<F>& p);

// Decoders check that the coordinates are below q and the point is on its
// curve (G1 has cofactor 1, so that is membership).
bool G1FromBytes(G1& r, const uint8_t* in);
void G1ToBytes(uint8_t* out, const G1& p);
bool G2FromBytes(G2& r, const uint8_t* in);
void G2ToBytes(uint8_t* out, const G2& p);

// [k]p encoded; false when the result is the point at infinity.
bool G1MulToBytes(uint8_t* out, const G1& p, const uint8_t* k);
bool G2MulToBytes(uint8_t* out, const G2& p, const uint8_t* k);
template <typename F>
bool CombMulToBytes(uint8_t* out, const PointComb<F>& comb, const uint8_t* k);

}  // namespace zr::sm9
