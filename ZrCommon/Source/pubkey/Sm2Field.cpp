#include "pubkey/Sm2Field.h"

#include <openssl/crypto.h>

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
    Modulus M{m, NegInverse(m.v[0]), {}, {}, {}};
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
    for (int i = 0; i < 256; ++i) r = DoubleMod(r, m);
    M.rrr = r;
    return M;
}

}  // namespace

constexpr Modulus kPValue = MakeModulus(
    U256{{0xFFFFFFFFFFFFFFFF, 0xFFFFFFFF00000000, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF}});
constexpr Modulus kNValue = MakeModulus(
    U256{{0x53BBF40939D54123, 0x7203DF6B21C6052B, 0xFFFFFFFFFFFFFFFF, 0xFFFFFFFEFFFFFFFF}});
static_assert(kPValue.m0inv == 1, "p = -1 mod 2^64");

const Modulus kP = kPValue;
const Modulus kN = kNValue;

// ---- inversion by divsteps ------------------------------------------------
//
// a^-1 mod m by the constant-time greatest-common-divisor algorithm of
// Bernstein and Yang in its "half delta" form: 590 divsteps, in ten batches
// of 59 worked out on the low 62 bits of f and g alone, each batch applied
// to the full values as one 2x2 matrix (scaled by 2^62). Numbers are five
// signed 62-bit limbs, least significant first, the lower four in
// [0, 2^62). Every step is the same sequence of instructions whatever the
// values: masks instead of branches. f and g start as m and a; d and e keep
// f = d a and g = e a (mod m); at the end g = 0, f = +-1 and a^-1 = +-d.

namespace {

constexpr uint64_t kMask62 = UINT64_MAX >> 2;

struct Signed62 {
    int64_t v[5];
};

// The 2x2 matrix of a batch: 2^62 (f', g') = (u f + v g, q f + r g).
struct Divsteps {
    int64_t u, v, q, r;
};

struct Inverter {
    Signed62 m;
    uint64_t mInv62;  // m^-1 mod 2^62
};

constexpr Signed62 ToSigned62(const U256& a) {
    return Signed62{{static_cast<int64_t>(a.v[0] & kMask62),
                     static_cast<int64_t>(((a.v[0] >> 62) | (a.v[1] << 2)) & kMask62),
                     static_cast<int64_t>(((a.v[1] >> 60) | (a.v[2] << 4)) & kMask62),
                     static_cast<int64_t>(((a.v[2] >> 58) | (a.v[3] << 6)) & kMask62),
                     static_cast<int64_t>(a.v[3] >> 56)}};
}

// a in [0, 2^256).
U256 FromSigned62(const Signed62& a) {
    const uint64_t v0 = static_cast<uint64_t>(a.v[0]), v1 = static_cast<uint64_t>(a.v[1]),
                   v2 = static_cast<uint64_t>(a.v[2]), v3 = static_cast<uint64_t>(a.v[3]),
                   v4 = static_cast<uint64_t>(a.v[4]);
    return U256{
        {v0 | (v1 << 62), (v1 >> 2) | (v2 << 60), (v2 >> 4) | (v3 << 58), (v3 >> 6) | (v4 << 56)}};
}

constexpr Inverter MakeInverter(const Modulus& M) {
    // -m0inv is m^-1 mod 2^64.
    return Inverter{ToSigned62(M.m), (0 - M.m0inv) & kMask62};
}

constexpr Inverter kInvP = MakeInverter(kPValue);
constexpr Inverter kInvN = MakeInverter(kNValue);
static_assert(kInvP.mInv62 == kMask62, "p = -1 mod 2^62");

// 59 divsteps on the low bits of f (odd) and g; zeta is -(delta + 1/2).
// Returns the new zeta and the matrix, scaled so that it takes 2^62 (it
// starts at 8 times the identity and doubles one row per step).
int64_t Divsteps59(int64_t zeta, uint64_t f, uint64_t g, Divsteps& t) {
    uint64_t u = 8, v = 0, q = 0, r = 8;
    for (int i = 3; i < 62; ++i) {
        // c1: zeta < 0 (all ones or zero); c2: g odd.
        const uint64_t c1 = Opaque(static_cast<uint64_t>(zeta >> 63));
        const uint64_t c2 = Opaque(0 - (g & 1));
        // With g odd, add f (or -f when zeta < 0) to g, and the f row to the
        // g row alike.
        const uint64_t x = (f ^ c1) - c1, y = (u ^ c1) - c1, z = (v ^ c1) - c1;
        g += x & c2;
        q += y & c2;
        r += z & c2;
        // Both: swap, by adding the new g (g - f) to f; zeta becomes
        // -zeta - 2, else zeta - 1.
        const uint64_t both = c1 & c2;
        zeta = (zeta ^ static_cast<int64_t>(both)) - 1;
        f += g & both;
        u += q & both;
        v += r & both;
        g >>= 1;
        u <<= 1;
        v <<= 1;
    }
    t = Divsteps{static_cast<int64_t>(u), static_cast<int64_t>(v), static_cast<int64_t>(q),
                 static_cast<int64_t>(r)};
    return zeta;
}

using i128 = __int128;

// (f, g) = t (f, g) / 2^62: exact, the low 62 bits cancel.
void UpdateFg(Signed62& f, Signed62& g, const Divsteps& t) {
    i128 cf = static_cast<i128>(t.u) * f.v[0] + static_cast<i128>(t.v) * g.v[0];
    i128 cg = static_cast<i128>(t.q) * f.v[0] + static_cast<i128>(t.r) * g.v[0];
    cf >>= 62;
    cg >>= 62;
    for (int i = 1; i < 5; ++i) {
        cf += static_cast<i128>(t.u) * f.v[i] + static_cast<i128>(t.v) * g.v[i];
        cg += static_cast<i128>(t.q) * f.v[i] + static_cast<i128>(t.r) * g.v[i];
        f.v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(cf) & kMask62);
        g.v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(cg) & kMask62);
        cf >>= 62;
        cg >>= 62;
    }
    f.v[4] = static_cast<int64_t>(cf);
    g.v[4] = static_cast<int64_t>(cg);
}

