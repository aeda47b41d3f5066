// The field tower, the curve groups and the pairing of SM9.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/rand.h>

#include <cstring>

#include "base/OsslPtr.h"
#include "sm9/Sm9Pairing.h"
#include "sm9/Sm9Params.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace zr::sm9;
using zr::test::Hex;
using zr::test::ToHex;
using Bytes = std::vector<uint8_t>;

// kQ bounds the base-field coefficients and kN is the group order: scalars are drawn below kN, and
// the final exponent is (kQ^12 - 1) / kN.
const char* const kQ = "B640000002A3A6F1D603AB4FF58EC74521F2934B1A7AEEDBE56F9B27E351457D";
const char* const kN = "B640000002A3A6F1D603AB4FF58EC74449F2934B18EA8BEEE56EE19CD69ECF25";

zr::BnPtr Bn(const char* hex) {
    BIGNUM* bn = nullptr;
    // BN_hex2bn returns the number of hex digits it read and 0 on failure, so a malformed constant
    // fails here; the BnPtr then owns the result.
    EXPECT_GT(BN_hex2bn(&bn, hex), 0);
    return zr::BnPtr(bn);
}

Bytes BnBytes(const BIGNUM* bn, int len = 0) {
    // A len of 0 means the minimal big-endian length; otherwise BN_bn2binpad left-pads, so 1 with
    // len 32 becomes 31 zero bytes followed by 01.
    Bytes out(len != 0 ? len : BN_num_bytes(bn));
    BN_bn2binpad(bn, out.data(), static_cast<int>(out.size()));
    return out;
}

// A random scalar in [1, N-1].
Bytes RandomScalar() {
    auto n = Bn(kN);
    zr::BnPtr k(BN_new());
    // BN_rand_range draws from [0, N-1], so redrawing on zero narrows the range to [1, N-1].
    do {
        EXPECT_EQ(BN_rand_range(k.get(), n.get()), 1);
    } while (BN_is_zero(k.get()));
    return BnBytes(k.get(), 32);
}

// An element of F_q^12 with random coefficients.
Fp12 RandomFp12() {
    Bytes b(kFp12Len);
    auto q = Bn(kQ);
    zr::BnPtr c(BN_new());
    // Each coefficient is below q and is written as 32 big-endian bytes at offset 32 * i, so
    // Fp12FromBytes should accept the whole buffer.
    for (size_t i = 0; i < 12; ++i) {
        EXPECT_EQ(BN_rand_range(c.get(), q.get()), 1);
        BN_bn2binpad(c.get(), b.data() + 32 * i, 32);
    }
    Fp12 r;
    EXPECT_TRUE(Fp12FromBytes(r, b.data()));
    return r;
}

// Serialised so that EXPECT_EQ on the hex strings prints readable values when they differ.
Bytes Gt(const Fp12& a) {
    Bytes out(kFp12Len);
    Fp12ToBytes(out.data(), a);
    return out;
}

G1 MulG1(const G1& p, const Bytes& k) {
    G1Jac j;
    PointMul(j, p, k.data());
    G1 a{};
    // ToAffine returns false for the point at infinity, which a nonzero scalar below N should not
    // produce.
    EXPECT_TRUE(ToAffine(a, j));
    return a;
}

G2 MulG2(const G2& p, const Bytes& k) {
    G2Jac j;
    PointMul(j, p, k.data());
    G2 a{};
    EXPECT_TRUE(ToAffine(a, j));
    return a;
}

Fp12 E(const G1& p, const G2& q) {
    Fp12 r;
    EXPECT_TRUE(Pairing(r, p, q));
    return r;
}

