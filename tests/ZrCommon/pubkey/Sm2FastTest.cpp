// The arithmetic specialised for the recommended SM2 curve, against
// OpenSSL's BN and EC code as the oracle, and SM2 on it against OpenSSL's
// EVP both ways.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "PubKeyTestUtil.h"
#include "ZrCommon.h"
#include "base/OsslPtr.h"
#include "core/ZrCpu.h"
#include "pubkey/Sm2Core.h"
#include "pubkey/Sm2Field.h"
#include "pubkey/Sm2Point.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::test::Bytes;
using zr::test::Hex;
namespace sm2 = zr::sm2;
namespace p = zr::sm2p;

// Round trips per run: ZR_SM2_ROUNDS, else 100,000, or 800 under the
// sanitizers (which slow our side down many times; 800 take some 12 s).
int Rounds() {
    if (const char* env = std::getenv("ZR_SM2_ROUNDS")) return std::atoi(env);
#if defined(__SANITIZE_ADDRESS__)
    return 800;
#else
    return 100000;
#endif
}

Bytes Random(size_t n) {
    Bytes b(n);
    EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
    return b;
}

zr::BnPtr ToBn(const Bytes& b) {
    return zr::BnPtr(BN_bin2bn(b.data(), static_cast<int>(b.size()), nullptr));
}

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
    const zr::CpuFeatures& has = zr::testing::CpuDetected();
    const struct {
        const char* name;
        bool mulx, avx2;
    } paths[] = {{"portable", false, false},
                 {"AVX2 lookups", false, true},
                 {"MULX, ADCX, ADOX, AVX2 lookups", true, true}};
    for (const auto& path : paths) {
#if !defined(ZR_SM2_MULX)
        if (path.mulx) continue;  // not built for this processor
#endif
        if ((path.mulx && !has.mulx) || (path.avx2 && !has.avx2 && !path.mulx)) continue;
        SCOPED_TRACE(path.name);
        zr::CpuFeatures allowed;
        allowed.mulx = path.mulx;
        allowed.avx2 = path.avx2;
        zr::testing::LimitCpuFeatures(&allowed);
        EXPECT_EQ(p::UseMulx(), path.mulx);
        body();
    }
    zr::testing::LimitCpuFeatures(nullptr);
}

const std::string kP = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF";
const std::string kN = "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54123";

// 0, 1, m - 1, m, m + 1, 2^256 - 1 and values whose sums, differences and
// products carry through every limb.
std::vector<Bytes> EdgeValues(const std::string& modulus) {
    zr::BnPtr m = ToBn(Hex(modulus));
    std::vector<Bytes> out;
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
    for (int i = 0; i < 24; ++i) out.push_back(Random(32));
    return out;
}