// (d, e) = t (d, e) / 2^62 mod m, both kept in (-2m, m): m times md and me
// is added so that the low 62 bits vanish, with u and q (v and r) added to
// md and me beforehand where d (e) is negative.
void UpdateDe(Signed62& d, Signed62& e, const Divsteps& t, const Inverter& inv) {
    const int64_t sd = d.v[4] >> 63, se = e.v[4] >> 63;
    int64_t md = (t.u & sd) + (t.v & se);
    int64_t me = (t.q & sd) + (t.r & se);
    i128 cd = static_cast<i128>(t.u) * d.v[0] + static_cast<i128>(t.v) * e.v[0];
    i128 ce = static_cast<i128>(t.q) * d.v[0] + static_cast<i128>(t.r) * e.v[0];
    md -= static_cast<int64_t>(
        (inv.mInv62 * static_cast<uint64_t>(cd) + static_cast<uint64_t>(md)) & kMask62);
    me -= static_cast<int64_t>(
        (inv.mInv62 * static_cast<uint64_t>(ce) + static_cast<uint64_t>(me)) & kMask62);
    cd += static_cast<i128>(inv.m.v[0]) * md;
    ce += static_cast<i128>(inv.m.v[0]) * me;
    cd >>= 62;
    ce >>= 62;
    for (int i = 1; i < 5; ++i) {
        cd += static_cast<i128>(t.u) * d.v[i] + static_cast<i128>(t.v) * e.v[i] +
              static_cast<i128>(inv.m.v[i]) * md;
        ce += static_cast<i128>(t.q) * d.v[i] + static_cast<i128>(t.r) * e.v[i] +
              static_cast<i128>(inv.m.v[i]) * me;
        d.v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(cd) & kMask62);
        e.v[i - 1] = static_cast<int64_t>(static_cast<uint64_t>(ce) & kMask62);
        cd >>= 62;
        ce >>= 62;
    }
    d.v[4] = static_cast<int64_t>(cd);
    e.v[4] = static_cast<int64_t>(ce);
}

// Brings the limbs of a back to [0, 2^62) but the top one.
void Carry62(Signed62& a) {
    for (int i = 0; i < 4; ++i) {
        a.v[i + 1] += a.v[i] >> 62;
        a.v[i] &= static_cast<int64_t>(kMask62);
    }
}

// a in (-2m, m), negated when sign < 0, into [0, m).
void Normalize(Signed62& a, int64_t sign, const Inverter& inv) {
    int64_t add = a.v[4] >> 63;
    for (int i = 0; i < 5; ++i) a.v[i] += inv.m.v[i] & add;
    const int64_t neg = sign >> 63;
    for (int i = 0; i < 5; ++i) a.v[i] = (a.v[i] ^ neg) - neg;
    Carry62(a);
    add = a.v[4] >> 63;
    for (int i = 0; i < 5; ++i) a.v[i] += inv.m.v[i] & add;
    Carry62(a);
}

// a^-1 mod m for a < m (0 gives 0).
U256 Invert(const U256& a, const Inverter& inv) {
    Signed62 d{}, e{{1, 0, 0, 0, 0}}, f = inv.m, g = ToSigned62(a);
    int64_t zeta = -1;
    Divsteps t;
    for (int i = 0; i < 10; ++i) {  // 590 divsteps: enough for 256-bit moduli
        zeta = Divsteps59(zeta, static_cast<uint64_t>(f.v[0]), static_cast<uint64_t>(g.v[0]), t);
        UpdateDe(d, e, t, inv);
        UpdateFg(f, g, t);
    }
    Normalize(d, f.v[4], inv);
    const U256 r = FromSigned62(d);
    OPENSSL_cleanse(&d, sizeof d);
    OPENSSL_cleanse(&e, sizeof e);
    OPENSSL_cleanse(&f, sizeof f);
    OPENSSL_cleanse(&g, sizeof g);
    return r;
}

}  // namespace

// a R -> (a R)^-1 = a^-1 R^-1, then times R^3 / R: a^-1 R.
template <class Fp>
void InvPWith(U256& r, const U256& a) {
    U256 t = Invert(a, kInvP);
    Fp::Mul(r, t, kP.rrr);
    OPENSSL_cleanse(&t, sizeof t);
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
    U256 t = Invert(a, kInvN);
    Mul(r, t, kN.rrr, kN);
    OPENSSL_cleanse(&t, sizeof t);
}

}  // namespace zr::sm2p
