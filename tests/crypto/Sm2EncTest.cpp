/*
 * Tests SM2 public-key encryption. It covers known answers under a fixed k, the size-query and
 * capacity rules of sm2_encrypt and sm2_decrypt, the rejection of altered ciphertexts, and
 * conversion between the raw layout and OpenSSL's DER form, checked against the openssl command.
 * Keys come either from KeyFiles or from fixed private scalars. FixedRandom scopes pin k, and
 * their closing braces end the pinned draws before any later call. Each raw ciphertext is the
 * plaintext length plus 97: one format byte, 64 bytes of C1, then C2, then the 32-byte C3.
 */
#include <gtest/gtest.h>

#include "base/ByteWriter.h"

#include <string>

#include "crypto/ec/sm2_enc.h"
#include "crypto/objects/gm_objects.h"
#include "crypto/pkcs7/wrapchip.h"
#include "crypto/sm2dsa/sm2_key.h"
#include "tests/crypto/GmTestSupport.h"

namespace zr::gm {
namespace {

using zr::test::Hex;
using zr::test::ToHex;

// The worked examples with their k: the example curve in the module's own
// layout, the recommended curve given as C1 || C3 || C2 (C1 = x1 || y1, whose
// x1 happens to begin with 04).
TEST(Sm2Enc, KnownAnswers) {
    // Both examples encrypt these 19 bytes, so each raw ciphertext is 19 + 97 = 116 bytes.
    const std::string msg = "encryption standard";
    {
        EvpPkeyPtr key(sm2_pkey_new_private(
            GM_NID_sm2_256v1,
            Hex("1649AB77A00637BD5E2EFE283FBF353534AA7F7CB89463F208DDBC2920BB0DA0")));
        ASSERT_TRUE(key);
        std::optional<std::vector<uint8_t>> c;
        {
            // The inner braces destroy k before decryption, so only the encryption draws the fixed
            // value.
            test::FixedRandom k(
                Hex("4C62EEFD6ECFC2B95B92FD6C3D9575148AFA17425546D49018E5388D49DD7B4F"));
            c = sm2_encrypt_bytes(key.get(), ByteView(msg));
        }
        ASSERT_TRUE(c);
        // In order, the expected bytes are the 04 byte, 32-byte x1, 32-byte y1, the 19-byte C2,
        // and the 32-byte C3.
        EXPECT_EQ(ToHex(*c),
                  "04"
                  "245C26FB68B1DDDDB12C4B6BF9F2B6D5FE60A383B0D18D1C4144ABF17F6252E7"
                  "76CB9264C2A7E88E52B19903FDC47378F605E36811F5C07423A24B84400F01B8"
                  "650053A89B41C418B0C3AAD00D886C00286467"
                  "9C3D7360C30156FAB7C80A0276712DA9D8094A634B766D3A285E07480653426D");
        auto back = sm2_decrypt_bytes(key.get(), *c);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), msg);
    }
    {
        EvpPkeyPtr key(sm2_pkey_new_private(
            GM_NID_sm2_256,
            Hex("3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8")));
        ASSERT_TRUE(key);
        std::optional<std::vector<uint8_t>> c;
        {
            test::FixedRandom k(
                Hex("59276E27D506861A16680F3AD9C02DCCEF3CC1FA3CDBE4CE6D54B80DEAC1BC21"));
            c = sm2_encrypt_bytes(key.get(), ByteView(msg));
        }
        ASSERT_TRUE(c);
        ASSERT_EQ(c->size(), msg.size() + 97);
        // 04 || C1 || C2 || C3 rearranged as C1 || C3 || C2.
        const ByteView whole(*c);
        ByteWriter c1c3c2;
        // Sub(1, 64) skips the format byte and takes x1 || y1 as C1.
        c1c3c2.PutBytes(whole.Sub(1, 64));
        // The last 32 bytes are C3; for 116 bytes that is offsets 84 to 115.
        c1c3c2.PutBytes(whole.Sub(whole.size() - 32));
        // C2 is the 116 - 97 = 19 bytes starting at offset 65.
        c1c3c2.PutBytes(whole.Sub(65, whole.size() - 97));
        EXPECT_EQ(ToHex(c1c3c2.bytes()),
                  "04EBFC718E8D1798620432268E77FEB6415E2EDE0E073C0F4F640ECD2E149A73"
                  "E858F9D81E5430A57B36DAAB8F950A3C64E6EE6A63094D99283AFF767E124DF0"
                  "59983C18F809E262923C53AEC295D30383B54E39D609D160AFCB1908D0BD8766"
                  "21886CA989CA9C7D58087307CA93092D651EFA");
    }
}

