// Raw RSA: generation, the public and private operations, and the check of
// a PKCS#1 v1.5 type-1 block.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <vector>

#include "PubKeyTestUtil.h"
#include "ZrCommon.h"
#include "base/OsslPtr.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::test::Bytes;

Bytes FromBn(const BIGNUM* v, size_t len) {
    Bytes b(len);
    EXPECT_EQ(BN_bn2binpad(v, b.data(), static_cast<int>(len)), static_cast<int>(len));
    return b;
}

int Bits(const uint8_t* p, size_t n) {
    BIGNUM* v = BN_bin2bn(p, static_cast<int>(n), nullptr);
    const int bits = BN_num_bits(v);
    BN_free(v);
    return bits;
}

// One 1024-bit key for the whole suite (generation is the slow part).
class Rsa : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        key_ = new ZrAsymKey{};
        key_->type = ZR_KEY_RSA;
        key_->len = 128;
        key_->rsa.eLen = 4;
        ZrRsaKeyPart& r = key_->rsa;
        ASSERT_EQ(ZrRsaGen(1024, r.n, r.e, r.d, r.p, r.q, r.dp, r.dq, r.qinv), ZR_OK);
    }
    static void TearDownTestSuite() { delete key_; }

    // The private operation on any block: how the tests make signatures of
    // hand-built blocks.
    static Bytes Private(const Bytes& block) {
        Bytes out(128);
        EXPECT_EQ(ZrRsaDecD(128, key_->rsa.n, key_->rsa.d, block.data(), out.data()), ZR_OK);
        return out;
    }
    static uint32_t Verify(const Bytes& sig, const Bytes& digest) {
        return ZrRsaVerify(128, key_->rsa.n, key_->rsa.e, 4, digest.data(),
                           static_cast<uint32_t>(digest.size()), sig.data(),
                           static_cast<uint32_t>(sig.size()));
    }

    static ZrAsymKey* key_;
};

ZrAsymKey* Rsa::key_ = nullptr;

TEST_F(Rsa, GeneratedKeyHasExactSizesAndConsistentOperations) {
    const ZrAsymKey& k = *key_;
    EXPECT_EQ(Bits(k.rsa.n, 128), 1024);
    EXPECT_EQ(Bits(k.rsa.p, 64), 512);
    EXPECT_EQ(Bits(k.rsa.q, 64), 512);
    EXPECT_EQ(k.rsa.eLen, 4u);
    EXPECT_EQ(Bytes(k.rsa.e, k.rsa.e + 4), (Bytes{0, 1, 0, 1}));

    Bytes in(128);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i + 3);
    in[0] = 0x00;
    Bytes crt(128), plain(128), back(128);
    ASSERT_EQ(
        ZrRsaDec(128, k.rsa.p, k.rsa.q, k.rsa.dp, k.rsa.dq, k.rsa.qinv, in.data(), crt.data()),
        ZR_OK);
    ASSERT_EQ(ZrRsaDecD(128, k.rsa.n, k.rsa.d, in.data(), plain.data()), ZR_OK);
    EXPECT_EQ(crt, plain);
    ASSERT_EQ(ZrRsaEnc(128, k.rsa.n, k.rsa.e, 4, crt.data(), back.data()), ZR_OK);
    EXPECT_EQ(back, in);
    // e as three bytes 01 00 01 is the same exponent.
    const uint8_t e3[] = {1, 0, 1};
    ASSERT_EQ(ZrRsaEnc(128, k.rsa.n, e3, 3, crt.data(), back.data()), ZR_OK);
    EXPECT_EQ(back, in);
}

