// SM2 in the installer build: the routines on EC contexts (C1C3C2 order),
// the exports' differences, encryption with the openssl command both ways,
// and the key agreement (both sides, and the example of GB/T 32918.3).
#include <gtest/gtest.h>

#include <algorithm>

#include <cstring>
#include <string>

#include "PubKeyTestUtil.h"
#include "ZrAsym.h"
#include "ZrEcc.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrSm2.h"
#include "pubkey/EccSm2.h"
#include "pubkey/Sm2Core.h"
#include "setup/ZrSm2KeyAgree.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

struct Sm2Ctx {
    EccCtx ctx;
    Sm2Ctx() { EXPECT_EQ(ecc_ctx_init(ZR_ECC_SM2, ctx), ZR_OK); }
};

ZrAsymKey NewSm2Key() {
    ZrAsymKey key{};
    key.type = ZR_KEY_SM2;
    key.len = 32;
    EXPECT_EQ(ZrAsymGenKeyPair(&key), ZR_OK);
    return key;
}

Bytes Point(const ZrAsymKey& k) {
    Bytes p(k.sm2.X, k.sm2.X + 32);
    p.insert(p.end(), k.sm2.Y, k.sm2.Y + 32);
    return p;
}

// C1 || C2 || C3 -> C1 || C3 || C2
Bytes ToC1C3C2(const Bytes& c) {
    if (c.size() < 96) return {};
    Bytes out(c.size());
    std::copy(c.begin(), c.begin() + 64, out.begin());
    std::copy(c.end() - 32, c.end(), out.begin() + 64);
    std::copy(c.begin() + 64, c.end() - 32, out.begin() + 96);
    return out;
}

TEST(Sm2Setup, RoutinesOnTheContext) {
    Sm2Ctx s;
    const ZrAsymKey key = NewSm2Key();
    const Bytes msg = Bytes(16, 0x5A), xy = Point(key);
    Bytes c(112);
    uint32_t len = 0;
    EXPECT_EQ(sm2_encrypt_once(s.ctx, nullptr, &len, key.sm2.X, key.sm2.Y, msg.data(), 16), ZR_OK);
    EXPECT_EQ(len, 112u);
    ASSERT_EQ(sm2_encrypt_once(s.ctx, c.data(), &len, key.sm2.X, key.sm2.Y, msg.data(), 16), ZR_OK);
    Bytes out(16, 0xEE);
    size_t outLen = out.size();
    // The native order is C1C3C2; the order C1C2C3 fails as bad data and
    // leaves out untouched.
    EXPECT_EQ(ecc_sm2_decrypt(s.ctx, key.sm2.d, c.data(), c.size(), out.data(), &outLen),
              ZR_ERR_BAD_DATA);
    EXPECT_EQ(out, Bytes(16, 0xEE));
    const Bytes c132 = ToC1C3C2(c);
    ASSERT_EQ(ecc_sm2_decrypt(s.ctx, key.sm2.d, c132.data(), c132.size(), out.data(), &outLen),
              ZR_OK);
    EXPECT_EQ(out, msg);
    EXPECT_EQ(outLen, 16u);
    // ecc_sm2_encrypt writes that order itself, and ecc_encrypt dispatches to it.
    Bytes c2(112);
    outLen = c2.size();
    ASSERT_EQ(ecc_encrypt(s.ctx, xy.data(), msg.data(), 16, c2.data(), &outLen), ZR_OK);
    outLen = out.size();
    ASSERT_EQ(ecc_decrypt(s.ctx, key.sm2.d, c2.data(), c2.size(), out.data(), &outLen), ZR_OK);
    EXPECT_EQ(out, msg);

    // Lengths and a C3 that does not match (C3 is compared in constant time
    // and nothing is written before it matches).
    Bytes short97(c132.begin(), c132.begin() + 97);
    EXPECT_EQ(ecc_sm2_decrypt(s.ctx, key.sm2.d, c132.data(), 96, out.data(), &outLen),
              ZR_ERR_INVALID_PARAM);
    std::fill(out.begin(), out.end(), 0xEE);
    outLen = out.size();
    EXPECT_EQ(ecc_sm2_decrypt(s.ctx, key.sm2.d, short97.data(), 97, out.data(), &outLen),
              ZR_ERR_BAD_DATA);
    EXPECT_EQ(out, Bytes(16, 0xEE));
    EXPECT_EQ(outLen, 16u);

    // A recipient point with X changed in one bit.
    ZrAsymKey bad = key;
    bad.sm2.X[31] ^= 1;
    EXPECT_EQ(sm2_encrypt_once(s.ctx, c.data(), &len, bad.sm2.X, bad.sm2.Y, msg.data(), 16),
              ZR_ERR_BAD_DATA);

    // Z with the default identity is the core's Z; a null identity means it.
    uint8_t z1[32], z2[32];
    ASSERT_EQ(sm2_get_za(s.ctx, z1, "1234567812345678", key.sm2.X, key.sm2.Y), ZR_OK);
    ASSERT_EQ(sm2::Sm2ZaCore(sm2::Recommended(), sm2::kDefaultId, key.sm2.X, key.sm2.Y, z2), ZR_OK);
    EXPECT_EQ(Bytes(z1, z1 + 32), Bytes(z2, z2 + 32));
    ASSERT_EQ(ZrSm2GetZa(nullptr, key.sm2.X, key.sm2.Y, z2), ZR_OK);
    EXPECT_EQ(Bytes(z1, z1 + 32), Bytes(z2, z2 + 32));
    ASSERT_EQ(ZrSm2GetZa("", key.sm2.X, key.sm2.Y, z2), ZR_OK);
    EXPECT_EQ(Bytes(z1, z1 + 32), Bytes(z2, z2 + 32));
    EXPECT_EQ(sm2_get_za(s.ctx, z1, nullptr, bad.sm2.X, bad.sm2.Y), ZR_ERR_BAD_DATA);

    // A digest for an SM2 signature needs a valid Z.
    uint8_t e[32];
    EXPECT_EQ(ecc_digest_for_sign(s.ctx, ZR_HASH_SM3, bad.sm2.X, bad.sm2.Y, msg.data(), 16, e),
              ZR_ERR_BAD_DATA);

    EXPECT_EQ(sm2_bytes_differ(msg.data(), 0x5A, 16), 0);
    EXPECT_EQ(sm2_bytes_differ(msg.data(), 0x5A, 0), 0);
    EXPECT_EQ(sm2_bytes_differ(c.data(), 0x00, 16), 1);
}

