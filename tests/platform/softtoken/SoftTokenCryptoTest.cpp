// The token's crypto back end against the standards' known answers.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/skf/Skf.h"
#include "platform/softtoken/SoftTokenCrypto.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace zr::softtoken;
using zr::ByteView;
using zr::test::Hex;

// Builds an SM2 point from two hex coordinates by copying each decoded string into the start of
// the point's fixed arrays; the coordinates used here are 64 hex digits, that is 32 bytes, each.
Sm2Point Point(const std::string& x, const std::string& y) {
    Sm2Point p;
    const auto bx = Hex(x), by = Hex(y);
    std::copy(bx.begin(), bx.end(), p.x.begin());
    std::copy(by.begin(), by.end(), p.y.begin());
    return p;
}

// The recommended curve's example with the default signer identity.
const char kD[] = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";
const char kPx[] = "09F9DF311E5421A150DD7D161E4BC5C672179FAD1833FC076BB08FF356F35020";
const char kPy[] = "CCEA490CE26775A52DC6EA718CC1AA600AED05FBF35E084A6632F6072DA9AD13";

TEST(SoftTokenCrypto, Sm2ZValueOfTheDefaultIdentity) {
    std::array<uint8_t, 32> z;
    // Z is computed from the public point and the signer identity only, so the same Z feeds the
    // signature test below.
    ASSERT_TRUE(Sm2ZValue(Point(kPx, kPy), ByteView(std::string_view(kDefaultSm2Id)), &z));
    EXPECT_EQ(zr::test::ToHex({z.begin(), z.end()}),
              "B2E14C5C79C6DF5B85F4FE7ED8DB7A262B9DA7E07CCB0EA9F4747B8CCDA8A4F3");
}

TEST(SoftTokenCrypto, Sm2VerifiesTheStandardSignature) {
    // e = SM3(Z || "message digest") with Z as above.
    std::array<uint8_t, 32> z;
    ASSERT_TRUE(Sm2ZValue(Point(kPx, kPy), ByteView(std::string_view(kDefaultSm2Id)), &z));
    // The digest that is verified is SM3 over Z followed by the message, which Sm2VerifyDigest
    // takes as given rather than hashing again.
    Digest md;
    Bytes e;
    ASSERT_TRUE(md.Init(SGD_SM3));
    ASSERT_TRUE(md.Update(ByteView(z.data(), z.size())));
    ASSERT_TRUE(md.Update(ByteView(std::string_view("message digest"))));
    ASSERT_TRUE(md.Final(&e));
    Sm2Signature sig;
    const auto r = Hex("F5A03B0648D2C4630EEAC513E1BB81A15944DA3827D5B74143AC7EACEEE720B3");
    const auto s = Hex("B1B6AA29DF212FD8763182BC0D421CA1BB9038FD1F7F42D4840B69C485BBC1AA");
    std::copy(r.begin(), r.end(), sig.r.begin());
    std::copy(s.begin(), s.end(), sig.s.begin());
    auto pub = Sm2FromPublic(Point(kPx, kPy));
    ASSERT_TRUE(pub);
    EXPECT_TRUE(Sm2VerifyDigest(pub.get(), ByteView(e), sig));
    // Flipping the lowest bit of the last byte of s, with key and digest unchanged, must make the
    // same check fail, so the pass above depends on s.
    sig.s[31] ^= 1;
    EXPECT_FALSE(Sm2VerifyDigest(pub.get(), ByteView(e), sig));
}

TEST(SoftTokenCrypto, Sm2DecryptsTheStandardCiphertext) {
    const auto c =
        Hex("04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73E858F9D81E5430A57B36DA"
            "AB"
            "8F950A3C64E6EE6A63094D99283AFF767E124DF059983C18F809E262923C53AEC295D30383B54E39D609D1"
            "60AFCB1908D0BD876621886CA989CA9C7D58087307CA93092D651EFA");
    // The buffer is split at fixed offsets: 32 bytes for x, 32 for y, 32 for the hash, and
    // whatever follows is the cipher text.
    Sm2Cipher cipher;  // C1 || C3 || C2
    std::copy(c.begin(), c.begin() + 32, cipher.c1.x.begin());
    std::copy(c.begin() + 32, c.begin() + 64, cipher.c1.y.begin());
    std::copy(c.begin() + 64, c.begin() + 96, cipher.hash.begin());
    cipher.cipher.assign(c.begin() + 96, c.end());
    auto key = Sm2FromPrivate(ByteView(Hex(kD)), Point(kPx, kPy));
    ASSERT_TRUE(key);
    zr::SecureBytes plain;
    ASSERT_TRUE(Sm2Decrypt(key.get(), cipher, &plain));
    EXPECT_EQ(std::string(plain.begin(), plain.end()), "encryption standard");
    // Changing one bit of the stored hash must make decryption fail, so the hash is checked
    // against the decrypted text and not just carried along.
    cipher.hash[0] ^= 1;
    EXPECT_FALSE(Sm2Decrypt(key.get(), cipher, &plain));
}