// The public operation against OpenSSL's BN_mod_exp for exponents of every
// shape the four exponent bytes allow (odd, even, one, the top bit set) and
// for inputs at the edges: 0, 1, n - 1, and n and above, which encryption
// reduces and verification refuses. Twice each, so that the second run
// takes the kept Montgomery context of the modulus.
TEST_F(Rsa, PublicOperationMatchesBnForEveryExponentShape) {
    const ZrAsymKey& k = *key_;
    zr::BnPtr n(BN_bin2bn(k.rsa.n, 128, nullptr)), v(BN_new()), want(BN_new()), be(BN_new());
    zr::BnCtxPtr ctx(BN_CTX_new());
    std::vector<Bytes> inputs;
    for (int delta : {-1, 0, 1}) {
        BN_copy(v.get(), n.get());
        if (delta < 0) BN_sub_word(v.get(), 1);
        if (delta > 0) BN_add_word(v.get(), 1);
        inputs.push_back(FromBn(v.get(), 128));
    }
    inputs.push_back(Bytes(128, 0));
    Bytes one(128, 0);
    one[127] = 1;
    inputs.push_back(one);
    inputs.push_back(Bytes(128, 0xFF));
    Bytes pattern(128);
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 37 + 11);
    pattern[0] = 0x3C;
    inputs.push_back(pattern);
    for (const uint32_t e : {1u, 2u, 3u, 17u, 65537u, 65538u, 0x80000001u, 0xFFFFFFFFu}) {
        const uint8_t eb[4] = {static_cast<uint8_t>(e >> 24), static_cast<uint8_t>(e >> 16),
                               static_cast<uint8_t>(e >> 8), static_cast<uint8_t>(e)};
        ASSERT_EQ(BN_set_word(be.get(), e), 1);
        for (const Bytes& in : inputs) {
            BN_bin2bn(in.data(), 128, v.get());
            ASSERT_EQ(BN_mod_exp(want.get(), v.get(), be.get(), n.get(), ctx.get()), 1);
            const bool belowN = BN_cmp(v.get(), n.get()) < 0;
            for (int round = 0; round < 2; ++round) {
                Bytes out(128);
                ASSERT_EQ(ZrRsaEnc(128, k.rsa.n, eb, 4, in.data(), out.data()), ZR_OK) << e;
                EXPECT_EQ(out, FromBn(want.get(), 128))
                    << "e " << e << " input " << zr::test::ToHex(in);
                // A verification of the same value: refused outright when it
                // is not below n, else it fails only on the block's form.
                const Bytes digest(20, 0x11);
                EXPECT_EQ(ZrRsaVerify(128, k.rsa.n, eb, 4, digest.data(), 20, in.data(), 128),
                          ZR_ERR_VERIFY_FAILED)
                    << e << (belowN ? " below n" : " not below n");
            }
        }
    }
}

TEST_F(Rsa, ArgumentChecks) {
    const ZrAsymKey& k = *key_;
    Bytes buf(512), out(512);
    uint8_t* b = buf.data();
    EXPECT_EQ(ZrRsaGen(3072, b, b, b, b, b, b, b, b), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrRsaGen(1024, b, b, b, nullptr, b, b, b, b), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrRsaEnc(128, k.rsa.n, k.rsa.e, 5, b, out.data()), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrRsaEnc(128, k.rsa.n, k.rsa.e, 0, b, out.data()), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrRsaEnc(192, k.rsa.n, k.rsa.e, 4, b, out.data()), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrRsaDecD(100, k.rsa.n, k.rsa.d, b, out.data()), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrRsaDec(128, k.rsa.p, nullptr, k.rsa.dp, k.rsa.dq, k.rsa.qinv, b, out.data()),
              ZR_ERR_INVALID_PARAM);
    // A record without its private part: zero factors are refused.
    const Bytes zero(64, 0);
    EXPECT_EQ(ZrRsaDec(128, zero.data(), zero.data(), zero.data(), zero.data(), zero.data(), b,
                       out.data()),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrRsaVerify(128, k.rsa.n, k.rsa.e, 4, b, 20, b, 127), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrRsaVerify(128, k.rsa.n, k.rsa.e, 4, b, 0, b, 128), ZR_ERR_INVALID_PARAM);
}