// Lengths, the size query and capacities; a failed call writes nothing.
TEST(Sm2Enc, LengthsAndCapacity) {
    test::KeyFiles files("SM2");
    EvpPkeyPtr key = test::LoadPrivateKey(files.key);
    ASSERT_TRUE(key);
    const std::vector<uint8_t> plain(16, 0x5A);

    size_t len = 0;
    // With a null output the call only reports the size: 16 + 97 = 113.
    ASSERT_EQ(sm2_encrypt(plain.data(), 16, nullptr, &len, key.get()), 1);
    EXPECT_EQ(len, 113u);
    std::vector<uint8_t> out(113, 0xEE);
    // One byte short of 113 fails, sets len to 0, and leaves every 0xEE fill byte in place.
    len = 112;
    EXPECT_EQ(sm2_encrypt(plain.data(), 16, out.data(), &len, key.get()), 0);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(out, std::vector<uint8_t>(113, 0xEE));
    len = out.size();
    ASSERT_EQ(sm2_encrypt(plain.data(), 16, out.data(), &len, key.get()), 1);
    ASSERT_EQ(len, 113u);

    // Decryption checks the capacity before it writes anything.
    std::vector<uint8_t> back(16, 0xEE);
    size_t backLen = 0;
    // The decryption size query gives 113 - 97 = 16.
    ASSERT_EQ(sm2_decrypt(out.data(), out.size(), nullptr, &backLen, key.get()), 1);
    EXPECT_EQ(backLen, 16u);
    backLen = 15;
    EXPECT_EQ(sm2_decrypt(out.data(), out.size(), back.data(), &backLen, key.get()), 0);
    EXPECT_EQ(backLen, 0u);
    EXPECT_EQ(back, std::vector<uint8_t>(16, 0xEE));
    backLen = 16;
    ASSERT_EQ(sm2_decrypt(out.data(), out.size(), back.data(), &backLen, key.get()), 1);
    EXPECT_EQ(back, plain);

    // n = 0 checks that an empty plaintext gives a 97-byte ciphertext that decrypts to nothing.
    for (size_t n : {0, 1, 100}) {
        SCOPED_TRACE(n);
        const std::vector<uint8_t> p(n, 0x42);
        auto a = sm2_encrypt_bytes(key.get(), p);
        auto b = sm2_encrypt_bytes(key.get(), p);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->size(), n + 97);
        // No FixedRandom is alive here, so two encryptions of the same plaintext must differ.
        EXPECT_NE(*a, *b);  // a fresh k each time
        for (const auto* c : {&*a, &*b}) {
            auto d = sm2_decrypt_bytes(key.get(), *c);
            ASSERT_TRUE(d);
            EXPECT_EQ(std::vector<uint8_t>(d->begin(), d->end()), p);
        }
    }
    // 96 bytes is one short of the 97-byte minimum, so both a real decryption and a size query are
    // refused.
    const std::vector<uint8_t> short96(96, 0x04);
    backLen = 100;
    EXPECT_EQ(sm2_decrypt(short96.data(), 96, back.data(), &backLen, key.get()), 0);
    EXPECT_EQ(sm2_decrypt(short96.data(), 96, nullptr, &backLen, key.get()), 0);
}