TEST(Sm2Setup, KeyExchangeValueT) {
    const sm2::Curve& curve = sm2::Recommended();
    Bytes d(32), r(32), t(32), xy(64, 0xFF);
    d[31] = 5;
    // r = 0 gives t = d.
    ASSERT_EQ(sm2_kx_t(curve, d.data(), xy.data(), r.data(), t.data()), ZR_OK);
    EXPECT_EQ(t, d);
    // x' takes the low 16 bytes of x with the top bit set: byte 16 of 0x00
    // counts as 0x80, so x' = 2^127 and t = d + 2^127 * 1.
    std::fill(xy.begin(), xy.end(), 0);
    r[31] = 1;
    ASSERT_EQ(sm2_kx_t(curve, d.data(), xy.data(), r.data(), t.data()), ZR_OK);
    Bytes want(32);
    want[16] = 0x80;
    want[31] = 5;
    EXPECT_EQ(t, want);
}

TEST(Sm2Setup, ExportsOfThisBuild) {
    const ZrAsymKey key = NewSm2Key();
    const Bytes msg = {'s', 'e', 't', 'u', 'p'};
    Bytes c(msg.size() + 96), out(msg.size());
    uint32_t len = static_cast<uint32_t>(c.size());
    ASSERT_EQ(ZrSm2EncWithMode(key.sm2.X, key.sm2.Y, msg.data(), 5, c.data(), &len, ZR_SM2_C1C2C3),
              ZR_OK);
    for (uint32_t mode : {0u, 3u}) {
        EXPECT_EQ(ZrSm2DecWithMode(key.sm2.d, c.data(), len, out.data(), &len, mode),
                  ZR_ERR_INVALID_PARAM)
            << mode;
    }
    uint32_t outLen = static_cast<uint32_t>(out.size());
    EXPECT_EQ(ZrSm2DecWithMode(key.sm2.d, c.data(), len, out.data(), &outLen, ZR_SM2_C1C3C2),
              ZR_ERR_BAD_DATA);
    ASSERT_EQ(ZrSm2DecWithMode(key.sm2.d, c.data(), len, out.data(), &outLen, ZR_SM2_C1C2C3),
              ZR_OK);
    EXPECT_EQ(out, msg);
    // ZrSm2Dec takes either order.
    const Bytes c132 = ToC1C3C2(c);
    for (const Bytes& in : {c, c132}) {
        outLen = static_cast<uint32_t>(out.size());
        ASSERT_EQ(ZrSm2Dec(key.sm2.d, in.data(), len, out.data(), &outLen), ZR_OK);
        EXPECT_EQ(out, msg);
    }
    EXPECT_EQ(ZrSm2Dec(key.sm2.d, c.data(), 96, out.data(), &outLen), ZR_ERR_INVALID_PARAM);
    uint8_t X[32], Y[32];
    ASSERT_EQ(ZrSm2GetPubKey(key.sm2.d, X, Y), ZR_OK);
    EXPECT_EQ(Bytes(X, X + 32), Bytes(key.sm2.X, key.sm2.X + 32));
    EXPECT_EQ(ZrSm2GetPubKey(nullptr, X, Y), ZR_ERR_INVALID_PARAM);
    // The message signature of this build runs through the EC layer.
    uint8_t sig[64];
    uint32_t sigLen = 0;
    ASSERT_EQ(ZrSm2SignMsg(key.sm2.d, msg.data(), 5, sig, &sigLen), ZR_OK);
    EXPECT_EQ(sigLen, 64u);
    EXPECT_EQ(ZrAsymVerifySignatureMsg(&key, 1, ZR_HASH_SM3, msg.data(), 5, sig, 64), ZR_OK);
}

