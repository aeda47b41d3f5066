/*
 * Exponentiation, inversion and byte conversion for the Montgomery field. Bytes enter by packing
 * into limbs, rejecting values not below q, and multiplying by R^2, since a·R^2/R = a·R. They
 * leave by multiplying by plain 1, which divides R out again. Inversion raises to q - 2.
 */
#include "sm9/Sm9Fp.h"

namespace zr::sm9 {

namespace {

// Exponent q - 2, big-endian, for the inverse.
constexpr uint8_t kQMinus2[32] = {0xB6, 0x40, 0x00, 0x00, 0x02, 0xA3, 0xA6, 0xF1, 0xD6, 0x03, 0xAB,
                                  0x4F, 0xF5, 0x8E, 0xC7, 0x45, 0x21, 0xF2, 0x93, 0x4B, 0x1A, 0x7A,
                                  0xEE, 0xDB, 0xE5, 0x6F, 0x9B, 0x27, 0xE3, 0x51, 0x45, 0x7B};

}  // namespace

void FpPow(Fp& r, const Fp& a, const uint8_t* e) {
    // The exponent's bits decide the operations, so it must be public; the
    // base may be secret.
    Fp acc = kFp.one;
    // Scans all 256 exponent bits from the top. Leading zero bits only square one, so they change
    // nothing.
    for (int i = 0; i < 32; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            FpSqr(acc, acc);
            if ((e[i] >> bit) & 1) FpMul(acc, acc, a);
        }
    }
    r = acc;
}

void FpInv(Fp& r, const Fp& a) {
    FpPow(r, a, kQMinus2);
}

bool FpFromBytes(Fp& r, const uint8_t* in) {
    Fp raw;
    for (int i = 0; i < 4; ++i) {
        uint64_t limb = 0;
        // Limb i takes bytes (3 - i)·8 to (3 - i)·8 + 7, so in[0..7] becomes the top limb v[3].
        for (int j = 0; j < 8; ++j) limb = (limb << 8) | in[(3 - i) * 8 + j];
        raw.v[i] = limb;
    }
    uint64_t borrow = 0;
    // The difference is discarded; only the final borrow matters. Borrow 1 means raw < q.
    for (int i = 0; i < 4; ++i) SubBorrow(raw.v[i], kFp.q[i], borrow);
    if (borrow == 0) return false;  // raw >= q
    FpMul(r, raw, kFp.r2);
    return true;
}

void FpToBytes(uint8_t* out, const Fp& a) {
    const Fp one = {{1, 0, 0, 0}};
    Fp plain;
    FpMul(plain, a, one);
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j) {
            out[(3 - i) * 8 + j] = static_cast<uint8_t>(plain.v[i] >> (56 - 8 * j));
        }
    }
}

Fp FpFromU64(uint64_t x) {
    Fp raw = {{x, 0, 0, 0}};
    Fp r;
    FpMul(r, raw, kFp.r2);
    return r;
}

}  // namespace zr::sm9
