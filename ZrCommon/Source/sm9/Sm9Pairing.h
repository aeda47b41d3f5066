// The R-ate pairing of the SM9 BN curve, e: G1 x G2 -> GT (the order-N
// subgroup of F_q^12*), and the arithmetic of GT.
#pragma once

#include "sm9/Sm9Point.h"

namespace zr::sm9 {

// The Miller loop over the bits of 6t + 2 with the two Frobenius
// corrections; its value still needs the final exponentiation.
Fp12 MillerLoop(const G1& p, const G2& q);
// f^((q^12 - 1) / N).
void FinalExp(Fp12& r, const Fp12& f);
// e(p, q); false when the value degenerates to zero.
bool Pairing(Fp12& r, const G1& p, const G2& q);
// The membership test of GT: a^q == a^(6t^2) (q = 6t^2 mod N).
bool InGt(const Fp12& a);
// a^k for a 32-byte big-endian k and a in GT, fixed windows with a table
// read touching every entry, so k may be secret.
void GtPow(Fp12& r, const Fp12& a, const uint8_t* k);
// Powers of a fixed element of GT: the 16 products of g, g^(2^64),
// g^(2^128) and g^(2^192), so that g^k takes 64 squarings (a comb over the
// four 64-bit slices of k) instead of 256. The same work for every k.
struct GtComb {
    Fp12 table[16];
};
void GtCombInit(GtComb& comb, const Fp12& g);
void GtCombPow(Fp12& r, const GtComb& comb, const uint8_t* k);
// a^e for any element and any big-endian exponent (square and multiply;
// public exponents only).
void Fp12Pow(Fp12& r, const Fp12& a, const uint8_t* e, size_t eLen);

}  // namespace zr::sm9
