/*
 * Tests RC2 in two ways: through the key-schedule routines and through the symmetric dispatcher,
 * which picks RC2 by algorithm id. Both are checked against the RFC 2268 vectors and against
 * OpenSSL output from OsslCrypt, and every encryption is decrypted again to confirm the round
 * trip. A schedule must be filled by ZrRc2SetKey before any schedule-based call, because those
 * calls read that word array. The file also covers argument checks, how keys longer than 128 bytes
 * are cut, and the sizes reported for RC4.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AlgTestUtil.h"
#include "ZrError.h"
#include "ZrSymm.h"
#include "setup/ZrRc2.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

// Sizes ks to ZR_RC2_SCHEDULE_WORDS zeroed words first, so ZrRc2SetKey writes into a buffer of the
// length it expects. A failure is only an EXPECT, so the caller carries on with the zeroed
// schedule. The key is returned unchanged.
std::vector<uint8_t> Schedule(const std::vector<uint8_t>& key, std::vector<uint32_t>* ks) {
    ks->assign(ZR_RC2_SCHEDULE_WORDS, 0);
    EXPECT_EQ(ZrRc2SetKey(key.data(), static_cast<int32_t>(key.size()), ks->data()), ZR_OK);
    return key;
}

// The vectors of RFC 2268 whose effective key bits are eight times the key
// length.
TEST(Rc2, Rfc2268Vectors) {
    const struct {
        const char* key;
        const char* plain;
        const char* cipher;
    } cases[] = {
        {"ffffffffffffffff", "ffffffffffffffff", "278b27e42e2f0d49"},
        {"3000000000000000", "1000000000000001", "30649edf9be7d2c2"},
        {"88bca90e90875a7f0f79c384627bafb2", "0000000000000000", "2269552ab0f85ca6"},
    };
    // Each vector is a single 8-byte block, so one ECB call covers it. Hex strings are compared so
    // that a mismatch prints readable values.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        std::vector<uint32_t> ks;
        Schedule(Hex(c.key), &ks);
        const auto plain = Hex(c.plain);
        std::vector<uint8_t> out(8), back(8);
        ASSERT_EQ(ZrRc2EncryptEcb(ks.data(), plain.data(), 8, out.data()), ZR_OK);
        EXPECT_EQ(ToHex(out), ToHex(Hex(c.cipher)));
        ASSERT_EQ(ZrRc2DecryptEcb(ks.data(), out.data(), 8, back.data()), ZR_OK);
        EXPECT_EQ(back, plain);
    }
}

// The dispatcher's three RC2 ids against OpenSSL's RC2 with the same key and
// effective length (`openssl enc -provider legacy -provider default
// -rc2-64-cbc -nopad` and its siblings), both directions and both modes.
TEST(Rc2, DispatcherMatchesOpenSsl) {
    const struct {
        uint32_t id;
        size_t keyLen;
        const char* cbc;
        const char* ecb;  // OpenSSL's ECB name fixes 128 bits: 16-byte key only
    } cases[] = {
        {ZR_SYMM_RC2_128, 16, "RC2-CBC", "RC2-ECB"},
        {ZR_SYMM_RC2_64, 8, "RC2-64-CBC", nullptr},
        {ZR_SYMM_RC2_40, 5, "RC2-40-CBC", nullptr},
    };
    // 40 bytes is five 8-byte blocks, which lets both this library and OpenSSL (run with -nopad)
    // process the data without padding.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cbc);
        uint32_t block = 0, keyLen = 0;
        ASSERT_EQ(ZrSymmGetInfo(c.id, &block, &keyLen), ZR_OK);
        EXPECT_EQ(block, 8u);
        EXPECT_EQ(keyLen, c.keyLen);
        const auto key = Pattern(c.keyLen, 3), iv = Pattern(8, 4), data = Pattern(40, 5);
        std::vector<uint8_t> out(40), back(40);
        uint32_t len = 40;
        ASSERT_EQ(ZrSymmEncCbc(c.id, key.data(), iv.data(), data.data(), 40, out.data(), &len),
                  ZR_OK);
        // OsslCrypt returns nothing when OpenSSL cannot run the cipher, which is why an empty
        // result is reported as a missing legacy provider.
        const auto expected = OsslCrypt(c.cbc, key, iv, data, true, false);
        ASSERT_FALSE(expected.empty()) << "OpenSSL's legacy provider is missing";
        EXPECT_EQ(ToHex(out), ToHex(expected));
        ASSERT_EQ(ZrSymmDecCbc(c.id, key.data(), iv.data(), out.data(), 40, back.data(), &len),
                  ZR_OK);
        EXPECT_EQ(back, data);
        // The schedule interface gives the same, and a null iv means zeros.
        std::vector<uint32_t> ks;
        Schedule(key, &ks);
        // The schedule CBC call takes input, output, length, iv and then the schedule last, unlike
        // the ECB call, which takes the schedule first.
        ASSERT_EQ(ZrRc2EncryptCbc(data.data(), back.data(), 40, iv.data(), ks.data()), ZR_OK);
        EXPECT_EQ(back, out);
        // The null-iv result is checked against OpenSSL run with eight zero bytes as its iv.
        ASSERT_EQ(ZrRc2EncryptCbc(data.data(), back.data(), 40, nullptr, ks.data()), ZR_OK);
        EXPECT_EQ(ToHex(back),
                  ToHex(OsslCrypt(c.cbc, key, std::vector<uint8_t>(8), data, true, false)));
        // Decrypts in place, with the same buffer as input and output.
        ASSERT_EQ(ZrRc2DecryptCbc(back.data(), back.data(), 40, nullptr, ks.data()), ZR_OK);
        EXPECT_EQ(back, data);
        // All three ids round-trip in ECB, but only the 128-bit case also has an OpenSSL
        // reference.
        ASSERT_EQ(ZrSymmEncEcb(c.id, key.data(), data.data(), 40, out.data(), &len), ZR_OK);
        if (c.ecb != nullptr) {
            EXPECT_EQ(ToHex(out), ToHex(OsslCrypt(c.ecb, key, {}, data, true, false)));
        }
        ASSERT_EQ(ZrSymmDecEcb(c.id, key.data(), out.data(), 40, back.data(), &len), ZR_OK);
        EXPECT_EQ(back, data);
    }
}

// Null key, zero or negative key length, and null schedule are each refused. Data lengths of 0 and
// 12 (12 is not a whole number of 8-byte blocks) are refused by both ECB and CBC.
TEST(Rc2, Arguments) {
    const auto key = Pattern(16);
    std::vector<uint32_t> ks(ZR_RC2_SCHEDULE_WORDS);
    uint8_t buf[16] = {};
    EXPECT_EQ(ZrRc2SetKey(nullptr, 16, ks.data()), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrRc2SetKey(key.data(), 0, ks.data()), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrRc2SetKey(key.data(), -1, ks.data()), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrRc2SetKey(key.data(), 16, nullptr), ZR_ERR_INVALID_PARAM);
    ASSERT_EQ(ZrRc2SetKey(key.data(), 16, ks.data()), ZR_OK);
    for (uint32_t len : {0u, 12u}) {
        EXPECT_EQ(ZrRc2EncryptEcb(ks.data(), buf, len, buf), ZR_ERR_INVALID_PARAM) << len;
        EXPECT_EQ(ZrRc2DecryptCbc(buf, buf, len, nullptr, ks.data()), ZR_ERR_INVALID_PARAM) << len;
    }
    // A null schedule for ECB and a null input for CBC are refused.
    EXPECT_EQ(ZrRc2EncryptEcb(nullptr, buf, 8, buf), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrRc2EncryptCbc(nullptr, buf, 8, nullptr, ks.data()), ZR_ERR_INVALID_PARAM);

    // A key beyond 128 bytes is used as its first 128.
    const auto longKey = Pattern(200, 7);
    std::vector<uint32_t> a(ZR_RC2_SCHEDULE_WORDS), b(ZR_RC2_SCHEDULE_WORDS);
    // Schedules from the 200-byte key and from its first 128 bytes must match word for word.
    ASSERT_EQ(ZrRc2SetKey(longKey.data(), 200, a.data()), ZR_OK);
    ASSERT_EQ(ZrRc2SetKey(longKey.data(), 128, b.data()), ZR_OK);
    EXPECT_EQ(a, b);

    // 40-bit RC4 is known by its sizes only.
    uint32_t block = 0, keyLen = 0, len = 16;
    // RC4 reports a 1-byte block because it is a stream cipher. The 40-bit id gives its sizes, but
    // ECB through it is refused.
    EXPECT_EQ(ZrSymmGetInfo(ZR_SYMM_RC4_40, &block, &keyLen), ZR_OK);
    EXPECT_EQ(block, 1u);
    EXPECT_EQ(keyLen, 5u);
    EXPECT_EQ(ZrSymmEncEcb(ZR_SYMM_RC4_40, key.data(), buf, 16, buf, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSymmGetInfo(ZR_SYMM_RC4, &block, &keyLen), ZR_OK);
    EXPECT_EQ(block, 1u);
    EXPECT_EQ(keyLen, 16u);
}

}  // namespace
}  // namespace zr::test