// Type-1 blocks of the right and the wrong forms, each turned into a
// signature with the private key and checked against digest.
TEST_F(Rsa, VerifyChecksTheWholeBlock) {
    auto block = [](size_t ffCount, const Bytes& content, uint8_t type = 1, uint8_t sep = 0) {
        Bytes b{0x00, type};
        b.insert(b.end(), ffCount, 0xFF);
        b.push_back(sep);
        b.insert(b.end(), content.begin(), content.end());
        return b;
    };
    const Bytes digest117(117, 0x5C), digest118(118, 0x5C), digest20(20, 0x11);
    Bytes junk = digest20;
    junk.insert(junk.begin(), 5, 0x77);  // bytes between the separator and the digest
    // The filler with one byte not FF: its first, one inside, its last.
    auto fillerByte = [&](size_t at) {
        Bytes b = block(105, digest20);
        b[at] = 0xFE;
        return b;
    };
    struct Case {
        const char* what;
        Bytes block;
        Bytes digest;
        uint32_t expected;
    };
    const Case cases[] = {
        {"eight FF, digest fills the rest", block(8, digest117), digest117, ZR_OK},
        {"SHA-1 sized content", block(105, digest20), digest20, ZR_OK},
        {"seven FF", block(7, digest118), digest118, ZR_ERR_VERIFY_FAILED},
        {"block type 2", block(105, digest20, 2), digest20, ZR_ERR_VERIFY_FAILED},
        {"separator not zero", block(105, digest20, 1, 0x01), digest20, ZR_ERR_VERIFY_FAILED},
        {"other digest", block(105, Bytes(20, 0x12)), digest20, ZR_ERR_VERIFY_FAILED},
        {"unexamined bytes before the digest", block(100, junk), digest20, ZR_ERR_VERIFY_FAILED},
        {"filler's first byte not FF", fillerByte(2), digest20, ZR_ERR_VERIFY_FAILED},
        {"non-FF filler", fillerByte(50), digest20, ZR_ERR_VERIFY_FAILED},
        {"filler's last byte not FF", fillerByte(106), digest20, ZR_ERR_VERIFY_FAILED},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(c.block.size(), 128u) << c.what;
        EXPECT_EQ(Verify(Private(c.block), c.digest), c.expected) << c.what;
    }
}

// A signature value not below n is no signature: s + n names the same
// number mod n as s, and would verify too. A fixed key (n starts B7, so
// about two signatures in five leave room for s + n in 128 octets) and the
// first digest whose signature does make the row.
TEST(RsaVerify, ValueNotBelowNIsRefused) {
    const ZrAsymKey key = zr::test::KeyFromPem(zr::test::FixturePath("pki/rsa1024.key.pem"));
    ASSERT_EQ(key.len, 128u);
    const ZrRsaKeyPart& k = key.rsa;
    zr::BnPtr n(BN_bin2bn(k.n, 128, nullptr));
    bool found = false;
    for (uint8_t v = 0; v < 64 && !found; ++v) {
        Bytes block(128, 0xFF);
        block[0] = 0x00;
        block[1] = 0x01;
        block[107] = 0x00;
        const Bytes digest(20, v);
        std::copy(digest.begin(), digest.end(), block.begin() + 108);
        Bytes sig(128);
        ASSERT_EQ(ZrRsaDecD(128, k.n, k.d, block.data(), sig.data()), ZR_OK);
        zr::BnPtr plusN(BN_bin2bn(sig.data(), 128, nullptr));
        ASSERT_EQ(BN_add(plusN.get(), plusN.get(), n.get()), 1);
        if (BN_num_bytes(plusN.get()) > 128) continue;
        found = true;
        auto verify = [&](const Bytes& value) {
            return ZrRsaVerify(128, k.n, k.e, k.eLen, digest.data(), 20, value.data(), 128);
        };
        EXPECT_EQ(verify(sig), ZR_OK);
        EXPECT_EQ(verify(FromBn(plusN.get(), 128)), ZR_ERR_VERIFY_FAILED);
        EXPECT_EQ(verify(FromBn(n.get(), 128)), ZR_ERR_VERIFY_FAILED);
    }
    EXPECT_TRUE(found);
}

}  // namespace
