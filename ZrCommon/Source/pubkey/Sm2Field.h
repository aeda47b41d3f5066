// Arithmetic modulo the prime p and the order n of the recommended SM2
// curve: 256-bit values in four 64-bit limbs (least significant first), in
// Montgomery form with R = 2^256. Every routine here runs in time independent
// of the values: no branch and no memory index depends on them. The routines
// are forced inline: the point arithmetic calls them millions of times, and
// an out-of-line copy from an unoptimised caller must never be the one used.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ConstantTime.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#define ZR_SM2_INLINE [[gnu::always_inline]] inline

namespace zr::sm2p {

using u128 = unsigned __int128;

struct U256 {
    uint64_t v[4];

    // Limb by limb: the compiler's own copy moves 16 bytes at a time, and
    // such a load right after the four 8-byte stores that made the value
    // cannot take them from the store buffer (a stall of a dozen cycles,
    // paid in every field operation that follows a multiplication).
    U256() = default;
    constexpr U256(const U256&) = default;
    constexpr U256& operator=(const U256& o) {
        v[0] = o.v[0];
        v[1] = o.v[1];
        v[2] = o.v[2];
        v[3] = o.v[3];
        return *this;
    }
};

// A modulus m < 2^256 with m0' = -m^-1 mod 2^64, R^2 mod m, R mod m and
// R^3 mod m.
struct Modulus {
    U256 m;
    uint64_t m0inv;
    U256 rr;
    U256 one;
    U256 rrr;
};

// p = 2^256 - 2^224 - 2^96 + 2^64 - 1 and the group order n.
extern const Modulus kP;
extern const Modulus kN;

using ct::Opaque;
using ct::ZeroMask;

ZR_SM2_INLINE uint64_t IsZero(const U256& a) {
    return ZeroMask(a.v[0] | a.v[1] | a.v[2] | a.v[3]);
}

ZR_SM2_INLINE uint64_t Equal(const U256& a, const U256& b) {
    return ZeroMask((a.v[0] ^ b.v[0]) | (a.v[1] ^ b.v[1]) | (a.v[2] ^ b.v[2]) | (a.v[3] ^ b.v[3]));
}

// r = mask ? a : r (mask all ones or zero).
ZR_SM2_INLINE void Select(U256& r, const U256& a, uint64_t mask) {
    mask = Opaque(mask);
    for (int i = 0; i < 4; ++i) r.v[i] ^= mask & (r.v[i] ^ a.v[i]);
}

// a + b + carry and a - b - borrow with the carry or borrow (0 or 1) passed
// on: the processor's add-with-carry where the compiler offers it.
ZR_SM2_INLINE uint64_t Adc(uint64_t a, uint64_t b, unsigned char& carry) {
#if defined(__x86_64__)
    unsigned long long r;
    carry = _addcarry_u64(carry, a, b, &r);
    return r;
#else
    const u128 s = static_cast<u128>(a) + b + carry;
    carry = static_cast<unsigned char>(s >> 64);
    return static_cast<uint64_t>(s);
#endif
}

ZR_SM2_INLINE uint64_t Sbb(uint64_t a, uint64_t b, unsigned char& borrow) {
#if defined(__x86_64__)
    unsigned long long r;
    borrow = _subborrow_u64(borrow, a, b, &r);
    return r;
#else
    const u128 d = static_cast<u128>(a) - b - borrow;
    borrow = static_cast<unsigned char>((d >> 64) & 1);
    return static_cast<uint64_t>(d);
#endif
}

// r = a - b; the borrow out (0 or 1).
ZR_SM2_INLINE uint64_t SubRaw(U256& r, const U256& a, const U256& b) {
    unsigned char borrow = 0;
    for (int i = 0; i < 4; ++i) r.v[i] = Sbb(a.v[i], b.v[i], borrow);
    return borrow;
}

// r = a + b; the carry out (0 or 1).
ZR_SM2_INLINE uint64_t AddRaw(U256& r, const U256& a, const U256& b) {
    unsigned char carry = 0;
    for (int i = 0; i < 4; ++i) r.v[i] = Adc(a.v[i], b.v[i], carry);
    return carry;
}

// All ones when a < m.
ZR_SM2_INLINE uint64_t LessThan(const U256& a, const U256& m) {
    U256 t;
    return 0 - SubRaw(t, a, m);
}

// (hi:a) - m when that is not negative, else a; hi is 0 or 1 and
// (hi:a) < 2m.
ZR_SM2_INLINE void ReduceOnce(U256& a, uint64_t hi, const Modulus& M) {
    U256 t;
    const uint64_t borrow = SubRaw(t, a, M.m);
    // keep a when hi:a < m, that is when hi is 0 and the subtraction borrowed
    const uint64_t keep = Opaque(0 - (borrow & (hi ^ 1)));
    Select(t, a, keep);
    a = t;
}

// r = a + b mod m (a, b < m).
ZR_SM2_INLINE void Add(U256& r, const U256& a, const U256& b, const Modulus& M) {
    const uint64_t carry = AddRaw(r, a, b);
    ReduceOnce(r, carry, M);
}

// r = a - b mod m (a, b < m).
ZR_SM2_INLINE void Sub(U256& r, const U256& a, const U256& b, const Modulus& M) {
    const uint64_t borrow = SubRaw(r, a, b);
    U256 fix = M.m;
    const uint64_t mask = Opaque(0 - borrow);
    for (uint64_t& limb : fix.v) limb &= mask;
    AddRaw(r, r, fix);
}

ZR_SM2_INLINE void Neg(U256& r, const U256& a, const Modulus& M) {
    const U256 zero{};
    Sub(r, zero, a, M);
}

// r = a / 2 mod p (a < p): a, or a + p when a is odd, shifted right.
ZR_SM2_INLINE void HalfP(U256& r, const U256& a) {
    const uint64_t odd = Opaque(0 - (a.v[0] & 1));
    U256 t;
    const U256 fix{{odd & kP.m.v[0], odd & kP.m.v[1], odd & kP.m.v[2], odd & kP.m.v[3]}};
    const uint64_t carry = AddRaw(t, a, fix);
    r.v[0] = (t.v[0] >> 1) | (t.v[1] << 63);
    r.v[1] = (t.v[1] >> 1) | (t.v[2] << 63);
    r.v[2] = (t.v[2] >> 1) | (t.v[3] << 63);
    r.v[3] = (t.v[3] >> 1) | (carry << 63);
}

// t[0..5] += a * w, where t[5] is 0 on entry.
ZR_SM2_INLINE void AddRow(uint64_t* t, const U256& a, uint64_t w) {
    uint64_t lo[4], hi[4];
    for (int j = 0; j < 4; ++j) {
        const u128 m = static_cast<u128>(a.v[j]) * w;
        lo[j] = static_cast<uint64_t>(m);
        hi[j] = static_cast<uint64_t>(m >> 64);
    }
    unsigned char c = 0;
    lo[1] = Adc(lo[1], hi[0], c);
    lo[2] = Adc(lo[2], hi[1], c);
    lo[3] = Adc(lo[3], hi[2], c);
    const uint64_t top = hi[3] + c;
    c = 0;
    for (int j = 0; j < 4; ++j) t[j] = Adc(t[j], lo[j], c);
    t[4] = Adc(t[4], top, c);
    t[5] = c;
}

// r = a * b / R mod m (a, b < m), word-by-word Montgomery multiplication.
ZR_SM2_INLINE void Mul(U256& r, const U256& a, const U256& b, const Modulus& M) {
    uint64_t t[6] = {0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 4; ++i) {
        AddRow(t, a, b.v[i]);
        // t + q m is divisible by 2^64
        uint64_t u[6] = {t[0], t[1], t[2], t[3], t[4], t[5]};
        AddRow(u, M.m, u[0] * M.m0inv);
        t[0] = u[1];
        t[1] = u[2];
        t[2] = u[3];
        t[3] = u[4];
        t[4] = t[5] + u[5];
        t[5] = 0;
    }
    r = U256{{t[0], t[1], t[2], t[3]}};
    ReduceOnce(r, t[4], M);
}

// Multiplication and squaring modulo p in Montgomery form, in two versions
// with the same results: FieldC in portable C, and FieldMulx (x86-64 only)
// with MULX, ADCX and ADOX, for processors with BMI2 and ADX. The point code
// is compiled once for each and picks one per operation (UseMulx), so the
// choice costs nothing inside the loops.
struct FieldC {
    ZR_SM2_INLINE static void Add(U256& r, const U256& a, const U256& b) {
        zr::sm2p::Add(r, a, b, kP);
    }
    ZR_SM2_INLINE static void Sub(U256& r, const U256& a, const U256& b) {
        zr::sm2p::Sub(r, a, b, kP);
    }