TEST(Sm9Pairing, Bilinear) {
    const Params& prm = SystemParams();
    ASSERT_TRUE(prm.p1Ok && prm.p2Ok);
    const Fp12 base = E(prm.p1, prm.p2);
    // The base must lie in GT and differ from 1, otherwise every comparison below would hold
    // trivially.
    EXPECT_TRUE(InGt(base));
    EXPECT_FALSE(Fp12Equal(base, Fp12One()));
    zr::BnCtxPtr ctx(BN_CTX_new());
    auto n = Bn(kN);
    for (int round = 0; round < 3; ++round) {
        const Bytes a = RandomScalar(), b = RandomScalar();
        zr::BnPtr ab(BN_new()), ba(BN_bin2bn(a.data(), 32, nullptr)),
            bb(BN_bin2bn(b.data(), 32, nullptr));
        // The product is reduced mod N because GT has order N, which keeps the exponent within the
        // 32 bytes GtPow reads.
        ASSERT_EQ(BN_mod_mul(ab.get(), ba.get(), bb.get(), n.get(), ctx.get()), 1);
        Fp12 expected;
        GtPow(expected, base, BnBytes(ab.get(), 32).data());
        const Fp12 got = E(MulG1(prm.p1, a), MulG2(prm.p2, b));
        EXPECT_EQ(ToHex(Gt(got)), ToHex(Gt(expected))) << "round " << round;
        EXPECT_TRUE(InGt(got)) << "round " << round;
        // The scalar moves between the arguments.
        EXPECT_TRUE(Fp12Equal(E(MulG1(prm.p1, a), prm.p2), E(prm.p1, MulG2(prm.p2, a))))
            << "round " << round;
    }
}

// The comb for a fixed base against the general power, at the ends of the
// scalar range and for random scalars.
TEST(Sm9Pairing, CombPowMatchesGeneralPow) {
    const Params& prm = SystemParams();
    const Fp12 g = E(prm.p1, prm.p2);
    GtComb comb;
    GtCombInit(comb, g);
    // The scalars are 1, all 0xFF bytes (above N), N itself and two random values, so the comb is
    // checked past the group order as well.
    std::vector<Bytes> scalars = {Bytes(32, 0), Bytes(32, 0xFF), Hex(kN), RandomScalar(),
                                  RandomScalar()};
    // Turns the first all-zero scalar into 1.
    scalars[0][31] = 1;
    for (const Bytes& k : scalars) {
        Fp12 a, b;
        GtPow(a, g, k.data());
        GtCombPow(b, comb, k.data());
        EXPECT_EQ(ToHex(Gt(a)), ToHex(Gt(b))) << ToHex(k);
    }
}

// The fast final exponentiation (Frobenius maps, cyclotomic squarings, the
// addition chain of the hard part) against plain powering by
// (q^12 - 1) / N; and membership in GT.
TEST(Sm9Pairing, FinalExponentiationAndMembership) {
    zr::BnCtxPtr ctx(BN_CTX_new());
    auto q = Bn(kQ), n = Bn(kN);
    zr::BnPtr e(BN_new()), twelve(BN_new());
    ASSERT_EQ(BN_set_word(twelve.get(), 12), 1);
    // These steps compute e = (q^12 - 1) / N; the remainder is discarded by passing nullptr.
    ASSERT_EQ(BN_exp(e.get(), q.get(), twelve.get(), ctx.get()), 1);
    ASSERT_EQ(BN_sub_word(e.get(), 1), 1);
    ASSERT_EQ(BN_div(e.get(), nullptr, e.get(), n.get(), ctx.get()), 1);
    const Bytes eb = BnBytes(e.get());
    const Fp12 f = RandomFp12();
    Fp12 fast, slow, inv;
    FinalExp(fast, f);
    // Fp12Pow takes an explicit length because eb is minimal-length and much longer than a 32-byte
    // scalar.
    Fp12Pow(slow, f, eb.data(), eb.size());
    EXPECT_EQ(ToHex(Gt(fast)), ToHex(Gt(slow)));
    EXPECT_TRUE(InGt(fast));
    // The inverse in the tower, and a value outside GT.
    Fp12Inv(inv, f);
    Fp12Mul(inv, inv, f);
    EXPECT_TRUE(Fp12Equal(inv, Fp12One()));
    // A random element of F_q^12 is almost never in GT, so this checks that InGt rejects as well
    // as accepts.
    EXPECT_FALSE(InGt(f));
}