TEST(SoftTokenCrypto, Sm2KeyPairMustMatchItsPublicPoint) {
    Sm2Point wrong = Point(kPx, kPy);
    wrong.y[31] ^= 1;
    // A private value paired with a point that differs from its own in one bit is refused, and the
    // same point is also refused on its own below.
    EXPECT_FALSE(Sm2FromPrivate(ByteView(Hex(kD)), wrong));
    EXPECT_FALSE(Sm2FromPublic(wrong)) << "a point off the curve";
    EXPECT_FALSE(Sm2FromPrivate(ByteView(Bytes(32, 0)), Point(kPx, kPy)));
}

TEST(SoftTokenCrypto, Sm3AndSm4KnownAnswers) {
    Digest md;
    Bytes out;
    ASSERT_TRUE(md.Init(SGD_SM3));
    ASSERT_TRUE(md.Update(ByteView(std::string_view("abc"))));
    ASSERT_TRUE(md.Final(&out));
    EXPECT_EQ(zr::test::ToHex(out),
              "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0");
    const auto key = Hex("0123456789ABCDEFFEDCBA9876543210");
    zr::SecureBytes block;
    // The key doubles as the single plain block, the IV is empty because ECB uses none, and the
    // boolean selects the direction that yields the known cipher text.
    ASSERT_TRUE(Sm4Crypt(SGD_SM4_ECB, ByteView(key), {}, true, ByteView(key), &block));
    EXPECT_EQ(zr::test::ToHex({block.begin(), block.end()}), "681EDF34D206965E86B3E94F536E4246");
}

TEST(SoftTokenCrypto, PrivateKeysSurviveTheirTextForm) {
    // The unary plus turns each captureless lambda into a function pointer, so both share one type
    // and fit in one initializer list.
    for (auto make : {+[] { return GenerateSm2(); }, +[] { return GenerateRsa(1024); }}) {
        zr::EvpPkeyPtr key = make();
        ASSERT_TRUE(key);
        const zr::SecureString text = EncodePrivateKey(key.get());
        auto back = DecodePrivateKey(std::string_view(text));
        ASSERT_TRUE(back);
        EXPECT_EQ(KindOf(back.get()), KindOf(key.get()));
        // EVP_PKEY_eq returns 1 only when the decoded key equals the original, which checks the
        // key material and not just its kind.
        EXPECT_EQ(EVP_PKEY_eq(key.get(), back.get()), 1);
    }
    EXPECT_FALSE(DecodePrivateKey("not base64"));
    // Well-formed base64 that does not hold a key must also be refused.
    EXPECT_FALSE(DecodePrivateKey("AAAA"));
}

TEST(SoftTokenCrypto, PinHashes) {
    // A small scrypt cost keeps the test fast, and the legacy settings must keep working next to
    // it.
    const PinKdf cheap{PinKdf::kScrypt, 16, 1, 1, 0};
    for (const PinKdf& kdf : {cheap, kLegacyPinKdf}) {
        std::string salt, hash;
        ASSERT_TRUE(HashPin("123456", kdf, &salt, &hash));
        EXPECT_TRUE(PinMatches("123456", kdf, salt, hash));
        EXPECT_FALSE(PinMatches("123457", kdf, salt, hash));
        EXPECT_FALSE(PinMatches("", kdf, salt, hash));
        std::string salt2, hash2;
        ASSERT_TRUE(HashPin("123456", kdf, &salt2, &hash2));
        // Hashing the same PIN twice gives different hashes because HashPin draws a fresh salt for
        // each call.
        EXPECT_NE(hash, hash2) << "each PIN hash has its own salt";
    }
}