    // The form of p turns q p into shifts: with q = t0 (as -p^-1 = 1 mod
    // 2^64), (t + q p) / 2^64 = t / 2^64 (rounded down) + q (2^192 + 1) -
    // q 2^32 (2^128 + 1).
    ZR_SM2_INLINE static void Mul(U256& r, const U256& a, const U256& b) {
        uint64_t t[6] = {0, 0, 0, 0, 0, 0};
        for (int i = 0; i < 4; ++i) {
            AddRow(t, a, b.v[i]);
            const uint64_t q = t[0], lo = q << 32, hi = q >> 32;
            unsigned char c = 0;
            uint64_t n0 = Adc(t[1], q, c);
            uint64_t n1 = Adc(t[2], 0, c);
            uint64_t n2 = Adc(t[3], 0, c);
            uint64_t n3 = Adc(t[4], q, c);
            uint64_t n4 = Adc(t[5], 0, c);
            c = 0;
            t[0] = Sbb(n0, lo, c);
            t[1] = Sbb(n1, hi, c);
            t[2] = Sbb(n2, lo, c);
            t[3] = Sbb(n3, hi, c);
            t[4] = Sbb(n4, 0, c);
            t[5] = 0;
        }
        r = U256{{t[0], t[1], t[2], t[3]}};
        ReduceOnce(r, t[4], kP);
    }

