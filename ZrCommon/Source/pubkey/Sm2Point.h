// Points of the recommended SM2 curve y^2 = x^3 - 3x + b over GF(p) on the
// field arithmetic of Sm2Field.h, and the SM2 signature equation. Scalars,
// coordinates and digests are 32 bytes, big-endian.
//
// The routines that take a secret scalar (BaseMul, sm2_point_mul32, BaseMulAndMul,
// SignWithNonce) run in time independent of it: Jacobian coordinates, fixed
// windows of signed digits, table entries picked by a full constant-time
// scan. MulAddVartime is for verification, where everything is public.
#pragma once

#include <cstdint>

namespace zr::sm2p {

// True when (X, Y) has both coordinates below p and lies on the curve.
bool OnCurve(const uint8_t* X, const uint8_t* Y);

// (X, Y) = [k]G, k taken modulo n. False (X and Y zero) when k is 0 mod n,
// as the result is then the point at infinity.
bool BaseMul(const uint8_t* k, uint8_t* X, uint8_t* Y);

// (X, Y) = [k]P for a point P = (Px, Py) of the curve, k taken modulo n.
// False when k is 0 mod n.
bool sm2_point_mul32(uint8_t* X, uint8_t* Y, const uint8_t* k, const uint8_t* Px,
                     const uint8_t* Py);

// BaseMul and sm2_point_mul32 with the same k at once, (X1, Y1) = [k]G and
// (X2, Y2) = [k]P, with one inversion for both (SM2 encryption). False (all
// zero) when k is 0 mod n.
bool BaseMulAndMul(const uint8_t* k, const uint8_t* Px, const uint8_t* Py, uint8_t* X1, uint8_t* Y1,
                   uint8_t* X2, uint8_t* Y2);

// x of [s]G + [t]P (s, t below n, P a point of the curve); false when the
// sum is the point at infinity. Variable time.
bool MulAddVartime(const uint8_t* s, const uint8_t* t, const uint8_t* Px, const uint8_t* Py,
                   uint8_t* x);

// The signature of the digest e with the private key d (in [1, n-2]) and
// the nonce k (in [1, n-1]): r = (e + x1) mod n with (x1, y1) = [k]G,
// s = (1 + d)^-1 (k - r d) mod n. Returns all ones when (r, s) may be used,
// zero when r = 0, r + k = n or s = 0 call for another nonce. The result is
// a mask rather than a branch so that the whole equation runs in constant
// time; the caller branches on it.
uint64_t SignWithNonce(const uint8_t* d, const uint8_t* e, const uint8_t* k, uint8_t* r,
                       uint8_t* s);

// (r, s) with 1 <= r, s < n on e verifies under the public point P (on the
// curve). Variable time.
bool VerifyDigest(const uint8_t* Px, const uint8_t* Py, const uint8_t* e, const uint8_t* r,
                  const uint8_t* s);

// 1 <= v <= n - 1 - margin (margin 1 for private keys, 0 for nonces).
bool ScalarInRange(const uint8_t* v, unsigned margin);

}  // namespace zr::sm2p