// Tampering: every change but the point-format byte fails, and a failed
// decryption leaves no plaintext in the caller's buffer.
TEST(Sm2Enc, TamperedCiphertexts) {
    test::KeyFiles files("SM2");
    EvpPkeyPtr key = test::LoadPrivateKey(files.key);
    ASSERT_TRUE(key);
    const std::string secret = "sixteen byte key";
    // The 16-byte secret gives 113 bytes: offset 0 is the format byte, 1 to 32 are x1, 33 to 64
    // are y1, 65 to 80 are C2, and 81 to 112 are C3. So offset 80 is C2's last byte and c.size() -
    // 1 is C3's last.
    const auto c = *sm2_encrypt_bytes(key.get(), ByteView(secret));
    const struct {
        const char* name;
        size_t offset;
        bool decrypts;
    } cases[] = {
        {"point format byte", 0, true}, {"x1", 5, false},       {"y1 (off the curve)", 64, false},
        {"C2 first", 65, false},        {"C2 last", 80, false}, {"C3", c.size() - 1, false},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        auto bad = c;
        // Flipping the low bit turns 04 into 05 at offset 0; the table expects decryption to still
        // succeed with that byte changed.
        bad[t.offset] ^= 0x01;
        // The buffer is pre-filled with 0xEE so that any partial plaintext written on failure
        // would show.
        std::vector<uint8_t> out(secret.size(), 0xEE);
        size_t len = out.size();
        const int rc = sm2_decrypt(bad.data(), bad.size(), out.data(), &len, key.get());
        if (t.decrypts) {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(std::string(out.begin(), out.end()), secret);
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_EQ(len, 0u);
            EXPECT_EQ(out, std::vector<uint8_t>(secret.size(), 0xEE));
        }
    }
    // A public key decrypts nothing; an ECDSA key encrypts nothing.
    EvpPkeyPtr pub = test::LoadPublicKey(files.pub);
    EXPECT_FALSE(sm2_decrypt_bytes(pub.get(), c));
    test::KeyFiles ec("P-256");
    // Only the public half of the P-256 pair is loaded; encryption with this non-SM2 key must
    // return nothing.
    EvpPkeyPtr ecKey = test::LoadPublicKey(ec.pub);
    EXPECT_FALSE(sm2_encrypt_bytes(ecKey.get(), ByteView(secret)));
}

// OpenSSL writes SM2 ciphertexts as DER (the WrapChip structure); converted,
// they cross in both directions.
TEST(Sm2Enc, InteropWithOpensslDer) {
    test::KeyFiles files("SM2");
    EvpPkeyPtr key = test::LoadPrivateKey(files.key);
    ASSERT_TRUE(key);
    for (size_t n : {1, 16, 200}) {
        SCOPED_TRACE(n);
        std::string plain(n, '\0');
        // Each byte gets i * 13 + 5 truncated to a char, so the pattern changes at every position
        // and wraps for n = 200.
        for (size_t i = 0; i < n; ++i) plain[i] = static_cast<char>(i * 13 + 5);

        auto ours = sm2_encrypt_bytes(key.get(), ByteView(plain));
        ASSERT_TRUE(ours);
        // Our raw form is converted to DER first; pkeyutl -decrypt writes the plaintext to
        // standard output, which is captured in out.
        auto der = sm2_ciphertext_to_der(*ours);
        ASSERT_TRUE(der);
        zr::test::WriteFile(files.dir.Join("ours.der"), *der);
        std::string out;
        ASSERT_TRUE(test::Openssl(
            {"pkeyutl", "-decrypt", "-inkey", files.key, "-in", files.dir.Join("ours.der")}, &out));
        EXPECT_EQ(out, plain);

        zr::test::WriteFile(files.dir.Join("plain"), plain);
        ASSERT_TRUE(test::Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", files.pub, "-in",
                                   files.dir.Join("plain"), "-out", files.dir.Join("theirs.der")}));
        const auto theirs = zr::test::ReadFileBytes(files.dir.Join("theirs.der"));
        // Converting openssl's DER gives the raw layout, which must be n + 97 bytes.
        auto raw = sm2_ciphertext_from_der(theirs);
        ASSERT_TRUE(raw);
        EXPECT_EQ(raw->size(), n + 97);
        auto back = sm2_decrypt_bytes(key.get(), *raw);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
        // Converting back must reproduce openssl's exact file, so the conversion round-trips byte
        // for byte.
        EXPECT_EQ(sm2_ciphertext_to_der(*raw), theirs);
    }
}