    // a^2: the six cross products once, doubled, plus the four squares
    // (10 products instead of 16).
    ZR_SM2_INLINE static void Sqr(U256& r, const U256& a) {
        const uint64_t a0 = a.v[0], a1 = a.v[1], a2 = a.v[2], a3 = a.v[3];
        uint64_t t[8];
        // x y + c + d < 2^128: no product plus two limbs overflows.
        u128 m = static_cast<u128>(a0) * a1;
        t[1] = static_cast<uint64_t>(m);
        m = static_cast<u128>(a0) * a2 + static_cast<uint64_t>(m >> 64);
        t[2] = static_cast<uint64_t>(m);
        m = static_cast<u128>(a0) * a3 + static_cast<uint64_t>(m >> 64);
        t[3] = static_cast<uint64_t>(m);
        t[4] = static_cast<uint64_t>(m >> 64);
        m = static_cast<u128>(a1) * a2 + t[3];
        t[3] = static_cast<uint64_t>(m);
        m = static_cast<u128>(a1) * a3 + t[4] + static_cast<uint64_t>(m >> 64);
        t[4] = static_cast<uint64_t>(m);
        m = static_cast<u128>(a2) * a3 + static_cast<uint64_t>(m >> 64);
        t[5] = static_cast<uint64_t>(m);
        t[6] = static_cast<uint64_t>(m >> 64);
        t[7] = t[6] >> 63;
        for (int i = 6; i > 1; --i) t[i] = (t[i] << 1) | (t[i - 1] >> 63);
        t[1] <<= 1;
        unsigned char c = 0;
        m = static_cast<u128>(a0) * a0;
        t[0] = static_cast<uint64_t>(m);
        t[1] = Adc(t[1], static_cast<uint64_t>(m >> 64), c);
        for (int i = 1; i < 4; ++i) {
            m = static_cast<u128>(a.v[i]) * a.v[i];
            t[2 * i] = Adc(t[2 * i], static_cast<uint64_t>(m), c);
            t[2 * i + 1] = Adc(t[2 * i + 1], static_cast<uint64_t>(m >> 64), c);
        }
        Reduce(r, t);
    }

private:
    // r = t / R mod p for t < p^2 (eight limbs): four steps on the low half
    // alone, each below 2^256 afterwards (t / 2^(64 j) + p < 2^256 for
    // j >= 1), so five limbs hold every step modulo 2^320; then the high half
    // added and p subtracted once.
    ZR_SM2_INLINE static void Reduce(U256& r, const uint64_t* t) {
        uint64_t w[4] = {t[0], t[1], t[2], t[3]};
        for (int i = 0; i < 4; ++i) {
            const uint64_t q = w[0], lo = q << 32, hi = q >> 32;
            unsigned char c = 0;
            const uint64_t n0 = Adc(w[1], q, c);
            const uint64_t n1 = Adc(w[2], 0, c);
            const uint64_t n2 = Adc(w[3], 0, c);
            const uint64_t n3 = q + c;
            c = 0;
            w[0] = Sbb(n0, lo, c);
            w[1] = Sbb(n1, hi, c);
            w[2] = Sbb(n2, lo, c);
            w[3] = Sbb(n3, hi, c);
        }
        unsigned char c = 0;
        for (int i = 0; i < 4; ++i) r.v[i] = Adc(w[i], t[4 + i], c);
        ReduceOnce(r, c, kP);
    }
};

#if defined(__x86_64__) && defined(__GNUC__)
#define ZR_SM2_MULX 1

// clang-format off

// Limbs 1 and 3 of p (limbs 0 and 2 are all ones: immediates in the code).
inline constexpr uint64_t kPLimb1 = 0xFFFFFFFF00000000, kPLimb3 = 0xFFFFFFFEFFFFFFFF;

// How the code names the limbs of its operands. An optimised GCC build gets
// each limb as a memory operand: a value on the stack is then addressed
// relative to RSP, which lets the processor hand a limb just stored on to
// the next operation without the round trip through memory (it renames such
// stack slots); that halves the time of a point doubling against addressing
// through a pointer. clang 14 finds no registers for such lists (nor for
// unused "m" operands of the whole values) once the sanitizers move the
// stack values elsewhere or nothing is optimised, and GCC's register
// allocator takes many minutes over them under AddressSanitizer; there each
// value comes as one pointer register with offsets in the code, and a memory
// clobber says that memory is read. The instructions are the same.
#if defined(__clang__) || defined(__SANITIZE_ADDRESS__)
#define ZR_SM2_POINTER_OPERANDS 1
#define ZR_SM2_LIMB(X, I) #I "*8(%[" #X "])"
#define ZR_SM2_READS(NAME, X) [NAME] "r"((X).v)
#define ZR_SM2_CLOBBERS "cc", "memory"
#else
#define ZR_SM2_LIMB(X, I) "%[" #X #I "]"
#define ZR_SM2_READS(NAME, X)                                                      \
    [NAME##0] "m"((X).v[0]), [NAME##1] "m"((X).v[1]), [NAME##2] "m"((X).v[2]), \
        [NAME##3] "m"((X).v[3])
#define ZR_SM2_CLOBBERS "cc"
#endif

// The two scratch registers of the reduction, M0 and M1. With pointer
// operands they are the operand pointers themselves (in-out operands, spent
// once the product is formed; the squaring's second one is a plain
// scratch), so that the code asks for no more than thirteen registers; with
// memory operands they are two more outputs, and the frame pointer must be
// free (the build compiles this code with -fomit-frame-pointer). Operands:
// MUL_IO(a, b) and SQR_IO(a).
#if defined(ZR_SM2_POINTER_OPERANDS)
#define ZR_SM2_M0 "%[a]"
#define ZR_SM2_M1 "%[b]"
#define ZR_SM2_MUL_IO(A, B)                                                \
    const uint64_t* pa = (A).v;                                            \
    const uint64_t* pb = (B).v;
#define ZR_SM2_MUL_OPERANDS                                                \
    : ZR_SM2_ASM_OUT, [a] "+r"(pa), [b] "+r"(pb) : ZR_SM2_CONSTANTS
#define ZR_SM2_SQR_IO(A)         \
    const uint64_t* pa = (A).v; \
    uint64_t pb;
#define ZR_SM2_SQR_OPERANDS                                                \
    : ZR_SM2_ASM_OUT, [a] "+r"(pa), [b] "=&r"(pb) : ZR_SM2_CONSTANTS
#else
#define ZR_SM2_M0 "%[m0]"
#define ZR_SM2_M1 "%[m1]"
#define ZR_SM2_MUL_IO(A, B) uint64_t m0, m1;
#define ZR_SM2_MUL_OPERANDS                                                          \
    : ZR_SM2_ASM_OUT, [m0] "=&r"(m0), [m1] "=&r"(m1)                                 \
    : ZR_SM2_READS(a, a), ZR_SM2_READS(b, b), ZR_SM2_CONSTANTS
#define ZR_SM2_SQR_IO(A) uint64_t m0, m1;
#define ZR_SM2_SQR_OPERANDS                                                          \
    : ZR_SM2_ASM_OUT, [m0] "=&r"(m0), [m1] "=&r"(m1) : ZR_SM2_READS(a, a), ZR_SM2_CONSTANTS
#endif

// Row i of a product: t[i..i+4] += a b[i], t[i+4] new. MULX leaves the
// flags alone, so the low halves ride the carry flag (ADCX) and the high
// halves the overflow flag (ADOX) side by side.
#define ZR_SM2_ROW(B, T0, T1, T2, T3, T4) \
    "movq " ZR_SM2_LIMB(b, B) ", %%rdx\n\t"          \
    "xorl %k[" T4 "], %k[" T4 "]\n\t"      \
    "mulxq " ZR_SM2_LIMB(a, 0) ", %[lo], %[hi]\n\t"       \
    "adcxq %[lo], %[" T0 "]\n\t"           \
    "adoxq %[hi], %[" T1 "]\n\t"           \
    "mulxq " ZR_SM2_LIMB(a, 1) ", %[lo], %[hi]\n\t"      \
    "adcxq %[lo], %[" T1 "]\n\t"           \
    "adoxq %[hi], %[" T2 "]\n\t"           \
    "mulxq " ZR_SM2_LIMB(a, 2) ", %[lo], %[hi]\n\t"     \
    "adcxq %[lo], %[" T2 "]\n\t"           \
    "adoxq %[hi], %[" T3 "]\n\t"           \
    "mulxq " ZR_SM2_LIMB(a, 3) ", %[lo], %[hi]\n\t"     \
    "adcxq %[lo], %[" T3 "]\n\t"           \
    "adoxq %[hi], %[" T4 "]\n\t"           \
    "adcq $0, %[" T4 "]\n\t"

// One reduction step on the window W0..W3 (the low half, as in
// FieldC::Reduce), with q = W0: (W + q p) / 2^64 = W / 2^64 + q 2^192 - q J
// with J = 2^160 + 2^32 - 1, and q J is the four limbs m0, m1, lo, hi for
// lo:hi = q 2^32 and m0:m1 = q (2^32 - 1) = q 2^32 - q, which do not
// overlap. So q J is subtracted in one borrow chain and the new top limb is
// q itself, in W0's own register. RDX holds 32 for the shifts.
#define ZR_SM2_REDC(W0, W1, W2, W3)          \
    "shlxq %%rdx, %[" W0 "], %[lo]\n\t"       \
    "shrxq %%rdx, %[" W0 "], %[hi]\n\t"       \
    "movq %[lo], " ZR_SM2_M0 "\n\t"           \
    "movq %[hi], " ZR_SM2_M1 "\n\t"           \
    "subq %[" W0 "], " ZR_SM2_M0 "\n\t"       \
    "sbbq $0, " ZR_SM2_M1 "\n\t"              \
    "subq " ZR_SM2_M0 ", %[" W1 "]\n\t"       \
    "sbbq " ZR_SM2_M1 ", %[" W2 "]\n\t"       \
    "sbbq %[lo], %[" W3 "]\n\t"               \
    "sbbq %[hi], %[" W0 "]\n\t"

// t0..t7 / R mod p into lo, hi, t4, t5: four steps, the high half added,
// p subtracted unless that borrows (CMOV, no branch).
#define ZR_SM2_REDUCE                                                        \
    "movl $32, %%edx\n\t"                                                    \
    ZR_SM2_REDC("t0", "t1", "t2", "t3")                                      \
    ZR_SM2_REDC("t1", "t2", "t3", "t0")                                      \
    ZR_SM2_REDC("t2", "t3", "t0", "t1")                                      \
    ZR_SM2_REDC("t3", "t0", "t1", "t2")                                      \
    "xorl %%edx, %%edx\n\t"                                                  \
    "addq %[t4], %[t0]\n\t"                                                  \
    "adcq %[t5], %[t1]\n\t"                                                  \
    "adcq %[t6], %[t2]\n\t"                                                  \
    "adcq %[t7], %[t3]\n\t"                                                  \
    "adcq $0, %%rdx\n\t"                                                     \
    "movq %[t0], %[lo]\n\t"                                                  \
    "movq %[t1], %[hi]\n\t"                                                  \
    "movq %[t2], %[t4]\n\t"                                                  \
    "movq %[t3], %[t5]\n\t"                                                  \
    "subq $-1, %[lo]\n\t"                                                    \
    "sbbq %[p1], %[hi]\n\t"                                                  \
    "sbbq $-1, %[t4]\n\t"                                                    \
    "sbbq %[p3], %[t5]\n\t"                                                  \
    "sbbq $0, %%rdx\n\t"                                                     \
    "cmovcq %[t0], %[lo]\n\t"                                                \
    "cmovcq %[t1], %[hi]\n\t"                                                \
    "cmovcq %[t2], %[t4]\n\t"                                                \
    "cmovcq %[t3], %[t5]\n\t"

#define ZR_SM2_ASM_OUT                                                                  \
    [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4),    \
        [t5] "=&r"(t5), [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi)

#define ZR_SM2_CONSTANTS [p1] "m"(kPLimb1), [p3] "m"(kPLimb3)

// What limits this code (measured on the benchmark machine, an AMD EPYC):
// a multiplication is about 110 integer operations, counting each MULX as
// two, a squaring about 91, and a point doubling, about 940, runs at four a
// cycle, as many as there are integer ALUs; its chain of dependent products
// is less than half as long. Only fewer operations make the point code
// faster: a MULX by 2^32 - 1 in place of the reduction's shifts was slower,
// a halving in assembler gained under 1 %.
struct FieldMulx {
    // r = a + b mod p: the sum less p unless that borrows.
    ZR_SM2_INLINE static void Add(U256& r, const U256& a, const U256& b) {
        uint64_t t0, t1, t2, t3, u0, u1, u2, u3, c;
        __asm__(
            "movq " ZR_SM2_LIMB(a, 0) ", %[t0]\n\t"
            "movq " ZR_SM2_LIMB(a, 1) ", %[t1]\n\t"
            "movq " ZR_SM2_LIMB(a, 2) ", %[t2]\n\t"
            "movq " ZR_SM2_LIMB(a, 3) ", %[t3]\n\t"
            "xorl %k[c], %k[c]\n\t"
            "addq " ZR_SM2_LIMB(b, 0) ", %[t0]\n\t"
            "adcq " ZR_SM2_LIMB(b, 1) ", %[t1]\n\t"
            "adcq " ZR_SM2_LIMB(b, 2) ", %[t2]\n\t"
            "adcq " ZR_SM2_LIMB(b, 3) ", %[t3]\n\t"
            "adcq $0, %[c]\n\t"
            "movq %[t0], %[u0]\n\t"
            "movq %[t1], %[u1]\n\t"
            "movq %[t2], %[u2]\n\t"
            "movq %[t3], %[u3]\n\t"
            "subq $-1, %[u0]\n\t"
            "sbbq %[p1], %[u1]\n\t"
            "sbbq $-1, %[u2]\n\t"
            "sbbq %[p3], %[u3]\n\t"
            "sbbq $0, %[c]\n\t"
            "cmovcq %[t0], %[u0]\n\t"
            "cmovcq %[t1], %[u1]\n\t"
            "cmovcq %[t2], %[u2]\n\t"
            "cmovcq %[t3], %[u3]\n\t"
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [u0] "=&r"(u0),
              [u1] "=&r"(u1), [u2] "=&r"(u2), [u3] "=&r"(u3), [c] "=&r"(c)
            : ZR_SM2_READS(a, a), ZR_SM2_READS(b, b), ZR_SM2_CONSTANTS
            : ZR_SM2_CLOBBERS);
        r = U256{{u0, u1, u2, u3}};
    }

    // r = a - b mod p: the difference, plus p when it borrowed.
    ZR_SM2_INLINE static void Sub(U256& r, const U256& a, const U256& b) {
        uint64_t t0, t1, t2, t3, m, u1, u3;
        __asm__(
            "xorl %k[m], %k[m]\n\t"
            "movq " ZR_SM2_LIMB(a, 0) ", %[t0]\n\t"
            "movq " ZR_SM2_LIMB(a, 1) ", %[t1]\n\t"
            "movq " ZR_SM2_LIMB(a, 2) ", %[t2]\n\t"
            "movq " ZR_SM2_LIMB(a, 3) ", %[t3]\n\t"
            "subq " ZR_SM2_LIMB(b, 0) ", %[t0]\n\t"
            "sbbq " ZR_SM2_LIMB(b, 1) ", %[t1]\n\t"
            "sbbq " ZR_SM2_LIMB(b, 2) ", %[t2]\n\t"
            "sbbq " ZR_SM2_LIMB(b, 3) ", %[t3]\n\t"
            "sbbq %[m], %[m]\n\t"
            "movq %[m], %[u1]\n\t"
            "andq %[p1], %[u1]\n\t"
            "movq %[m], %[u3]\n\t"
            "andq %[p3], %[u3]\n\t"
            "addq %[m], %[t0]\n\t"
            "adcq %[u1], %[t1]\n\t"
            "adcq %[m], %[t2]\n\t"
            "adcq %[u3], %[t3]\n\t"
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [m] "=&r"(m),
              [u1] "=&r"(u1), [u3] "=&r"(u3)
            : ZR_SM2_READS(a, a), ZR_SM2_READS(b, b), ZR_SM2_CONSTANTS
            : ZR_SM2_CLOBBERS);
        r = U256{{t0, t1, t2, t3}};
    }

    ZR_SM2_INLINE static void Mul(U256& r, const U256& a, const U256& b) {
        uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
        ZR_SM2_MUL_IO(a, b)
        __asm__(
            "movq " ZR_SM2_LIMB(b, 0) ", %%rdx\n\t"
            "mulxq " ZR_SM2_LIMB(a, 0) ", %[t0], %[t1]\n\t"
            "mulxq " ZR_SM2_LIMB(a, 1) ", %[lo], %[t2]\n\t"
            "addq %[lo], %[t1]\n\t"
            "mulxq " ZR_SM2_LIMB(a, 2) ", %[lo], %[t3]\n\t"
            "adcq %[lo], %[t2]\n\t"
            "mulxq " ZR_SM2_LIMB(a, 3) ", %[lo], %[t4]\n\t"
            "adcq %[lo], %[t3]\n\t"
            "adcq $0, %[t4]\n\t"  //
            ZR_SM2_ROW(1, "t1", "t2", "t3", "t4", "t5")  //
            ZR_SM2_ROW(2, "t2", "t3", "t4", "t5", "t6")  //
            ZR_SM2_ROW(3, "t3", "t4", "t5", "t6", "t7")  //
            ZR_SM2_REDUCE
            ZR_SM2_MUL_OPERANDS
            : ZR_SM2_CLOBBERS, "rdx");
        r = U256{{lo, hi, t4, t5}};
    }

    // The six cross products, doubled (carry chain) while the four squares
    // are added (overflow chain).
    ZR_SM2_INLINE static void Sqr(U256& r, const U256& a) {
        uint64_t t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
        ZR_SM2_SQR_IO(a)
        __asm__(
            "movq " ZR_SM2_LIMB(a, 0) ", %%rdx\n\t"
            "mulxq " ZR_SM2_LIMB(a, 1) ", %[t1], %[t2]\n\t"
            "mulxq " ZR_SM2_LIMB(a, 2) ", %[lo], %[t3]\n\t"
            "addq %[lo], %[t2]\n\t"
            "mulxq " ZR_SM2_LIMB(a, 3) ", %[lo], %[t4]\n\t"
            "adcq %[lo], %[t3]\n\t"
            "adcq $0, %[t4]\n\t"
            "movq " ZR_SM2_LIMB(a, 1) ", %%rdx\n\t"
            "xorl %k[t5], %k[t5]\n\t"
            "mulxq " ZR_SM2_LIMB(a, 2) ", %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t3]\n\t"
            "adoxq %[hi], %[t4]\n\t"
            "mulxq " ZR_SM2_LIMB(a, 3) ", %[lo], %[hi]\n\t"
            "adcxq %[lo], %[t4]\n\t"
            "adoxq %[hi], %[t5]\n\t"
            "adcq $0, %[t5]\n\t"
            "movq " ZR_SM2_LIMB(a, 2) ", %%rdx\n\t"
            "mulxq " ZR_SM2_LIMB(a, 3) ", %[lo], %[t6]\n\t"
            "addq %[lo], %[t5]\n\t"
            "adcq $0, %[t6]\n\t"
            "movq " ZR_SM2_LIMB(a, 0) ", %%rdx\n\t"
            "mulxq %%rdx, %[t0], %[hi]\n\t"
            "xorl %k[t7], %k[t7]\n\t"
            "adcxq %[t1], %[t1]\n\t"
            "adoxq %[hi], %[t1]\n\t"
            "movq " ZR_SM2_LIMB(a, 1) ", %%rdx\n\t"
            "mulxq %%rdx, %[lo], %[hi]\n\t"
            "adcxq %[t2], %[t2]\n\t"
            "adoxq %[lo], %[t2]\n\t"
            "adcxq %[t3], %[t3]\n\t"
            "adoxq %[hi], %[t3]\n\t"
            "movq " ZR_SM2_LIMB(a, 2) ", %%rdx\n\t"
            "mulxq %%rdx, %[lo], %[hi]\n\t"
            "adcxq %[t4], %[t4]\n\t"
            "adoxq %[lo], %[t4]\n\t"
            "adcxq %[t5], %[t5]\n\t"
            "adoxq %[hi], %[t5]\n\t"
            "movq " ZR_SM2_LIMB(a, 3) ", %%rdx\n\t"
            "mulxq %%rdx, %[lo], %[hi]\n\t"
            "adcxq %[t6], %[t6]\n\t"
            "adoxq %[lo], %[t6]\n\t"
            "adcxq %[t7], %[t7]\n\t"
            "adoxq %[hi], %[t7]\n\t"  //
            ZR_SM2_REDUCE
            ZR_SM2_SQR_OPERANDS
            : ZR_SM2_CLOBBERS, "rdx");
        r = U256{{lo, hi, t4, t5}};
    }
};

#undef ZR_SM2_LIMB
#undef ZR_SM2_POINTER_OPERANDS
#undef ZR_SM2_READS
#undef ZR_SM2_CLOBBERS
#undef ZR_SM2_ROW
#undef ZR_SM2_REDC
#undef ZR_SM2_REDUCE
#undef ZR_SM2_ASM_OUT
#undef ZR_SM2_CONSTANTS
#undef ZR_SM2_M0
#undef ZR_SM2_M1
#undef ZR_SM2_MUL_IO
#undef ZR_SM2_MUL_OPERANDS
#undef ZR_SM2_SQR_IO
#undef ZR_SM2_SQR_OPERANDS
// clang-format on
#endif  // ZR_SM2_MULX

// Whether the point code runs on FieldMulx: the processor has BMI2 and ADX
// (valgrind's emulated processor reports no ADX) and no test has turned the
// path off.
bool UseMulx();

// The same on the path UseMulx picks, for tests and code outside the loops.
void MulP(U256& r, const U256& a, const U256& b);
void SqrP(U256& r, const U256& a);

ZR_SM2_INLINE void Sqr(U256& r, const U256& a, const Modulus& M) {
    Mul(r, a, a, M);
}

ZR_SM2_INLINE void ToMont(U256& r, const U256& a, const Modulus& M) {
    Mul(r, a, M.rr, M);
}

ZR_SM2_INLINE void FromMont(U256& r, const U256& a, const Modulus& M) {
    const U256 one{{1, 0, 0, 0}};
    Mul(r, a, one, M);
}

// 32 bytes big-endian <-> limbs.
ZR_SM2_INLINE void Load(U256& r, const uint8_t* in) {
    for (int i = 0; i < 4; ++i) {
        uint64_t w = 0;
        for (int j = 0; j < 8; ++j) w = (w << 8) | in[(3 - i) * 8 + j];
        r.v[i] = w;
    }
}

ZR_SM2_INLINE void Store(const U256& a, uint8_t* out) {
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 8; ++j)
            out[(3 - i) * 8 + j] = static_cast<uint8_t>(a.v[i] >> (56 - 8 * j));
    }
}

// r = a^-1 (Montgomery form in and out; 0 gives 0), in constant time by
// divsteps (Sm2Field.cpp), then one multiplication to restore the form.
// InvPWith<FieldC> and InvPWith<FieldMulx> are compiled; InvP takes the path
// UseMulx picks.
template <class Fp>
void InvPWith(U256& r, const U256& a);
void InvP(U256& r, const U256& a);
// The same modulo n.
void InvN(U256& r, const U256& a);

}  // namespace zr::sm2p
