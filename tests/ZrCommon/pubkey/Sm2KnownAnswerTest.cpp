// The SM2 examples of GB/T 32918 (GM/T 0003) with their fixed k injected.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "PubKeyTestUtil.h"
#include "ZrCommon.h"
#include "pubkey/Sm2Core.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::test::Bytes;
using zr::test::FixedRandom;
using zr::test::Hex;
namespace sm2 = zr::sm2;

// The caller owns the returned example curve; the tests assert that it is non-null before use.
std::unique_ptr<sm2::Curve> ExampleCurve() {
    return zr::test::Sm2ExampleCurve();
}

// Concatenates the parts in list order; an empty list gives an empty result.
Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Runs the standard's whole signing chain on the example curve: d to the public point, then Z for
// the identity, then e = SM3(Z || M), then a signature with the given k, then verification against
// the listed public key.
TEST(Sm2KnownAnswer, ExampleCurveSignature) {
    auto curve = ExampleCurve();
    ASSERT_TRUE(curve);
    const Bytes d = Hex("128B2FA8BD433C6C068C8D803DFF79792A519A55171B1B650C23661D15897263");
    const Bytes px = Hex("0AE4C7798AA0F119471BEE11825BE46202BB79E2A5844495E97C04FF4DF2548A");
    const Bytes py = Hex("7C0240F88F1CD4E16352A73C17B7F16F07353E53A176D684A9FE0C6BB798E857");
    Bytes x(32), y(32), z(32), e(32), r(32), s(32);
    ASSERT_EQ(sm2::Sm2PublicFromPrivate(*curve, d.data(), x.data(), y.data()), ZR_OK);
    EXPECT_EQ(x, px);
    EXPECT_EQ(y, py);
    // Z depends on the identity and the public point; the listed coordinates are passed so that a
    // wrong derivation above cannot mask a Z fault.
    ASSERT_EQ(sm2::Sm2ZaCore(*curve, "ALICE123@YAHOO.COM", px.data(), py.data(), z.data()), ZR_OK);
    EXPECT_EQ(z, Hex("F4A38489E32B45B6F876E3AC2168CA392362DC8F23459C1D1146FC3DBFB7BC9A"));
    // e = SM3(Z || M), hashed here by OpenSSL as an independent check.
    const Bytes zm = Cat({z, Hex("6D65737361676520646967657374")});  // "message digest"
    unsigned int eLen = 0;
    // EVP_Digest writes the 32-byte SM3 value into e and sets eLen.
    ASSERT_EQ(EVP_Digest(zm.data(), zm.size(), e.data(), &eLen, EVP_sm3(), nullptr), 1);
    EXPECT_EQ(e, Hex("B524F552CD82B8B028476E005C377FB19A87E6FC682D48BB5D42E3D9B9EFFE76"));
    {
        // The fixed k is scoped to the signing call alone.
        FixedRandom k(Hex("6CB28D99385C175C94F94E934817663FC176D925DD72B727260DBAAE1FB2F96F"));
        ASSERT_EQ(sm2::Sm2SignCore(*curve, d.data(), e.data(), r.data(), s.data()), ZR_OK);
    }
    EXPECT_EQ(r, Hex("40F1EC59F793D9F49E09DCEF49130D4194F79FB1EED2CAA55BACDB49C4E755D1"));
    EXPECT_EQ(s, Hex("6FC6DAC32C5D5CF10C77DFB20F7C2EB667A457872FB09EC56327A67EC7DEEBE7"));
    EXPECT_EQ(sm2::Sm2VerifyCore(*curve, px.data(), py.data(), e.data(), r.data(), s.data()),
              ZR_OK);
}