// A C1 whose x1 has a leading zero byte keeps its 32-byte field in the raw
// layout, while DER writes the shorter INTEGER; both forms convert exactly.
TEST(Sm2Enc, LeadingZeroCoordinate) {
    test::KeyFiles files("SM2");
    EvpPkeyPtr key = test::LoadPrivateKey(files.key);
    ASSERT_TRUE(key);
    std::optional<std::vector<uint8_t>> c;
    // Each k is a 32-byte big-endian integer; for example k = 258 sets kb[30] = 1 and kb[31] = 2.
    // Every iteration creates and destroys its own FixedRandom.
    for (uint32_t k = 1; k < 5000; ++k) {
        std::vector<uint8_t> kb(32, 0);
        kb[28] = static_cast<uint8_t>(k >> 24);
        kb[29] = static_cast<uint8_t>(k >> 16);
        kb[30] = static_cast<uint8_t>(k >> 8);
        kb[31] = static_cast<uint8_t>(k);
        test::FixedRandom fixed(kb);
        c = sm2_encrypt_bytes(key.get(), ByteView(std::string("abc")));
        ASSERT_TRUE(c);
        // Byte 1 is the first byte of x1; the search stops at the first k whose x1 starts with
        // zero.
        if ((*c)[1] == 0) break;
    }
    // If the loop runs out, c holds the last attempt, and this assertion reports the failure.
    ASSERT_EQ((*c)[1], 0) << "no k below 5000 gives a leading zero";
    auto der = sm2_ciphertext_to_der(*c);
    ASSERT_TRUE(der);
    // Reading the DER back must restore the zero byte, so that x1 fills its full 32-byte field
    // again.
    EXPECT_EQ(sm2_ciphertext_from_der(*der), *c);
    auto back = sm2_decrypt_bytes(key.get(), *c);
    ASSERT_TRUE(back);
    EXPECT_EQ(std::string(back->begin(), back->end()), "abc");
    zr::test::WriteFile(files.dir.Join("c.der"), *der);
    std::string out;
    ASSERT_TRUE(test::Openssl(
        {"pkeyutl", "-decrypt", "-inkey", files.key, "-in", files.dir.Join("c.der")}, &out));
    EXPECT_EQ(out, "abc");
}

TEST(Sm2Enc, DerConversionRejects) {
    // 96 bytes is too short to convert; 97 bytes of 04 is accepted, giving an empty C2.
    EXPECT_FALSE(sm2_ciphertext_to_der(std::vector<uint8_t>(96, 4)));
    const auto good = *sm2_ciphertext_to_der(std::vector<uint8_t>(97, 4));
    auto trailing = good;
    trailing.push_back(0);
    // A trailing byte after the DER structure is refused, and so is a copy truncated by one byte.
    EXPECT_FALSE(sm2_ciphertext_from_der(trailing));
    EXPECT_FALSE(sm2_ciphertext_from_der(ByteView(good).Sub(0, good.size() - 1)));
    // A 33-byte coordinate and a 31-byte hash.
    const auto longX =
        Hex("304A"
            "022101"
            "0000000000000000000000000000000000000000000000000000000000000000"
            "0201"
            "01"
            "0420"
            "0000000000000000000000000000000000000000000000000000000000000000"
            "0400");
    // The SEQUENCE holds a 33-byte x INTEGER (01 followed by 32 zeros), y = 1, a 32-byte hash and
    // an empty C2; the lengths add to 35 + 3 + 34 + 2 = 74 = 0x4A, so only the oversized x is
    // wrong.
    EXPECT_FALSE(sm2_ciphertext_from_der(longX));
    const auto shortHash =
        Hex("3029"
            "0201"
            "01"
            "0201"
            "01"
            "041F"
            "00000000000000000000000000000000000000000000000000000000000000"
            "0400");
    // Here x and y are 1 and the hash OCTET STRING is 0x1F = 31 bytes; the total is 3 + 3 + 33 + 2
    // = 41 = 0x29, so only the hash length is wrong.
    EXPECT_FALSE(sm2_ciphertext_from_der(shortHash));
    // The unmodified encoding still converts, which shows the rejections above came from the
    // changes.
    EXPECT_TRUE(sm2_ciphertext_from_der(good));
}

}  // namespace
}  // namespace zr::gm
