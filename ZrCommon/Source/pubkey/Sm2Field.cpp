#include "pubkey/Sm2Field.h"

#include "core/ZrCpu.h"

namespace zr::sm2p {
namespace {

// The Montgomery constants, worked out by the compiler from the modulus.
constexpr uint64_t NegInverse(uint64_t m0) {
    uint64_t x = 1;  // Newton's iteration doubles the correct low bits each step
    for (int i = 0; i < 6; ++i) x *= 2 - m0 * x;
    return 0 - x;
}

constexpr U256 DoubleMod(const U256& a, const U256& m) {
    U256 d{};
    const uint64_t top = a.v[3] >> 63;
    for (int i = 3; i > 0; --i) d.v[i] = (a.v[i] << 1) | (a.v[i - 1] >> 63);
    d.v[0] = a.v[0] << 1;
    U256 s{};
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        const uint64_t x = d.v[i] - m.v[i];
        const uint64_t b1 = d.v[i] < m.v[i];
        s.v[i] = x - borrow;
        borrow = b1 | (x < borrow);
    }
    return top != 0 || borrow == 0 ? s : d;
}

constexpr Modulus MakeModulus(U256 m) {
    Modulus M{m, NegInverse(m.v[0]), {}, {}};
    // R mod m = 2^256 - m, as m > 2^255.
    U256 r{};
    uint64_t borrow = 0;
    for (int i = 0; i < 4; ++i) {
        r.v[i] = 0 - m.v[i] - borrow;
        borrow = borrow | (m.v[i] != 0);
    }
    M.one = r;
    for (int i = 0; i < 256; ++i) r = DoubleMod(r, m);
    M.rr = r;
    return M;
}

// x^(2^k) for k >= 1.
void SqrN(U256& r, const U256& a, int k, const Modulus& M) {
    Sqr(r, a, M);
    for (int i = 1; i < k; ++i) Sqr(r, r, M);
}

template <class Fp>
void SqrNP(U256& r, const U256& a, int k) {
    Fp::Sqr(r, a);
    for (int i = 1; i < k; ++i) Fp::Sqr(r, r);
}

}  // namespace

constexpr Modulus kPValue = MakeModulus(
    U256{{0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF}});
constexpr Modulus kNValue = MakeModulus(
    U256{{0x53BBF40939D54123, 0x7203DF6B21C6052B, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF}});
static_assert(kPValue.m0inv == 1, "p = -1 mod 2^64");

const Modulus kP = kPValue;
const Modulus kN = kNValue;

template <class Fp>
void InvPWith(U256& r, const U256& a) {
    // p - 2 in bits, from the top: 31 ones, 0, 128 ones, 32 zeros, 62 ones, 0, 1.
    // xk below is a^(2^k - 1).
    U256 x2, x3, x6, x12, x15, x30, x31, x32, x62, x64, x128, t;
    Fp::Sqr(t, a);
    Fp::Mul(x2, t, a);
    Fp::Sqr(t, x2);
    Fp::Mul(x3, t, a);
    SqrNP<Fp>(t, x3, 3);
    Fp::Mul(x6, t, x3);
    SqrNP<Fp>(t, x6, 6);
    Fp::Mul(x12, t, x6);
    SqrNP<Fp>(t, x12, 3);
    Fp::Mul(x15, t, x3);
    SqrNP<Fp>(t, x15, 15);
    Fp::Mul(x30, t, x15);
    Fp::Sqr(t, x30);
    Fp::Mul(x31, t, a);
    Fp::Sqr(t, x31);
    Fp::Mul(x32, t, a);
    SqrNP<Fp>(t, x31, 31);
    Fp::Mul(x62, t, x31);
    SqrNP<Fp>(t, x32, 32);
    Fp::Mul(x64, t, x32);
    SqrNP<Fp>(t, x64, 64);
    Fp::Mul(x128, t, x64);

    SqrNP<Fp>(t, x31, 1);  // 31 ones, 0
    SqrNP<Fp>(t, t, 128);
    Fp::Mul(t, t, x128);       // 128 ones
    SqrNP<Fp>(t, t, 32 + 62);  // 32 zeros
    Fp::Mul(t, t, x62);        // 62 ones
    SqrNP<Fp>(t, t, 2);
    Fp::Mul(r, t, a);  // 0, 1
}

template void InvPWith<FieldC>(U256& r, const U256& a);
#if defined(ZR_SM2_MULX)
template void InvPWith<FieldMulx>(U256& r, const U256& a);
#endif

bool UseMulx() {
#if defined(ZR_SM2_MULX)
    return Cpu().mulx;
#else
    return false;
#endif
}

void MulP(U256& r, const U256& a, const U256& b) {
#if defined(ZR_SM2_MULX)
    if (UseMulx()) return FieldMulx::Mul(r, a, b);
#endif
    FieldC::Mul(r, a, b);
}

void SqrP(U256& r, const U256& a) {
#if defined(ZR_SM2_MULX)
    if (UseMulx()) return FieldMulx::Sqr(r, a);
#endif
    FieldC::Sqr(r, a);
}

void InvP(U256& r, const U256& a) {
#if defined(ZR_SM2_MULX)
    if (UseMulx()) return InvPWith<FieldMulx>(r, a);
#endif
    InvPWith<FieldC>(r, a);
}

void InvN(U256& r, const U256& a) {
    const Modulus& M = kN;
    // a^0 .. a^15
    U256 pow[16];
    pow[0] = M.one;
    pow[1] = a;
    for (int i = 2; i < 16; ++i) Mul(pow[i], pow[i - 1], a, M);
    U256 e;  // n - 2
    const U256 two{{2, 0, 0, 0}};
    SubRaw(e, M.m, two);
    // The exponent is public: indexing by its digits leaks nothing about a.
    U256 t = M.one;
    for (int i = 63; i >= 0; --i) {
        if (i != 63) SqrN(t, t, 4, M);
        const unsigned digit = static_cast<unsigned>(e.v[i / 16] >> (4 * (i % 16))) & 15;
        Mul(t, t, pow[digit], M);
    }
    r = t;
}

}  // namespace zr::sm2p