// SM2 encryption in the order C1C3C2 with the openssl command, both ways
// (its ciphertext is the DER form of the same order).
TEST(Sm2Setup, EncryptionWithOpenSslBothWays) {
    TempDir dir;
    const std::string key = dir.Join("sm2.pem");
    OpenSsl({"genpkey", "-algorithm", "SM2", "-out", key});
    OpenSsl({"pkey", "-in", key, "-pubout", "-out", dir.Join("pub.pem")});
    const ZrAsymKey rec = KeyFromPem(key);
    Sm2Ctx s;
    const std::string text = "the installer build encrypts for openssl";
    const Bytes msg(text.begin(), text.end()), xy = Point(rec);

    Bytes ours(msg.size() + 96);
    size_t len = ours.size();
    ASSERT_EQ(ecc_encrypt(s.ctx, xy.data(), msg.data(), msg.size(), ours.data(), &len), ZR_OK);
    WriteFile(dir.Join("ours.der"), Sm2CipherToDer(ours));
    OpenSsl({"pkeyutl", "-decrypt", "-inkey", key, "-in", dir.Join("ours.der"), "-out",
             dir.Join("plain")});
    EXPECT_EQ(ReadFileBytes(dir.Join("plain")), msg);

    WriteFile(dir.Join("msg"), msg);
    OpenSsl({"pkeyutl", "-encrypt", "-pubin", "-inkey", dir.Join("pub.pem"), "-in", dir.Join("msg"),
             "-out", dir.Join("theirs.der")});
    const Bytes theirs = Sm2CipherFromDer(ReadFileBytes(dir.Join("theirs.der")));
    Bytes plain(msg.size());
    len = plain.size();
    ASSERT_EQ(ecc_decrypt(s.ctx, rec.sm2.d, theirs.data(), theirs.size(), plain.data(), &len),
              ZR_OK);
    EXPECT_EQ(plain, msg);
}

TEST(Sm2Setup, KeyAgreementBothSidesAgree) {
    const ZrAsymKey a = NewSm2Key(), b = NewSm2Key();
    for (const char* ids : {"", "ALICE123@YAHOO.COM"}) {
        SCOPED_TRACE(ids);
        const char* idA = *ids ? ids : nullptr;
        const char* idB = *ids ? "BILL456@YAHOO.COM" : nullptr;
        ZrAsymKey ephA{}, ephB{};
        ZrSm2KeyAgreeState* state = nullptr;
        ASSERT_EQ(ZrSm2KeyAgreeInit(idA, &a, &ephA, &state), ZR_OK);
        ASSERT_NE(state, nullptr);
        // Only the ephemeral public point leaves.
        EXPECT_EQ(Bytes(ephA.sm2.d, ephA.sm2.d + 32), Bytes(32));
        uint8_t keyA[32], keyB[32];
        ASSERT_EQ(ZrSm2KeyAgreeRespond(idA, &a, &ephA, idB, &b, &ephB, keyB), ZR_OK);
        EXPECT_EQ(Bytes(ephB.sm2.d, ephB.sm2.d + 32), Bytes(32));
        ASSERT_EQ(ZrSm2KeyAgreeFinish(state, idB, &b, &ephB, keyA), ZR_OK);
        EXPECT_EQ(Bytes(keyA, keyA + 32), Bytes(keyB, keyB + 32));
        // Another identity for B gives another key.
        ASSERT_EQ(ZrSm2KeyAgreeFinish(state, "someone else", &b, &ephB, keyA), ZR_OK);
        EXPECT_NE(Bytes(keyA, keyA + 32), Bytes(keyB, keyB + 32));
        // A state whose magic was altered is refused; an ephemeral point off
        // the curve too.
        state->magic2 ^= 1;
        EXPECT_EQ(ZrSm2KeyAgreeFinish(state, idB, &b, &ephB, keyA), ZR_ERR_INVALID_PARAM);
        state->magic2 ^= 1;
        ephB.sm2.Y[0] ^= 1;
        EXPECT_EQ(ZrSm2KeyAgreeFinish(state, idB, &b, &ephB, keyA), ZR_ERR_BAD_DATA);
        EXPECT_EQ(ZrSm2KeyAgreeFree(&state), ZR_OK);
        EXPECT_EQ(state, nullptr);
    }
    ZrAsymKey rsa{};
    rsa.type = ZR_KEY_RSA;
    ZrAsymKey eph{};
    ZrSm2KeyAgreeState* state = nullptr;
    EXPECT_EQ(ZrSm2KeyAgreeInit(nullptr, &rsa, &eph, &state), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSm2KeyAgreeInit(nullptr, &a, nullptr, &state), ZR_ERR_INVALID_PARAM);
}