// Scalar multiplication at the edges of the scalar range, and the point
// decoders.
TEST(Sm9Pairing, PointsAndDecoders) {
    const Params& prm = SystemParams();
    auto n = Bn(kN);
    zr::BnPtr nm1(BN_dup(n.get()));
    ASSERT_EQ(BN_sub_word(nm1.get(), 1), 1);
    const Bytes one = Hex("0000000000000000000000000000000000000000000000000000000000000001");
    const Bytes zero(32, 0), nMinus1 = BnBytes(nm1.get(), 32), order = BnBytes(n.get(), 32);
    Bytes p1(64), negP1(64), out(64);
    G1ToBytes(p1.data(), prm.p1);
    G1 neg;
    PointNeg(neg, prm.p1);
    G1ToBytes(negP1.data(), neg);
    struct Case {
        const char* name;
        Bytes k;
        bool finite;
        Bytes expected;
    };
    const Case cases[] = {
        {"[1]P1", one, true, p1},
        {"[N-1]P1", nMinus1, true, negP1},
        {"[0]P1", zero, false, {}},
        {"[N]P1", order, false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(G1MulToBytes(out.data(), prm.p1, c.k.data()), c.finite) << c.name;
        if (c.finite) {
            EXPECT_EQ(out, c.expected) << c.name;
        }
        // The comb table in the parameters must agree with the windowed multiplication at the same
        // edges.
        EXPECT_EQ(CombMulToBytes(out.data(), prm.p1Comb, c.k.data()), c.finite) << c.name;
        if (c.finite) {
            EXPECT_EQ(out, c.expected) << c.name << " (comb)";
        }
    }
    // The combs against the windowed multiplication for random scalars.
    for (int round = 0; round < 2; ++round) {
        const Bytes k = RandomScalar();
        // G1 points take 64 bytes and G2 points 128 bytes in these encodings.
        Bytes a1(64), b1(64), a2(128), b2(128);
        ASSERT_TRUE(G1MulToBytes(a1.data(), prm.p1, k.data()));
        ASSERT_TRUE(CombMulToBytes(b1.data(), prm.p1Comb, k.data()));
        EXPECT_EQ(a1, b1);
        ASSERT_TRUE(G2MulToBytes(a2.data(), prm.p2, k.data()));
        ASSERT_TRUE(CombMulToBytes(b2.data(), prm.p2Comb, k.data()));
        EXPECT_EQ(a2, b2);
    }
    Bytes p2(128), back(128);
    G2ToBytes(p2.data(), prm.p2);
    ASSERT_TRUE(G2MulToBytes(back.data(), prm.p2, one.data()));
    EXPECT_EQ(back, p2);
    // [N]P2 is the point at infinity, so the encoder reports failure.
    EXPECT_FALSE(G2MulToBytes(back.data(), prm.p2, order.data()));

    G1 g1;
    G2 g2;
    Bytes bad = p1;
    // Flipping the last byte changes y, so the point no longer satisfies the curve equation.
    bad[63] ^= 1;
    EXPECT_FALSE(G1FromBytes(g1, bad.data())) << "off the curve";
    bad = p1;
    // A coordinate equal to q lies outside the field, so the decoder must refuse it even though it
    // is 32 bytes long.
    std::memcpy(bad.data(), Hex(kQ).data(), 32);
    EXPECT_FALSE(G1FromBytes(g1, bad.data())) << "x = q";
    EXPECT_TRUE(G1FromBytes(g1, p1.data()));
    bad = p2;
    bad[127] ^= 1;
    EXPECT_FALSE(G2FromBytes(g2, bad.data())) << "off the twist";
    bad = p2;
    std::memcpy(bad.data() + 32, Hex(kQ).data(), 32);
    EXPECT_FALSE(G2FromBytes(g2, bad.data())) << "x0 = q";
    EXPECT_TRUE(G2FromBytes(g2, p2.data()));
}

}  // namespace
