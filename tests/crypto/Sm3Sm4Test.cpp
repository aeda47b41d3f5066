#include <gtest/gtest.h>

#include <string>

#include "crypto/sm3/sm3.h"
#include "crypto/sm4/sm4.h"
#include "tests/crypto/GmTestSupport.h"

namespace zr::gm {
namespace {

using zr::test::Hex;
using zr::test::ToHex;

TEST(Sm3, StandardVectors) {
    std::string abcd16;
    for (int i = 0; i < 16; ++i) abcd16 += "abcd";
    const struct {
        std::string msg;
        const char* digest;
    } cases[] = {
        {"abc", "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
        {abcd16, "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732"},
    };
    for (const auto& c : cases) {
        Sm3Digest d;
        ASSERT_TRUE(sm3_digest({ByteView(c.msg)}, &d));
        EXPECT_EQ(ToHex({d.begin(), d.end()}), c.digest) << c.msg;
        // The same bytes in two parts give the same digest.
        ASSERT_TRUE(sm3_digest({ByteView(c.msg).Sub(0, 1), ByteView(c.msg).Sub(1)}, &d));
        EXPECT_EQ(ToHex({d.begin(), d.end()}), c.digest) << c.msg;
    }
    EXPECT_EQ(EVP_MD_get_block_size(gm_sm3()), 64);
}

// GB/T 32907's block, as the first block of a CBC encryption with a zero IV;
// the second block is the padding.
TEST(Sm4, StandardVectorAndPadding) {
    const auto key = Hex("0123456789ABCDEFFEDCBA9876543210");
    const std::vector<uint8_t> zeroIv(16, 0);
    auto out = sm4_cbc_encrypt(key, zeroIv, key);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 32u);
    EXPECT_EQ(ToHex({out->begin(), out->begin() + 16}), "681EDF34D206965E86B3E94F536E4246");

    // Round trips across the padding boundaries, checked against openssl enc.
    const auto iv = Hex("000102030405060708090A0B0C0D0E0F");
    for (size_t len : {0, 1, 15, 16, 17, 32}) {
        SCOPED_TRACE(len);
        const std::string plain(len, 'x');
        auto c = sm4_cbc_encrypt(key, iv, ByteView(plain));
        ASSERT_TRUE(c);
        EXPECT_EQ(c->size(), (len / 16 + 1) * 16);
        std::string theirs;
        ASSERT_TRUE(
            test::Openssl({"enc", "-sm4-cbc", "-K", ToHex(key), "-iv", ToHex(iv)}, &theirs, plain));
        EXPECT_EQ(ToHex(*c), ToHex(test::Bytes(theirs)));
        auto back = sm4_cbc_decrypt(key, iv, *c);
        ASSERT_TRUE(back);
        EXPECT_EQ(std::string(back->begin(), back->end()), plain);
    }
}

// The module's own cores: SM3 through init, update in pieces and final, and
// one compression of the padded block of "abc"; SM4's schedule and blocks.
TEST(Sm3Core, PiecesAndOneBlock) {
    std::string abcd16;
    for (int i = 0; i < 16; ++i) abcd16 += "abcd";
    const struct {
        std::string msg;
        size_t split;
        const char* digest;
    } cases[] = {
        {"abc", 1, "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
        {abcd16, 63, "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732"},
        {"", 0, "1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B"},
    };
    for (const auto& c : cases) {
        sm3_ctx_t ctx;
        sm3_init(&ctx);
        sm3_update(&ctx, c.msg.data(), c.split);
        sm3_update(&ctx, c.msg.data() + c.split, c.msg.size() - c.split);
        uint8_t d[32];
        sm3_final(d, &ctx);
        EXPECT_EQ(ToHex({d, d + 32}), c.digest) << c.msg;
    }
    uint8_t block[64] = {'a', 'b', 'c', 0x80};
    block[63] = 24;  // the message length in bits
    sm3_ctx_t ctx;
    sm3_init(&ctx);
    sm3_block(&ctx, block);
    std::vector<uint8_t> v;
    for (uint32_t w : ctx.v) {
        for (int shift = 24; shift >= 0; shift -= 8) v.push_back(static_cast<uint8_t>(w >> shift));
    }
    EXPECT_EQ(ToHex(v), cases[0].digest);
}

TEST(Sm4Core, ScheduleAndBlocks) {
    const auto key = Hex("0123456789ABCDEFFEDCBA9876543210");
    sm4_key_t enc{}, dec{};
    const struct {
        const unsigned char* key;
        int bits;
        sm4_key_t* ks;
        int result;
    } cases[] = {
        {key.data(), 128, &enc, 1},  {key.data(), 128, nullptr, -1}, {nullptr, 128, &enc, -1},
        {key.data(), 192, &enc, -2}, {key.data(), 256, &enc, -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sm4_set_encrypt_key(c.key, c.bits, c.ks), c.result) << c.bits;
        EXPECT_EQ(sm4_set_decrypt_key(c.key, c.bits, c.ks == &enc ? &dec : c.ks), c.result);
    }
    ASSERT_EQ(sm4_set_encrypt_key(key.data(), 128, &enc), 1);
    ASSERT_EQ(sm4_set_decrypt_key(key.data(), 128, &dec), 1);
    // The first four words are the key words XOR FK; the round keys of the
    // decryption schedule are those of the encryption one reversed.
    EXPECT_EQ(enc.rk[0], 0x01234567u ^ 0xA3B1BAC6u);
    EXPECT_EQ(dec.rk[3], 0x76543210u ^ 0xB27022DCu);
    EXPECT_EQ(enc.rk[4], 0xF12186F9u);  // rk0 of the standard's example
    for (int i = 0; i < 32; ++i) EXPECT_EQ(dec.rk[4 + i], enc.rk[35 - i]) << i;
    uint8_t out[16], back[16];
    sm4_encrypt_block(key.data(), out, &enc);
    EXPECT_EQ(ToHex({out, out + 16}), "681EDF34D206965E86B3E94F536E4246");
    sm4_decrypt_block(out, back, &dec);
    EXPECT_EQ(ToHex({back, back + 16}), ToHex(key));
}

TEST(Sm4, RefusesBadInput) {
    const auto key = Hex("0123456789ABCDEFFEDCBA9876543210");
    const auto iv = Hex("000102030405060708090A0B0C0D0E0F");
    const auto block = *sm4_cbc_encrypt(key, iv, ByteView(std::string("abc")));
    EXPECT_FALSE(sm4_cbc_encrypt(Hex("0011"), iv, block));
    EXPECT_FALSE(sm4_cbc_encrypt(key, Hex("0011"), block));
    EXPECT_FALSE(sm4_cbc_decrypt(key, iv, ByteView()));
    EXPECT_FALSE(sm4_cbc_decrypt(key, iv, ByteView(block).Sub(0, 15)));
    // Another key leaves the padding wrong (with overwhelming probability).
    EXPECT_FALSE(sm4_cbc_decrypt(Hex("00000000000000000000000000000000"), iv, block));
}

}  // namespace
}  // namespace zr::gm
