// The field and point arithmetic specialised for the recommended SM2 curve,
// on every code path the processor has, against OpenSSL's BN and EC code as
// the oracle. Built into pubkey_test and, in sanitizer builds, once more
// without the sanitizers (sm2_arith_plain_test): the field code names its
// operands differently there, and this runs the form optimised builds use.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>

#include <functional>
#include <string>
#include <vector>

#include "Sm2TestRounds.h"
#include "base/OsslPtr.h"
#include "core/ZrCpu.h"
#include "pubkey/Sm2Field.h"
#include "pubkey/Sm2Point.h"
#include "tests/support/TestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
using zr::test::Hex;
namespace p = zr::sm2p;

// Every caller here passes its result on as a loop bound: the second test adds Rounds() / 20
// random values to its inversion list.
int Rounds() {
    return zr::test::Sm2Rounds();
}

Bytes Random(size_t n) {
    return zr::test::RandomBytes(n);
}

// BN_bin2bn reads the octets as a big-endian number of any length, so the 32-octet buffers here
// map to values up to 2^256 - 1.
zr::BnPtr ToBn(const Bytes& b) {
    return zr::BnPtr(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

// Left-pads with zero octets to exactly 32. The EXPECT fails if the value needs more than 32
// octets, because BN_bn2binpad does not return 32 then.
Bytes FromBn(const BIGNUM* v) {
    Bytes b(32);
    EXPECT_EQ(BN_bn2binpad(v, b.data(), 32), 32);
    return b;
}

Bytes Store(const p::U256& v) {
    Bytes b(32);
    p::Store(v, b.data());
    return b;
}

p::U256 Load(const Bytes& b) {
    p::U256 v;
    p::Load(v, b.data());
    return v;
}

// Runs body on the portable code, then with the table lookups in AVX2, then
// also on the MULX field code, as far as the processor has these.
void ForEachFieldPath(const std::function<void()>& body) {
    // These are the features actually detected. The loop narrows them per path but never turns on
    // one the processor lacks.
    const zr::CpuFeatures& has = zr::testing::CpuDetected();
    const struct {
        const char* name;
        bool mulx, avx2;
    } paths[] = {{"portable", false, false},
                 {"AVX2 lookups", false, true},
                 {"MULX, ADCX, ADOX, AVX2 lookups", true, true}};
    for (const auto& path : paths) {
#if !defined(ZR_SM2_MULX)
        // Without ZR_SM2_MULX the MULX field code is not compiled in, so its path is skipped even
        // on a processor that has the instructions.
        if (path.mulx) continue;  // not built for this processor
#endif
        // The MULX path needs only MULX: its AVX2 check is waived by !path.mulx. The AVX2-lookup
        // path needs AVX2, and the portable path always runs.
        if ((path.mulx && !has.mulx) || (path.avx2 && !has.avx2 && !path.mulx)) continue;
        SCOPED_TRACE(path.name);
        zr::CpuFeatures allowed;
        allowed.mulx = path.mulx;
        allowed.avx2 = path.avx2;
        zr::testing::LimitCpuFeatures(&allowed);
        EXPECT_EQ(p::UseMulx(), path.mulx);
        body();
    }
    // Clears the limit with nullptr once every path has run, so the limit of the last path is not
    // left in place after this helper.
    zr::testing::LimitCpuFeatures(nullptr);
}

// Big-endian hex of the two moduli the field code serves, p for coordinates and n for scalars.
// Both begin FFFFFFFE, so m + 1 and m + 2 still fit in 256 bits.
const std::string kP = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
const std::string kN = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

// 0, 1, m - 1, m, m + 1, 2^256 - 1 and values whose sums, differences and
// products carry through every limb.
std::vector<Bytes> EdgeValues(const std::string& modulus) {
    zr::BnPtr m = ToBn(Hex(modulus));
    std::vector<Bytes> out;
    // The order -1, 0, 1, -2 yields m - 1, m, m + 1, m - 2. Negative deltas go through BN_sub_word
    // because the word type is unsigned.
    for (int delta : {-1, 0, 1, -2}) {
        zr::BnPtr v(BN_dup(m.get()));
        if (delta < 0) BN_sub_word(v.get(), static_cast<BN_ULONG>(-delta));
        if (delta > 0) BN_add_word(v.get(), static_cast<BN_ULONG>(delta));
        out.push_back(FromBn(v.get()));
    }
    for (const char* h : {"0000000000000000000000000000000000000000000000000000000000000000",
                          "0000000000000000000000000000000000000000000000000000000000000001",
                          "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                          "000000000000000000000000000000000000000000000000FFFFFFFFFFFFFFFF",
                          "00000000000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                          "0000000000000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
                          "0000000000000001000000000000000100000000000000010000000000000001",
                          "8000000000000000800000000000000080000000000000008000000000000000",
                          "FFFFFFFF00000000FFFFFFFF00000000FFFFFFFF00000000FFFFFFFF00000000"}) {
        out.push_back(Hex(h));
    }
    // With 4 neighbours of m, 9 fixed patterns and 24 random values, each modulus has 37 values,
    // so the pair loop below runs 37 × 37 times per path.
    for (int i = 0; i < 24; ++i) out.push_back(Random(32));
    return out;
}

// The two moduli with their inverses, for the tables below.
struct ModulusCase {
    const char* name;
    const std::string& modulus;
    const p::Modulus& m;
    // Takes a Montgomery-form input and gives a Montgomery-form result. The tests wrap it in
    // ToMont and FromMont and compare with the plain inverse.
    void (*inv)(p::U256&, const p::U256&);
};
const ModulusCase kModulusCases[] = {{"p", kP, p::kP, p::InvP}, {"n", kN, p::kN, p::InvN}};

// Every operation on both field paths.
TEST(Sm2Field, OperationsAgreeWithBn) {
    ForEachFieldPath([] {
        zr::BnCtxPtr ctx(BN_CTX_new());
        for (const ModulusCase& c : kModulusCases) {
            SCOPED_TRACE(c.name);
            zr::BnPtr m = ToBn(Hex(c.modulus)), rInv(BN_new());
            // R^-1 mod m, R = 2^256
            zr::BnPtr bigR(BN_new());
            // rInv = 2^-256 mod m. It turns a plain product a·b into a·b·R^-1, which is what
            // Montgomery multiplication gives when fed values that are not in Montgomery form.
            BN_set_bit(bigR.get(), 256);
            ASSERT_NE(BN_mod_inverse(rInv.get(), bigR.get(), m.get(), ctx.get()), nullptr);
            // Checks that the limbs of the modulus in c.m really encode the hex constant, so every
            // BN oracle below uses the same m.
            EXPECT_EQ(Store(c.m.m), Hex(c.modulus));
            const std::vector<Bytes> values = EdgeValues(c.modulus);
            for (const Bytes& a : values) {
                zr::BnPtr ab = ToBn(a), ar(BN_new()), want(BN_new());
                // Inputs at or above m are reduced once (every 256-bit value is below 2m).
                BN_nnmod(ar.get(), ab.get(), m.get(), ctx.get());
                p::U256 x = Load(a);
                // One conditional subtraction. For example a = m + 1 gives 1, and a = 2^256 - 1
                // gives 2^256 - 1 - m, which matches BN_nnmod.
                p::ReduceOnce(x, 0, c.m);
                ASSERT_EQ(Store(x), FromBn(ar.get())) << zr::test::ToHex(a);
                // LessThan gives a nonzero value for a < m. It is tested on the unreduced input,
                // so the m, m + 1 and 2^256 - 1 rows must come out false.
                EXPECT_EQ(p::LessThan(Load(a), c.m.m) != 0, BN_cmp(ab.get(), m.get()) < 0);
                p::U256 xm, t, r;
                p::ToMont(xm, x, c.m);
                c.inv(t, xm);
                p::FromMont(r, t, c.m);
                // Zero and m both reduce to 0, which has no inverse. The inverse routines must
                // then give 0, not fail.
                if (BN_is_zero(ar.get())) {
                    EXPECT_EQ(Store(r), Bytes(32, 0));
                } else {
                    ASSERT_NE(BN_mod_inverse(want.get(), ar.get(), m.get(), ctx.get()), nullptr);
                    EXPECT_EQ(Store(r), FromBn(want.get())) << "inverse " << zr::test::ToHex(a);
                }
                // SqrP, HalfP and MulP exist only for p, so this block runs only on the first row
                // of kModulusCases.
                if (&c.m == &p::kP) {
                    // Fed a plain x, SqrP gives x^2·R^-1. This checks the Montgomery reduction
                    // directly, without ToMont hiding it.
                    p::SqrP(r, x);
                    BN_mod_mul(want.get(), ar.get(), ar.get(), m.get(), ctx.get());
                    BN_mod_mul(want.get(), want.get(), rInv.get(), m.get(), ctx.get());
                    ASSERT_EQ(Store(r), FromBn(want.get())) << "SqrP / R " << zr::test::ToHex(a);
                    p::SqrP(t, xm);
                    p::FromMont(r, t, c.m);
                    BN_mod_mul(want.get(), ar.get(), ar.get(), m.get(), ctx.get());
                    ASSERT_EQ(Store(r), FromBn(want.get())) << "SqrP " << zr::test::ToHex(a);
                    // Rather than computing a half, this checks 2r ≡ x mod p and r < p. For x = 1
                    // the only such r is (p + 1) / 2.
                    p::HalfP(r, x);
                    BN_mod_add(want.get(), ToBn(Store(r)).get(), ToBn(Store(r)).get(), m.get(),
                               ctx.get());
                    ASSERT_EQ(FromBn(want.get()), FromBn(ar.get()))
                        << "HalfP " << zr::test::ToHex(a);
                    EXPECT_TRUE(p::LessThan(r, p::kP.m)) << "HalfP " << zr::test::ToHex(a);
                }
                p::Neg(r, x, c.m);
                // want = (m - ar) mod m, so the negation of 0 (and of m, which reduces to 0) must
                // be 0, not m.
                BN_mod_sub(want.get(), m.get(), ar.get(), m.get(), ctx.get());
                EXPECT_EQ(Store(r), FromBn(want.get())) << "neg " << zr::test::ToHex(a);
                for (const Bytes& b : values) {
                    zr::BnPtr br(ToBn(b));
                    // b is reduced in place the same way as a, so both operands of every pair are
                    // below m before Add, Sub and Mul.
                    BN_nnmod(br.get(), br.get(), m.get(), ctx.get());
                    p::U256 y = Load(b), ym;
                    p::ReduceOnce(y, 0, c.m);
                    p::ToMont(ym, y, c.m);
                    const std::string msg = zr::test::ToHex(a) + " " + zr::test::ToHex(b);
                    p::Add(r, x, y, c.m);
                    BN_mod_add(want.get(), ar.get(), br.get(), m.get(), ctx.get());
                    ASSERT_EQ(Store(r), FromBn(want.get())) << "add " << msg;
#if defined(ZR_SM2_MULX)
                    if (&c.m == &p::kP) {  // plain x86-64 code, no MULX or ADX
                        // Runs the MULX build's own addition and subtraction directly, whichever
                        // path ForEachFieldPath has selected. Both must match the result of the
                        // dispatched Add and Sub.
                        p::FieldMulx::Add(r, x, y);
                        ASSERT_EQ(Store(r), FromBn(want.get())) << "FieldMulx::Add " << msg;
                    }
#endif
                    p::Sub(r, x, y, c.m);
                    BN_mod_sub(want.get(), ar.get(), br.get(), m.get(), ctx.get());
                    ASSERT_EQ(Store(r), FromBn(want.get())) << "sub " << msg;
#if defined(ZR_SM2_MULX)
                    if (&c.m == &p::kP) {
                        p::FieldMulx::Sub(r, x, y);
                        ASSERT_EQ(Store(r), FromBn(want.get())) << "FieldMulx::Sub " << msg;
                    }
#endif
                    // xm·ym·R^-1 = (xy)·R, so FromMont yields xy mod m. This is compared with
                    // BN_mod_mul of the reduced values.
                    p::Mul(t, xm, ym, c.m);
                    p::FromMont(r, t, c.m);
                    BN_mod_mul(want.get(), ar.get(), br.get(), m.get(), ctx.get());
                    ASSERT_EQ(Store(r), FromBn(want.get())) << "mul " << msg;
                    if (&c.m == &p::kP) {  // the form of p replaces the products by q
                        p::MulP(t, xm, ym);
                        p::FromMont(r, t, c.m);
                        ASSERT_EQ(Store(r), FromBn(want.get())) << "MulP " << msg;
                        // the edge values themselves as operands: x y / R
                        p::MulP(r, x, y);
                        BN_mod_mul(want.get(), want.get(), rInv.get(), m.get(), ctx.get());
                        ASSERT_EQ(Store(r), FromBn(want.get())) << "MulP / R " << msg;
                    }
                }
            }
        }
    });
}

// The inverses modulo p and n, which run a fixed number of divsteps, on
// many values: small ones, powers of two, m minus small ones, long runs of
// ones and zeros, and random ones (the step counts differ most between
// these), against BN_mod_inverse.
TEST(Sm2Field, InversesAgreeWithBnOnManyValues) {
    ForEachFieldPath([] {
        zr::BnCtxPtr ctx(BN_CTX_new());
        for (const ModulusCase& c : kModulusCases) {
            SCOPED_TRACE(c.name);
            zr::BnPtr m = ToBn(Hex(c.modulus)), v(BN_new()), want(BN_new());
            std::vector<Bytes> values;
            // k and m - k for k = 1 to 40, 80 values in all. The inversion's steps differ most at
            // the ends of the range.
            for (int k = 1; k <= 40; ++k) {
                BN_set_word(v.get(), static_cast<BN_ULONG>(k));
                values.push_back(FromBn(v.get()));
                BN_sub(v.get(), m.get(), v.get());
                values.push_back(FromBn(v.get()));
            }
            for (int k = 0; k < 256; ++k) {
                BN_zero(v.get());
                BN_set_bit(v.get(), k);
                // 2^k is already below m for every k < 256, since both moduli exceed 2^255. The
                // reduction only keeps the value canonical.
                BN_mod(v.get(), v.get(), m.get(), ctx.get());
                values.push_back(FromBn(v.get()));
                // For k = 0 this gives 0, which the loop below skips because zero has no inverse.
                BN_sub_word(v.get(), 1);  // k ones
                values.push_back(FromBn(v.get()));
            }
            for (int i = 0; i < Rounds() / 20; ++i) values.push_back(Random(32));
            for (const Bytes& x : values) {
                BN_bin2bn(x.data(), 32, v.get());
                // The random 32-octet values may lie at or above m, so they are reduced before
                // BN's inverse and the field code see them.
                BN_mod(v.get(), v.get(), m.get(), ctx.get());
                if (BN_is_zero(v.get())) continue;
                ASSERT_NE(BN_mod_inverse(want.get(), v.get(), m.get(), ctx.get()), nullptr);
                p::U256 xm, t, r;
                // Loads the reduced value, not x, so ToMont is given an operand below m.
                p::ToMont(xm, Load(FromBn(v.get())), c.m);
                c.inv(t, xm);
                p::FromMont(r, t, c.m);
                ASSERT_EQ(Store(r), FromBn(want.get())) << zr::test::ToHex(FromBn(v.get()));
            }
        }
    });
}

// OpenSSL's [s]G + [t]P on the recommended curve (null scalars left out).
Bytes OpenSslMul(const Bytes* s, const Bytes* t, const Bytes& px, const Bytes& py) {
    // Builds a fresh group and context on each call. The cost is accepted for the sake of an
    // independent oracle.
    zr::EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
    zr::BnCtxPtr ctx(BN_CTX_new());
    zr::EcPointPtr pt(EC_POINT_new(group.get())), out(EC_POINT_new(group.get()));
    zr::BnPtr x = ToBn(px), y = ToBn(py);
    EXPECT_EQ(EC_POINT_set_affine_coordinates(group.get(), pt.get(), x.get(), y.get(), ctx.get()),
              1);
    // A null BnPtr passes NULL to EC_POINT_mul, which drops that term. The point argument is also
    // nulled when t is absent.
    zr::BnPtr sb = s ? ToBn(*s) : nullptr, tb = t ? ToBn(*t) : nullptr;
    EXPECT_EQ(
        EC_POINT_mul(group.get(), out.get(), sb.get(), t ? pt.get() : nullptr, tb.get(), ctx.get()),
        1);
    // An empty result stands for the point at infinity. The callers expect the zr functions to
    // return false in exactly that case.
    if (EC_POINT_is_at_infinity(group.get(), out.get())) return {};
    EXPECT_EQ(EC_POINT_get_affine_coordinates(group.get(), out.get(), x.get(), y.get(), ctx.get()),
              1);
    Bytes r = FromBn(x.get()), ry = FromBn(y.get());
    // Returns x || y as 64 big-endian octets, the layout the zr outputs are compared against.
    r.insert(r.end(), ry.begin(), ry.end());
    return r;
}

TEST(Sm2Point, MultiplicationAgreesWithOpenSsl) {
    ForEachFieldPath([] {
        const Bytes gx = Hex("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7");
        const Bytes gy = Hex("BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");
        zr::BnPtr n = ToBn(Hex(kN));
        // Adds 64 before subtracting 64 - delta so that only unsigned word operations are needed.
        // For example delta = -6 gives n + 64 - 70 = n - 6, and delta = 1 gives n + 64 - 63 = n +
        // 1.
        auto nPlus = [&](int delta) {
            zr::BnPtr v(BN_dup(n.get()));
            BN_add_word(v.get(), 64);
            BN_sub_word(v.get(), static_cast<BN_ULONG>(64 - delta));
            return FromBn(v.get());
        };
        // n - 6 meets a = b in the last addition of the variable-base ladder;
        // 2^6 starts the fixed-base comb on a zero digit (its lowest window).
        std::vector<Bytes> scalars = {Bytes(32, 0),
                                      Hex(std::string(63, '0') + "1"),
                                      Hex(std::string(63, '0') + "2"),
                                      Hex(std::string(62, '0') + "40"),
                                      nPlus(-1),
                                      nPlus(0),
                                      nPlus(1),
                                      nPlus(-6),
                                      nPlus(-2),
                                      Bytes(32, 0xFF)};
        for (int i = 0; i < 40; ++i) scalars.push_back(Random(32));
        // A second base point: a random multiple of G.
        Bytes p2(64);
        // The assert also rules out a random scalar that is 0 mod n, so the second base point is
        // never at infinity.
        ASSERT_TRUE(p::BaseMul(Random(32).data(), p2.data(), p2.data() + 32));
        const Bytes px(p2.begin(), p2.begin() + 32), py(p2.begin() + 32, p2.end());
        ASSERT_TRUE(p::OnCurve(px.data(), py.data()));
        for (const Bytes& k : scalars) {
            const std::string name = zr::test::ToHex(k);
            Bytes got(64);
            const Bytes want = OpenSslMul(&k, nullptr, gx, gy);
            // BaseMul must return false exactly when OpenSSL reaches infinity. Among the fixed
            // scalars that happens for 0 and n, since k is used modulo the group order.
            ASSERT_EQ(p::BaseMul(k.data(), got.data(), got.data() + 32), !want.empty()) << name;
            if (!want.empty()) {
                EXPECT_EQ(got, want) << "[k]G " << name;
            }
            for (const Bytes* base : {&gx, &px}) {
                const Bytes& by = base == &gx ? gy : py;
                const Bytes w = OpenSslMul(nullptr, &k, *base, by);
                // Writes x and y of [k]P into got, overwriting the [k]G result already checked
                // above.
                ASSERT_EQ(p::sm2_point_mul32(got.data(), got.data() + 32, k.data(), base->data(),
                                             by.data()),
                          !w.empty())
                    << name;
                if (!w.empty()) {
                    EXPECT_EQ(got, w) << "[k]P " << name;
                }
                // Both at once, as encryption makes them (one inversion).
                Bytes both(128, 0xEE);
                ASSERT_EQ(p::BaseMulAndMul(k.data(), base->data(), by.data(), both.data(),
                                           both.data() + 32, both.data() + 64, both.data() + 96),
                          !want.empty())
                    << name;
                if (!want.empty()) {
                    EXPECT_EQ(Bytes(both.begin(), both.begin() + 64), want) << "pair [k]G " << name;
                    EXPECT_EQ(Bytes(both.begin() + 64, both.end()), w) << "pair [k]P " << name;
                }
            }
            // [k]G + [t]P, with t = k and P = G making the sum a doubling.
            for (const bool sameBase : {false, true}) {
                // k[5] picks a different partner scalar for each k from the same list. For fixed
                // scalars it is deterministic, which mixes edge values with each other.
                const Bytes& t = sameBase ? k : scalars[static_cast<size_t>(k[5]) % scalars.size()];
                const Bytes& bx = sameBase ? gx : px;
                const Bytes& by = sameBase ? gy : py;
                const Bytes w = OpenSslMul(&k, &t, bx, by);
                Bytes x(32);
                // MulAddVartime writes only the x coordinate, so only the first 32 octets of the
                // OpenSSL result are compared.
                ASSERT_EQ(p::MulAddVartime(k.data(), t.data(), bx.data(), by.data(), x.data()),
                          !w.empty())
                    << name;
                if (!w.empty()) {
                    EXPECT_EQ(x, Bytes(w.begin(), w.begin() + 32)) << "sG+tP " << name;
                }
            }
        }
        // [s]G + [n - s]G is the point at infinity.
        const Bytes s = Random(32);
        zr::BnPtr sb = ToBn(s), neg(BN_new());
        zr::BnCtxPtr ctx(BN_CTX_new());
        // neg = (n - s) mod n even when s ≥ n, so s + neg ≡ 0 mod n and the sum must be refused as
        // infinity.
        BN_mod_sub(neg.get(), n.get(), sb.get(), n.get(), ctx.get());
        Bytes x(32);
        EXPECT_FALSE(
            p::MulAddVartime(s.data(), FromBn(neg.get()).data(), gx.data(), gy.data(), x.data()));
    });
}

TEST(Sm2Point, CurveCheckAndScalarRange) {
    const Bytes gx = Hex("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7");
    const Bytes gy = Hex("BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");
    EXPECT_TRUE(p::OnCurve(gx.data(), gy.data()));
    Bytes bad = gy;
    // Flipping the lowest bit of y leaves G's x in range but puts the point off the curve.
    bad[31] ^= 1;
    EXPECT_FALSE(p::OnCurve(gx.data(), bad.data()));
    // Coordinates at or above p are refused before any arithmetic.
    const Bytes pBytes = Hex(kP);
    // p itself is the smallest value out of range, in either coordinate.
    EXPECT_FALSE(p::OnCurve(pBytes.data(), gy.data()));
    EXPECT_FALSE(p::OnCurve(gx.data(), pBytes.data()));
    zr::BnPtr n = ToBn(Hex(kN));
    struct {
        int delta;  // v = n + delta, or 0 / 1 for small values
        bool small;
        bool key, nonce;
    } cases[] = {{0, true, false, false}, {1, true, true, true},    {-1, false, false, true},
                 {-2, false, true, true}, {0, false, false, false}, {1, false, false, false}};
    for (const auto& c : cases) {
        // Small rows start from a new zeroed BIGNUM and set delta as the whole value. The others
        // start from a copy of n.
        zr::BnPtr v(c.small ? BN_new() : BN_dup(n.get()));
        if (c.small)
            BN_set_word(v.get(), static_cast<BN_ULONG>(c.delta));
        else if (c.delta < 0)
            BN_sub_word(v.get(), static_cast<BN_ULONG>(-c.delta));
        else
            BN_add_word(v.get(), static_cast<BN_ULONG>(c.delta));
        const Bytes b = FromBn(v.get());
        // Both ranges are checked on every row, so moving either bound by one fails a row.
        EXPECT_EQ(p::ScalarInRange(b.data(), 1), c.key) << zr::test::ToHex(b);
        EXPECT_EQ(p::ScalarInRange(b.data(), 0), c.nonce) << zr::test::ToHex(b);
    }
}

}  // namespace