// Every operation on both field paths.
TEST(Sm2Field, OperationsAgreeWithBn) {
    ForEachFieldPath([] {
        struct Case {
            const char* name;
            const std::string& modulus;
            const p::Modulus& m;
            void (*inv)(p::U256&, const p::U256&);
        } cases[] = {{"p", kP, p::kP, p::InvP}, {"n", kN, p::kN, p::InvN}};
        zr::BnCtxPtr ctx(BN_CTX_new());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            zr::BnPtr m = ToBn(Hex(c.modulus)), rInv(BN_new());
            // R^-1 mod m, R = 2^256
            zr::BnPtr bigR(BN_new());
            BN_set_bit(bigR.get(), 256);
            ASSERT_NE(BN_mod_inverse(rInv.get(), bigR.get(), m.get(), ctx.get()), nullptr);
            EXPECT_EQ(Store(c.m.m), Hex(c.modulus));
            const std::vector<Bytes> values = EdgeValues(c.modulus);
            for (const Bytes& a : values) {
                zr::BnPtr ab = ToBn(a), ar(BN_new()), want(BN_new());
                // Inputs at or above m are reduced once (every 256-bit value is below 2m).
                BN_nnmod(ar.get(), ab.get(), m.get(), ctx.get());
                p::U256 x = Load(a);
                p::ReduceOnce(x, 0, c.m);
                ASSERT_EQ(Store(x), FromBn(ar.get())) << zr::test::ToHex(a);
                EXPECT_EQ(p::LessThan(Load(a), c.m.m) != 0, BN_cmp(ab.get(), m.get()) < 0);
                p::U256 xm, t, r;
                p::ToMont(xm, x, c.m);
                c.inv(t, xm);
                p::FromMont(r, t, c.m);
                if (BN_is_zero(ar.get())) {
                    EXPECT_EQ(Store(r), Bytes(32, 0));
                } else {
                    ASSERT_NE(BN_mod_inverse(want.get(), ar.get(), m.get(), ctx.get()), nullptr);
                    EXPECT_EQ(Store(r), FromBn(want.get())) << "inverse " << zr::test::ToHex(a);
                }
                if (&c.m == &p::kP) {
                    p::SqrP(r, x);
                    BN_mod_mul(want.get(), ar.get(), ar.get(), m.get(), ctx.get());
                    BN_mod_mul(want.get(), want.get(), rInv.get(), m.get(), ctx.get());
                    ASSERT_EQ(Store(r), FromBn(want.get())) << "SqrP / R " << zr::test::ToHex(a);
                    p::SqrP(t, xm);
                    p::FromMont(r, t, c.m);
                    BN_mod_mul(want.get(), ar.get(), ar.get(), m.get(), ctx.get());
                    ASSERT_EQ(Store(r), FromBn(want.get())) << "SqrP " << zr::test::ToHex(a);
                    p::HalfP(r, x);
                    BN_mod_add(want.get(), ToBn(Store(r)).get(), ToBn(Store(r)).get(), m.get(),
                               ctx.get());
                    ASSERT_EQ(FromBn(want.get()), FromBn(ar.get()))
                        << "HalfP " << zr::test::ToHex(a);
                    EXPECT_TRUE(p::LessThan(r, p::kP.m)) << "HalfP " << zr::test::ToHex(a);
                }
                p::Neg(r, x, c.m);
                BN_mod_sub(want.get(), m.get(), ar.get(), m.get(), ctx.get());
                EXPECT_EQ(Store(r), FromBn(want.get())) << "neg " << zr::test::ToHex(a);
                for (const Bytes& b : values) {
                    zr::BnPtr br(ToBn(b));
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
        struct Case {
            const char* name;
            const std::string& modulus;
            const p::Modulus& m;
            void (*inv)(p::U256&, const p::U256&);
        } cases[] = {{"p", kP, p::kP, p::InvP}, {"n", kN, p::kN, p::InvN}};
        zr::BnCtxPtr ctx(BN_CTX_new());
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            zr::BnPtr m = ToBn(Hex(c.modulus)), v(BN_new()), want(BN_new());
            std::vector<Bytes> values;
            for (int k = 1; k <= 40; ++k) {
                BN_set_word(v.get(), static_cast<BN_ULONG>(k));
                values.push_back(FromBn(v.get()));
                BN_sub(v.get(), m.get(), v.get());
                values.push_back(FromBn(v.get()));
            }
            for (int k = 0; k < 256; ++k) {
                BN_zero(v.get());
                BN_set_bit(v.get(), k);
                BN_mod(v.get(), v.get(), m.get(), ctx.get());
                values.push_back(FromBn(v.get()));
                BN_sub_word(v.get(), 1);  // k ones
                values.push_back(FromBn(v.get()));
            }
            for (int i = 0; i < Rounds() / 20; ++i) values.push_back(Random(32));
            for (const Bytes& x : values) {
                BN_bin2bn(x.data(), 32, v.get());
                BN_mod(v.get(), v.get(), m.get(), ctx.get());
                if (BN_is_zero(v.get())) continue;
                ASSERT_NE(BN_mod_inverse(want.get(), v.get(), m.get(), ctx.get()), nullptr);
                p::U256 xm, t, r;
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
    zr::EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_sm2));
    zr::BnCtxPtr ctx(BN_CTX_new());
    zr::EcPointPtr pt(EC_POINT_new(group.get())), out(EC_POINT_new(group.get()));
    zr::BnPtr x = ToBn(px), y = ToBn(py);
    EXPECT_EQ(EC_POINT_set_affine_coordinates(group.get(), pt.get(), x.get(), y.get(), ctx.get()),
              1);
    zr::BnPtr sb = s ? ToBn(*s) : nullptr, tb = t ? ToBn(*t) : nullptr;
    EXPECT_EQ(
        EC_POINT_mul(group.get(), out.get(), sb.get(), t ? pt.get() : nullptr, tb.get(), ctx.get()),
        1);
    if (EC_POINT_is_at_infinity(group.get(), out.get())) return {};
    EXPECT_EQ(EC_POINT_get_affine_coordinates(group.get(), out.get(), x.get(), y.get(), ctx.get()),
              1);
    Bytes r = FromBn(x.get()), ry = FromBn(y.get());
    r.insert(r.end(), ry.begin(), ry.end());
    return r;
}

TEST(Sm2Point, MultiplicationAgreesWithOpenSsl) {
    ForEachFieldPath([] {
        const Bytes gx = Hex("32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7");
        const Bytes gy = Hex("BC3736A2F4F6779C59BDCEE36B692153D0A9877CC62A474002DF32E52139F0A0");
        zr::BnPtr n = ToBn(Hex(kN));
        auto nPlus = [&](int delta) {
            zr::BnPtr v(BN_dup(n.get()));
            BN_add_word(v.get(), 64);
            BN_sub_word(v.get(), static_cast<BN_ULONG>(64 - delta));
            return FromBn(v.get());
        };
        // n - 6 meets a = b in the last addition of the variable-base ladder.
        std::vector<Bytes> scalars = {Bytes(32, 0),
                                      Hex(std::string(63, '0') + "1"),
                                      Hex(std::string(63, '0') + "2"),
                                      nPlus(-1),
                                      nPlus(0),
                                      nPlus(1),
                                      nPlus(-6),
                                      nPlus(-2),
                                      Bytes(32, 0xFF)};
        for (int i = 0; i < 40; ++i) scalars.push_back(Random(32));
        // A second base point: a random multiple of G.
        Bytes p2(64);
        ASSERT_TRUE(p::BaseMul(Random(32).data(), p2.data(), p2.data() + 32));
        const Bytes px(p2.begin(), p2.begin() + 32), py(p2.begin() + 32, p2.end());
        ASSERT_TRUE(p::OnCurve(px.data(), py.data()));
        for (const Bytes& k : scalars) {
            const std::string name = zr::test::ToHex(k);
            Bytes got(64);
            const Bytes want = OpenSslMul(&k, nullptr, gx, gy);
            ASSERT_EQ(p::BaseMul(k.data(), got.data(), got.data() + 32), !want.empty()) << name;
            if (!want.empty()) {
                EXPECT_EQ(got, want) << "[k]G " << name;
            }
            for (const Bytes* base : {&gx, &px}) {
                const Bytes& by = base == &gx ? gy : py;
                const Bytes w = OpenSslMul(nullptr, &k, *base, by);
                ASSERT_EQ(p::Mul(k.data(), base->data(), by.data(), got.data(), got.data() + 32),
                          !w.empty())
                    << name;
                if (!w.empty()) {
                    EXPECT_EQ(got, w) << "[k]P " << name;
                }
            }
            // [k]G + [t]P, with t = k and P = G making the sum a doubling.
            for (const bool sameBase : {false, true}) {
                const Bytes& t = sameBase ? k : scalars[static_cast<size_t>(k[5]) % scalars.size()];
                const Bytes& bx = sameBase ? gx : px;
                const Bytes& by = sameBase ? gy : py;
                const Bytes w = OpenSslMul(&k, &t, bx, by);
                Bytes x(32);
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
    bad[31] ^= 1;
    EXPECT_FALSE(p::OnCurve(gx.data(), bad.data()));
    // Coordinates at or above p are refused before any arithmetic.
    const Bytes pBytes = Hex(kP);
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
        zr::BnPtr v(c.small ? BN_new() : BN_dup(n.get()));
        if (c.small)
            BN_set_word(v.get(), static_cast<BN_ULONG>(c.delta));
        else if (c.delta < 0)
            BN_sub_word(v.get(), static_cast<BN_ULONG>(-c.delta));
        else
            BN_add_word(v.get(), static_cast<BN_ULONG>(c.delta));
        const Bytes b = FromBn(v.get());
        EXPECT_EQ(p::ScalarInRange(b.data(), 1), c.key) << zr::test::ToHex(b);
        EXPECT_EQ(p::ScalarInRange(b.data(), 0), c.nonce) << zr::test::ToHex(b);
    }
}

// With the same nonce, the specialised code and OpenSSL's generic EC code
// (the same curve held by another Curve object) give the same signature and
// the same ciphertext.
TEST(Sm2Fast, SameNonceSameOutputAsGenericCode) {
    const sm2::Curve& fast = sm2::Recommended();
    const sm2::Curve* generic = sm2::Curve::Named(NID_sm2);
    ASSERT_NE(generic, nullptr);
    ASSERT_NE(generic, &fast);
    for (int i = 0; i < 50; ++i) {
        Bytes d(32), x(32), y(32), gxv(32), gyv(32);
        ASSERT_EQ(sm2::GenKey(fast, d.data(), x.data(), y.data()), ZR_OK);
        ASSERT_EQ(sm2::PublicFromPrivate(*generic, d.data(), gxv.data(), gyv.data()), ZR_OK);
        EXPECT_EQ(x, gxv);
        EXPECT_EQ(y, gyv);
        const Bytes e = Random(32), k = Random(32), msg = Random(1 + i);
        Bytes r1(32), s1(32), r2(32), s2(32), c1(msg.size() + 96), c2(msg.size() + 96);
        {
            zr::test::FixedRandom fixed(k);
            const uint32_t rc1 = sm2::Sign(fast, d.data(), e.data(), r1.data(), s1.data());
            const uint32_t rc2 = sm2::Sign(*generic, d.data(), e.data(), r2.data(), s2.data());
            // A k at or above n is drawn again forever: both give up alike.
            ASSERT_EQ(rc1, rc2);
            ASSERT_EQ(sm2::EncryptOnce(fast, x.data(), y.data(), msg, c1.data()),
                      sm2::EncryptOnce(*generic, x.data(), y.data(), msg, c2.data()));
        }
        EXPECT_EQ(r1, r2);
        EXPECT_EQ(s1, s2);
        EXPECT_EQ(c1, c2);
        EXPECT_EQ(sm2::Verify(fast, x.data(), y.data(), e.data(), r2.data(), s2.data()), ZR_OK);
        EXPECT_EQ(sm2::Verify(*generic, x.data(), y.data(), e.data(), r1.data(), s1.data()), ZR_OK);
    }
}

Bytes EvpSign(EVP_PKEY* key, const Bytes& e) {
    zr::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    uint8_t sig[80];
    size_t len = sizeof sig;
    EXPECT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    EXPECT_EQ(EVP_PKEY_sign(ctx.get(), sig, &len, e.data(), e.size()), 1);
    return zr::test::Sm2SigFromDer(Bytes(sig, sig + len));
}

bool EvpVerify(EVP_PKEY* key, const Bytes& e, const Bytes& rs) {
    zr::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    const Bytes der = zr::test::Sm2SigToDer(rs);
    return EVP_PKEY_verify_init(ctx.get()) == 1 &&
           EVP_PKEY_verify(ctx.get(), der.data(), der.size(), e.data(), e.size()) == 1;
}

Bytes EvpCrypt(EVP_PKEY* key, const Bytes& in, bool encrypt) {
    zr::EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key, nullptr));
    Bytes out(in.size() + 200);
    size_t len = out.size();
    EXPECT_EQ(encrypt ? EVP_PKEY_encrypt_init(ctx.get()) : EVP_PKEY_decrypt_init(ctx.get()), 1);
    const int rc = encrypt ? EVP_PKEY_encrypt(ctx.get(), out.data(), &len, in.data(), in.size())
                           : EVP_PKEY_decrypt(ctx.get(), out.data(), &len, in.data(), in.size());
    EXPECT_EQ(rc, 1);
    out.resize(rc == 1 ? len : 0);
    return out;
}

// Keys, signatures and ciphertexts of ours are accepted by OpenSSL and the
// other way round; the count is Rounds().
TEST(Sm2Fast, RoundTripsWithOpenSslBothWays) {
    const int rounds = Rounds();
    for (int i = 0; i < rounds; ++i) {
        ZrAsymKey key{};
        key.type = ZR_KEY_SM2;
        key.len = 32;
        ASSERT_EQ(ZrAsymGenKeyPair(&key), ZR_OK);
        zr::EvpPkeyPtr evp = zr::test::ToEvp(key, true);
        ASSERT_TRUE(evp);
        const Bytes e = Random(32);
        Bytes rs(64);
        uint32_t rsLen = 64;
        ASSERT_EQ(ZrAsymSign(&key, e.data(), rs.data(), &rsLen), ZR_OK);
        ASSERT_TRUE(EvpVerify(evp.get(), e, rs)) << "round " << i;
        const Bytes theirs = EvpSign(evp.get(), e);
        ASSERT_EQ(ZrAsymVerifySignature(&key, ZR_HASH_SM3, e.data(), theirs.data(), 64), ZR_OK)
            << "round " << i;
        Bytes bad = theirs;
        bad[i % 64] ^= 0x10;
        ASSERT_NE(ZrAsymVerifySignature(&key, ZR_HASH_SM3, e.data(), bad.data(), 64), ZR_OK);

        const Bytes msg = Random(1 + i % 80);
        Bytes c(msg.size() + 96);
        uint32_t cLen = static_cast<uint32_t>(c.size());
        ASSERT_EQ(ZrSm2Enc(key.sm2.X, key.sm2.Y, msg.data(), static_cast<uint32_t>(msg.size()),
                           c.data(), &cLen),
                  ZR_OK);  // C1 || C3 || C2
        ASSERT_EQ(EvpCrypt(evp.get(), zr::test::Sm2CipherToDer(c), false), msg) << "round " << i;
        const Bytes c2 = zr::test::Sm2CipherFromDer(EvpCrypt(evp.get(), msg, true));
        Bytes plain(msg.size());
        uint32_t plainLen = static_cast<uint32_t>(plain.size());
        ASSERT_EQ(ZrSm2Dec(key.sm2.d, c2.data(), static_cast<uint32_t>(c2.size()), plain.data(),
                           &plainLen),
                  ZR_OK)
            << "round " << i;
        ASSERT_EQ(plain, msg);
    }
}

}  // namespace