// The expected ciphertext is laid out as C1 x, C1 y, C2 (19 bytes, one per byte of the message),
// then C3, which is the C1C2C3 order that decryption is told to use below.
TEST(Sm2KnownAnswer, ExampleCurveEncryption) {
    auto curve = ExampleCurve();
    ASSERT_TRUE(curve);
    const Bytes d = Hex("1649AB77A00637BD5E2EFE283FBF353534AA7F7CB89463F208DDBC2920BB0DA0");
    const Bytes px = Hex("435B39CCA8F3B508C1488AFC67BE491A0F7BA07E581A0E4849A5CF70628A7E0A");
    const Bytes py = Hex("75DDBA78F15FEECB4C7895E2C1CDF5FE01DEBB2CDBADF45399CCF77BBA076A42");
    const std::string msg = "encryption standard";
    const Bytes expected =
        Cat({Hex("245C26FB68B1DDDDB12C4B6BF9F2B6D5FE60A383B0D18D1C4144ABF17F6252E7"),
             Hex("76CB9264C2A7E88E52B19903FDC47378F605E36811F5C07423A24B84400F01B8"),
             Hex("650053A89B41C418B0C3AAD00D886C00286467"),
             Hex("9C3D7360C30156FAB7C80A0276712DA9D8094A634B766D3A285E07480653426D")});
    // 19 message bytes plus 96 gives the 115 bytes that must match expected whole.
    Bytes out(msg.size() + 96);
    {
        FixedRandom k(Hex("4C62EEFD6ECFC2B95B92FD6C3D9575148AFA17425546D49018E5388D49DD7B4F"));
        ASSERT_EQ(sm2::Sm2EncryptOnce(*curve, px.data(), py.data(), zr::ByteView(msg), out.data()),
                  ZR_OK);
    }
    EXPECT_EQ(out, expected);
    zr::SecureBytes plain;
    // The decryptor gets the published ciphertext rather than this run's output, so decryption is
    // checked on its own.
    ASSERT_EQ(sm2::Sm2DecryptCore(*curve, d.data(), expected, ZR_SM2_C1C2C3, plain), ZR_OK);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), msg);
}

// The recommended curve through the exports, with the default identity.
struct RecommendedExample {
    Bytes d = Hex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8");
    Bytes x = Hex("09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020");
    Bytes y = Hex("CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13");
    // The nonce from the standard's example for this curve, used for both the signature and the
    // encryption.
    Bytes k = Hex("59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21");
};

TEST(Sm2KnownAnswer, RecommendedCurveZAndSignature) {
    RecommendedExample ex;
    Bytes z(32);
    // Z under the default identity and the example public point.
    ASSERT_EQ(ZrSm2GetZa("1234567812345678", ex.x.data(), ex.y.data(), z.data()), ZR_OK);
    EXPECT_EQ(z, Hex("B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3"));
    const std::string msg = "message digest";
    Bytes sig(64);
    uint32_t sigLen = 0;
    {
        // ZrSm2SignMsg receives only d and the message, yet must produce the published signature
        // of e = SM3(Z || M); this checks that it derives the public point and the
        // default-identity Z itself.
        FixedRandom k(ex.k);
        ASSERT_EQ(ZrSm2SignMsg(ex.d.data(), reinterpret_cast<const uint8_t*>(msg.data()),
                               static_cast<uint32_t>(msg.size()), sig.data(), &sigLen),
                  ZR_OK);
    }
    EXPECT_EQ(sigLen, 64u);
    EXPECT_EQ(sig, Hex("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3"
                       "B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA"));
}

// The same example through ZrSm2Enc, whose output order is C1C3C2.
TEST(Sm2KnownAnswer, RecommendedCurveEncryptionC1C3C2) {
    RecommendedExample ex;
    const std::string msg = "encryption standard";
    const Bytes expected = Hex(
        "04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73E858F9D81E5430A57B36DAAB"
        "8F950A3C64E6EE6A63094D99283AFF767E124DF059983C18F809E262923C53AEC295D30383B54E39D609D1"
        "60AFCB1908D0BD876621886CA989CA9C7D58087307CA93092D651EFA");
    // The buffer is exactly message length plus 96 bytes, which is the length of expected.
    Bytes out(msg.size() + 96);
    uint32_t outLen = static_cast<uint32_t>(out.size());
    {
        FixedRandom k(ex.k);
        ASSERT_EQ(ZrSm2Enc(ex.x.data(), ex.y.data(), reinterpret_cast<const uint8_t*>(msg.data()),
                           static_cast<uint32_t>(msg.size()), out.data(), &outLen),
                  ZR_OK);
    }
    EXPECT_EQ(out, expected);
    Bytes plain(msg.size());
    uint32_t plainLen = static_cast<uint32_t>(plain.size());
    // The plaintext buffer is exactly the message length.
    ASSERT_EQ(ZrSm2Dec(ex.d.data(), expected.data(), static_cast<uint32_t>(expected.size()),
                       plain.data(), &plainLen),
              ZR_OK);
    EXPECT_EQ(std::string(plain.begin(), plain.end()), msg);
}

}  // namespace