TEST(SoftTokenCrypto, PinKeyDerivationKnownAnswers) {
    struct Case {
        const char* what;
        PinKdf kdf;
        const char *pin, *salt, *hash, *kek;
    } cases[] = {
        // scrypt test vector: the first half is the check value, the second
        // the wrapping key.
        {"scrypt",
         {PinKdf::kScrypt, 1024, 8, 16, 0},
         "password",
         "NaCl",
         "fdbabe1c9d3472007856e7190d01e9fe7c6ad7cbc8237830e77376634b373162",
         "2eaf30d92e22a3886ff109279d9830dac727afb94a83ee6d8360cbdfa2cc0640"},
        {"PBKDF2-HMAC-SHA256",
         {PinKdf::kPbkdf2Sha256, 0, 0, 0, 4096},
         "password",
         "salt",
         "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a",
         nullptr},
    };
    for (const Case& c : cases) {
        PinSecrets secrets;
        ASSERT_TRUE(DerivePinSecrets(c.pin, ByteView(std::string_view(c.salt)), c.kdf, &secrets))
            << c.what;
        // The expected values are 64 hex digits, so the check value is 32 bytes; for scrypt the
        // wrapping key is the next 32 bytes of the same output.
        EXPECT_EQ(ToHex(ByteView(secrets.hash.data(), secrets.hash.size())), c.hash) << c.what;
        // PBKDF2 yields only a check value, so hasKek must be false when the case gives no kek.
        EXPECT_EQ(secrets.hasKek, c.kek != nullptr) << c.what;
        if (c.kek) {
            EXPECT_EQ(ToHex(ByteView(secrets.kek.data(), secrets.kek.size())), c.kek);
        }
    }
    // Settings a state file must not ask for.
    for (const PinKdf& bad :
         {PinKdf{PinKdf::kScrypt, 1000, 8, 1, 0}, PinKdf{PinKdf::kScrypt, 1u << 20, 8, 1, 0},
          PinKdf{PinKdf::kScrypt, 16, 0, 1, 0}, PinKdf{PinKdf::kPbkdf2Sha256, 0, 0, 0, 0}}) {
        PinSecrets secrets;
        // Each bad setting changes one field of an accepted one: a scrypt cost of 1000, which is
        // not a power of two like 16 or 1024; a cost of 1 << 20; a zero second field; or zero
        // PBKDF2 iterations.
        EXPECT_FALSE(DerivePinSecrets("1", ByteView(std::string_view("salt")), bad, &secrets));
    }
}

TEST(SoftTokenCrypto, SealedDataOpensOnlyAsSealed) {
    const Bytes key(32, 7), otherKey(32, 8);
    const std::string plain = "private key bytes";
    Bytes sealed;
    ASSERT_TRUE(Seal(ByteView(key), ByteView(std::string_view(plain)),
                     ByteView(std::string_view("label")), &sealed));
    // The sealed form is a 12-byte IV, then cipher text as long as the plain text, then a 16-byte
    // tag, which is why the cases below flip bytes 0, 14 and the last.
    EXPECT_EQ(sealed.size(), 12 + plain.size() + 16);
    zr::SecureBytes out;
    ASSERT_TRUE(Open(ByteView(key), ByteView(sealed), ByteView(std::string_view("label")), &out));
    EXPECT_EQ(std::string(out.begin(), out.end()), plain);
    Bytes again;
    ASSERT_TRUE(Seal(ByteView(key), ByteView(std::string_view(plain)),
                     ByteView(std::string_view("label")), &again));
    // Sealing the same text under the same key and label twice must give different bytes, since
    // each seal draws a fresh IV.
    EXPECT_NE(again, sealed) << "each seal has its own IV";

    struct Case {
        const char* what;
        Bytes key;
        size_t flip;  // byte of the sealed data to change; SIZE_MAX: none
        const char* label;
    } cases[] = {
        {"another key", otherKey, SIZE_MAX, "label"},
        {"another label", key, SIZE_MAX, "label2"},
        {"changed IV", key, 0, "label"},
        {"changed cipher text", key, 14, "label"},
        {"changed tag", key, sealed.size() - 1, "label"},
        {"short key", Bytes(16, 7), SIZE_MAX, "label"},
    };
    for (const Case& c : cases) {
        Bytes changed = sealed;
        // Each case flips only the lowest bit of one byte, the smallest change the tag must still
        // catch.
        if (c.flip != SIZE_MAX) changed[c.flip] ^= 0x01;
        EXPECT_FALSE(
            Open(ByteView(c.key), ByteView(changed), ByteView(std::string_view(c.label)), &out))
            << c.what;
    }
    // 27 bytes is one less than a 12-byte IV plus a 16-byte tag, so the input cannot hold even an
    // empty message.
    EXPECT_FALSE(Open(ByteView(key), ByteView(sealed.data(), 27), {}, &out)) << "too short";
}

}  // namespace
