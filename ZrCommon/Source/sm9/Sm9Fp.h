// Arithmetic modulo the 256-bit prime q of the SM9 BN curve: four 64-bit
// limbs in Montgomery form (R = 2^256), always fully reduced. Every
// operation runs the same instructions whatever the values, so secret
// operands leak nothing through timing; only IsZero/Equal results may be
// branched on, and only for public values.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr::sm9 {

using u128 = unsigned __int128;

struct Fp {
    uint64_t v[4];  // little-endian limbs of the Montgomery form
};

// The modulus and its Montgomery constants, as immediates for the compiler.
struct FpConsts {
    uint64_t q[4];
    uint64_t qInv;  // -q^-1 mod 2^64
    Fp one;         // R mod q
    Fp r2;          // R^2 mod q
};
inline constexpr FpConsts kFp = {
    {0xE56F9B27E351457DULL, 0x21F2934B1A7AEEDBULL, 0xD603AB4FF58EC745ULL, 0xB640000002A3A6F1ULL},
    0x892BC42C2F2EE42BULL,
    {{0x1A9064D81CAEBA83ULL, 0xDE0D6CB4E5851124ULL, 0x29FC54B00A7138BAULL, 0x49BFFFFFFD5C590EULL}},
    {{0x27DEA312B417E2D2ULL, 0x88F8105FAE1A5D3FULL, 0xE479B522D6706E7BULL, 0x2EA795A656F62FBDULL}},
};

inline uint64_t AddCarry(uint64_t a, uint64_t b, uint64_t& carry) {
    u128 s = static_cast<u128>(a) + b + carry;
    carry = static_cast<uint64_t>(s >> 64);
    return static_cast<uint64_t>(s);
}

inline uint64_t SubBorrow(uint64_t a, uint64_t b, uint64_t& borrow) {
    u128 d = static_cast<u128>(a) - b - borrow;
    borrow = static_cast<uint64_t>(d >> 64) & 1;
    return static_cast<uint64_t>(d);
}

// r = (hi:t) - q when that is not negative, else t; hi is 0 or 1.
inline void ReduceOnce(Fp& r, const uint64_t t[4], uint64_t hi) {
    uint64_t borrow = 0;
    uint64_t d[4];
    for (int i = 0; i < 4; ++i) d[i] = SubBorrow(t[i], kFp.q[i], borrow);
    // Keep t when t < q, i.e. the subtraction borrowed past the carry limb.
    const uint64_t keep = 0 - (borrow & (hi ^ 1));
    for (int i = 0; i < 4; ++i) r.v[i] = (t[i] & keep) | (d[i] & ~keep);
}

inline void FpAdd(Fp& r, const Fp& a, const Fp& b) {
    uint64_t carry = 0;
    uint64_t t[4];
    for (int i = 0; i < 4; ++i) t[i] = AddCarry(a.v[i], b.v[i], carry);
    ReduceOnce(r, t, carry);
}

inline void FpSub(Fp& r, const Fp& a, const Fp& b) {
    uint64_t borrow = 0;
    uint64_t t[4];
    for (int i = 0; i < 4; ++i) t[i] = SubBorrow(a.v[i], b.v[i], borrow);
    const uint64_t mask = 0 - borrow;
    uint64_t carry = 0;
    for (int i = 0; i < 4; ++i) r.v[i] = AddCarry(t[i], kFp.q[i] & mask, carry);
}

inline void FpDbl(Fp& r, const Fp& a) {
    FpAdd(r, a, a);
}

inline void FpNeg(Fp& r, const Fp& a) {
    const Fp zero = {};
    FpSub(r, zero, a);
}

// Montgomery product a * b / R mod q (operand scanning, reduction
// interleaved with the multiplication). The compiler's code for the 128-bit
// products measured as fast as hand-written mul/adc.
inline void FpMul(Fp& r, const Fp& a, const Fp& b) {
    uint64_t t[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        u128 c = 0;
        for (int j = 0; j < 4; ++j) {
            c += static_cast<u128>(a.v[j]) * b.v[i] + t[j];
            t[j] = static_cast<uint64_t>(c);
            c >>= 64;
        }
        c += t[4];
        t[4] = static_cast<uint64_t>(c);
        t[5] = static_cast<uint64_t>(c >> 64);
        const uint64_t m = t[0] * kFp.qInv;
        c = static_cast<u128>(m) * kFp.q[0] + t[0];
        c >>= 64;
        for (int j = 1; j < 4; ++j) {
            c += static_cast<u128>(m) * kFp.q[j] + t[j];
            t[j - 1] = static_cast<uint64_t>(c);
            c >>= 64;
        }
        c += t[4];
        t[3] = static_cast<uint64_t>(c);
        t[4] = t[5] + static_cast<uint64_t>(c >> 64);
    }
    ReduceOnce(r, t, t[4]);
}

inline void FpSqr(Fp& r, const Fp& a) {
    FpMul(r, a, a);
}

inline bool FpIsZero(const Fp& a) {
    return (a.v[0] | a.v[1] | a.v[2] | a.v[3]) == 0;
}

inline bool FpEqual(const Fp& a, const Fp& b) {
    return ((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3])) == 0;
}

// r = mask ? a : r, with mask all ones or zero.
inline void FpCmov(Fp& r, const Fp& a, uint64_t mask) {
    for (int i = 0; i < 4; ++i) r.v[i] = (r.v[i] & ~mask) | (a.v[i] & mask);
}

// a^-1 (zero for zero), by Fermat's little theorem: constant time.
void FpInv(Fp& r, const Fp& a);
// a^e for a 32-byte big-endian exponent e (square and multiply; for
// public exponents only).
void FpPow(Fp& r, const Fp& a, const uint8_t* e);

// 32 big-endian bytes to Montgomery form; false when the value is not
// below q.
bool FpFromBytes(Fp& r, const uint8_t* in);
void FpToBytes(uint8_t* out, const Fp& a);
// A small constant in Montgomery form.
Fp FpFromU64(uint64_t x);

}  // namespace zr::sm9
