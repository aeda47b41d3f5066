// The key record and the operations that dispatch on its type.
#include <gtest/gtest.h>

#include <cstring>

#include "PubKeyTestUtil.h"
#include "ZrCommon.h"

namespace {

using zr::test::Bytes;

// Makes a new SM2 key pair on every call, with len 32. A failed generation is recorded by
// EXPECT_EQ, but the record is still returned.
ZrAsymKey Sm2Record() {
    ZrAsymKey key{};
    key.type = ZR_KEY_SM2;
    key.len = 32;
    EXPECT_EQ(ZrAsymGenKeyPair(&key), ZR_OK);
    return key;
}

// Generates one RSA key with len 128 the first time it is called. Every later call and every test
// gets that same static record.
const ZrAsymKey& Rsa1024() {
    static const ZrAsymKey key = [] {
        ZrAsymKey k{};
        k.type = ZR_KEY_RSA;
        k.len = 128;
        EXPECT_EQ(ZrAsymGenKeyPair(&k), ZR_OK);
        return k;
    }();
    return key;
}

// Public-only copy: the private fields zero, as a decoder leaves them.
ZrAsymKey PublicOnly(const ZrAsymKey& key) {
    // The copy keeps the type, length and public fields. Only the private fields are zeroed below.
    ZrAsymKey pub = key;
    if (key.type == ZR_KEY_RSA) {
        std::memset(pub.rsa.d, 0, sizeof pub.rsa.d);
        std::memset(pub.rsa.p, 0, 5 * sizeof pub.rsa.p);
    } else {
        std::memset(pub.sm2.d, 0, sizeof pub.sm2.d);
    }
    return pub;
}

TEST(AsymKey, RawOperationsRoundTripForBothTypes) {
    // Runs each test on both key types. The braced list holds copies of the two records.
    for (const ZrAsymKey& key : {Rsa1024(), Sm2Record()}) {
        SCOPED_TRACE(key.type);
        // The input is as long as the RSA modulus (128 bytes) or 32 bytes for SM2. A leading zero
        // byte keeps the RSA block below the modulus.
        Bytes in(key.type == ZR_KEY_RSA ? 128 : 32, 0x21);
        in[0] = 0;
        uint32_t len = 0;
        // With a null output buffer, the call only reports the ciphertext length in len.
        ASSERT_EQ(ZrAsymEnc(&key, in.data(), static_cast<uint32_t>(in.size()), nullptr, &len),
                  ZR_OK);
        Bytes ct(len);
        ASSERT_EQ(ZrAsymEnc(&key, in.data(), static_cast<uint32_t>(in.size()), ct.data(), &len),
                  ZR_OK);
        Bytes plain(ct.size());
        // len goes in as the buffer's capacity and comes back as the plaintext's length, so plain
        // is trimmed to it.
        len = static_cast<uint32_t>(plain.size());
        ASSERT_EQ(ZrAsymDec(&key, ct.data(), static_cast<uint32_t>(ct.size()), plain.data(), &len),
                  ZR_OK);
        plain.resize(len);
        EXPECT_EQ(plain, in);
        // Raw signature: RSA on the padded block, SM2 on a digest.
        Bytes sig(128);
        len = static_cast<uint32_t>(sig.size());
        ASSERT_EQ(ZrAsymSign(&key, in.data(), sig.data(), &len), ZR_OK);
        // An RSA signature is as long as the modulus (128 bytes). An SM2 signature is r and s at
        // 32 bytes each.
        EXPECT_EQ(len, key.type == ZR_KEY_RSA ? 128u : 64u);
    }
}

TEST(AsymKey, ArgumentAndTypeChecks) {
    ZrAsymKey sm2 = Sm2Record();
    Bytes buf(1024);
    uint32_t len = 0;
    // SM2 needs len 32; a size query reports 64.
    sm2.len = 0;
    EXPECT_EQ(ZrAsymSign(&sm2, buf.data(), nullptr, &len), ZR_ERR_INVALID_PARAM);
    sm2.len = 32;
    EXPECT_EQ(ZrAsymSign(&sm2, buf.data(), nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 64u);
    // A buffer one byte short is refused, and len is still set to the 64 bytes needed.
    len = 63;
    EXPECT_EQ(ZrAsymSign(&sm2, buf.data(), buf.data(), &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 64u);

    // An RSA record of len 256 with no key material. A 255-byte input does not match its length
    // and is rejected.
    ZrAsymKey rsa2048{};
    rsa2048.type = ZR_KEY_RSA;
    rsa2048.len = 256;
    len = 1024;
    EXPECT_EQ(ZrAsymEnc(&rsa2048, buf.data(), 255, buf.data(), &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrAsymDec(&rsa2048, buf.data(), 255, buf.data(), &len), ZR_ERR_INVALID_PARAM);

    ZrAsymKey other{};
    // Type 3 is neither RSA nor SM2, so every call that dispatches on the type answers
    // unsupported.
    other.type = 3;
    other.len = 32;
    EXPECT_EQ(ZrAsymGenKeyPair(&other), ZR_ERR_UNSUPPORTED);
    EXPECT_EQ(ZrAsymSign(&other, buf.data(), buf.data(), &len), ZR_ERR_UNSUPPORTED);
    EXPECT_EQ(ZrAsymEnc(&other, buf.data(), 32, buf.data(), &len), ZR_ERR_UNSUPPORTED);
    EXPECT_EQ(ZrAsymDec(&other, buf.data(), 128, buf.data(), &len), ZR_ERR_UNSUPPORTED);
    EXPECT_EQ(ZrAsymGenKeyPair(nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrAsymSign(&sm2, nullptr, buf.data(), &len), ZR_ERR_INVALID_PARAM);

    // The expected results are 0 for a first argument of 1 with the RSA key, 32 for three bytes
    // with 0 and no key, and 0 for empty input.
    EXPECT_EQ(ZrSm3Hash(1, &Rsa1024(), buf.data(), 3, buf.data()), 0u);
    EXPECT_EQ(ZrSm3Hash(0, nullptr, buf.data(), 3, buf.data()), 32u);
    EXPECT_EQ(ZrSm3Hash(0, nullptr, buf.data(), 0, buf.data()), 0u);
}

// Signing or decrypting with a record that holds no private part fails
// instead of computing with zero.
TEST(AsymKey, PublicOnlyRecordCannotSignOrDecrypt) {
    for (const ZrAsymKey& full : {Rsa1024(), Sm2Record()}) {
        SCOPED_TRACE(full.type);
        const ZrAsymKey pub = PublicOnly(full);
        Bytes in(128, 0x11), out(1024);
        in[0] = 0;
        uint32_t len = static_cast<uint32_t>(out.size());
        EXPECT_EQ(ZrAsymSign(&pub, in.data(), out.data(), &len), ZR_ERR_INVALID_PARAM);
        const uint32_t inLen = full.type == ZR_KEY_RSA ? 128 : 97;
        len = static_cast<uint32_t>(out.size());
        // The RSA record encrypts a full 128-byte block, and the SM2 record encrypts a single
        // byte.
        ASSERT_EQ(ZrAsymEnc(&pub, in.data(), inLen == 128 ? 128 : 1, out.data(), &len), ZR_OK);
        // The ciphertext is the first len bytes that the call wrote to out.
        Bytes ct(out.begin(), out.begin() + len);
        len = static_cast<uint32_t>(out.size());
        EXPECT_EQ(ZrAsymDec(&pub, ct.data(), static_cast<uint32_t>(ct.size()), out.data(), &len),
                  ZR_ERR_INVALID_PARAM);
    }
}

}  // namespace