// The key exchange example of GB/T 32918.3 on the standard's example curve
// (w = 127; the example's 128-bit key is the first half of our 32-byte one).
TEST(Sm2Setup, KeyAgreementStandardExample) {
    const std::unique_ptr<sm2::Curve> curve = Sm2ExampleCurve();
    ASSERT_TRUE(curve);
    struct Side {
        const char* id;
        const char* d;
        const char* P;  // x || y
        const char* r;
        const char* R;
        const char* Z;
    };
    const Side A = {"ALICE123@YAHOO.COM",
                    "6FCBA2EF9AE0AB902BC3BDE3FF915D44BA4CC78F88E2F8E7F8996D3B8CCEEDEE",
                    "3099093BF3C137D8FCBBCDF4A2AE50F3B0F216C3122D79425FE03A45DBFE1655"
                    "3DF79E8DAC1CF0ECBAA2F2B49D51A4B387F2EFAF482339086A27A8E05BAED98B",
                    "83A2C9C8B96E5AF70BD480B472409A9A327257F1EBB73F5B073354B248668563",
                    "6CB5633816F4DD560B1DEC458310CBCC6856C09505324A6D23150C408F162BF0"
                    "0D6FCF62F1036C0A1B6DACCF57399223A65F7D7BF2D9637E5BBBEB857961BF1A",
                    "E4D1D0C3CA4C7F11BC8FF8CB3F4C02A78F108FA098E51A668487240F75E20F31"};
    const Side B = {"BILL456@YAHOO.COM",
                    "5E35D7D3F3C54DBAC72E61819E730B019A84208CA3A35E4C2E353DFCCB2A3B53",
                    "245493D446C38D8CC0F118374690E7DF633A8A4BFB3329B5ECE604B2B4F37F43"
                    "53C0869F4B9E17773DE68FEC45E14904E0DEA45BF6CECF9918C85EA047C60A4C",
                    "33FE21940342161C55619C4A0C060293D543C80AF19748CE176D83477DE71C80",
                    "1799B2A2C778295300D9A2325C686129B8F2B5337B3DCF4514E8BBC19D900EE5"
                    "54C9288C82733EFDF7808AE7F27D0E732F7C73A7D9AC98B7D8740A91D0DB3CF4",
                    "6B4B6D0E276691BD4A11BF72F4FB501AE309FDACB72FA6CC336E6656119ABD67"};
    const Bytes kExampleKey = Hex("55B0AC62A6B927BA23703832C853DED4");

    Bytes t[2], zs[2];
    const Side* sides[2] = {&A, &B};
    for (int i = 0; i < 2; ++i) {
        const Side& s = *sides[i];
        SCOPED_TRACE(s.id);
        const Bytes d = Hex(s.d), P = Hex(s.P), r = Hex(s.r), R = Hex(s.R);
        Bytes got(64), z(32);
        ASSERT_EQ(sm2::Sm2PublicFromPrivate(*curve, d.data(), got.data(), got.data() + 32), ZR_OK);
        EXPECT_EQ(got, P);
        ASSERT_EQ(sm2::Sm2PublicFromPrivate(*curve, r.data(), got.data(), got.data() + 32), ZR_OK);
        EXPECT_EQ(got, R);
        ASSERT_EQ(sm2::Sm2ZaCore(*curve, s.id, P.data(), P.data() + 32, z.data()), ZR_OK);
        EXPECT_EQ(z, Hex(s.Z));
        zs[i] = z;
        t[i].resize(32);
        ASSERT_EQ(sm2_kx_t(*curve, d.data(), R.data(), r.data(), t[i].data()), ZR_OK);
    }
    Bytes keyA(32), keyB(32);
    ASSERT_EQ(sm2_kx_shared(*curve, t[0].data(), Hex(B.P).data(), Hex(B.R).data(), zs[0].data(),
                            zs[1].data(), keyA.data()),
              ZR_OK);
    ASSERT_EQ(sm2_kx_shared(*curve, t[1].data(), Hex(A.P).data(), Hex(A.R).data(), zs[0].data(),
                            zs[1].data(), keyB.data()),
              ZR_OK);
    EXPECT_EQ(keyA, keyB);
    EXPECT_EQ(Bytes(keyA.begin(), keyA.begin() + 16), kExampleKey);
}

}  // namespace
}  // namespace zr::test
