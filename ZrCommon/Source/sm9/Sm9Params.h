// The system parameters of SM9: the BN curve with t = 0x600000000058F98A,
// its order N and the generators P1 of G1 and P2 of G2. Made once per
// process (a function-local static) and never changed, so every thread may
// use them at once.
#pragma once

#include <cstdint>

#include "sm9/Sm9Point.h"

namespace zr::sm9 {

struct Params {
    G1 p1;
    G2 p2;
    uint8_t n[kScalarLen];  // N, big-endian
    PointComb<Fp> p1Comb;   // for [k]P1
    PointComb<Fp2> p2Comb;  // for [k]P2
    bool p1Ok;              // P1 on E
    bool p2Ok;              // P2 on E' and of order N
};

const Params& SystemParams();

}  // namespace zr::sm9
