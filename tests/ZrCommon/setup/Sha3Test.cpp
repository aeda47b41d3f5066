/*
 * Tests SHA-3 and the original Keccak through the hash context API, where each context goes Init,
 * any number of Updates, Final, then Release. It also tests one-shot ZrHashData, parameter and
 * DigestInfo-prefix queries, export and import of the 200-byte state at block boundaries, and HMAC
 * with a missing key. The kSha3Algs table drives most loops. Its Keccak entries have no OpenSSL
 * name, so the OpenSSL comparisons skip them.
 */
#include <gtest/gtest.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "AlgTestUtil.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrHmac.h"
#include "setup/ZrHashAlgId.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

// block is the sponge rate in bytes, which is 200 minus twice the digest length; for SHA3-256 that
// is 200 - 64 = 136.
struct Sha3Alg {
    uint32_t id;
    const char* oid;  // OpenSSL's name, or null for the original Keccak
    uint32_t block, digest;
};
const Sha3Alg kSha3Algs[] = {
    {ZR_HASH_SHA3_224, "SHA3-224", 144, 28}, {ZR_HASH_SHA3_256, "SHA3-256", 136, 32},
    {ZR_HASH_SHA3_384, "SHA3-384", 104, 48}, {ZR_HASH_SHA3_512, "SHA3-512", 72, 64},
    {ZR_HASH_KECCAK_224, nullptr, 144, 28},  {ZR_HASH_KECCAK_256, nullptr, 136, 32},
    {ZR_HASH_KECCAK_384, nullptr, 104, 48},  {ZR_HASH_KECCAK_512, nullptr, 72, 64},
};

// Uses a 64-byte buffer, the largest digest here, and trims it to the length the context reports.
// Update is skipped for empty input, so the empty message is hashed by Init and Final alone. The
// null second argument to Init starts from a fresh state.
std::vector<uint8_t> OneShot(uint32_t id, const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(64);
    ZrHashCtx* ctx = nullptr;
    uint32_t len = 0;
    EXPECT_EQ(ZrHashInit(&ctx, nullptr, id), ZR_OK);
    if (!data.empty()) {
        EXPECT_EQ(ZrHashUpdate(ctx, data.data(), static_cast<uint32_t>(data.size())), ZR_OK);
    }
    EXPECT_EQ(ZrHashGetInfo(ctx, nullptr, nullptr, &len), ZR_OK);
    EXPECT_EQ(ZrHashFinal(ctx, out.data()), ZR_OK);
    ZrHashRelease(ctx);
    out.resize(len);
    return out;
}

// FIPS 202 examples and the original Keccak submission's values.
TEST(Sha3, KnownAnswers) {
    const struct {
        uint32_t id;
        std::string msg;
        const char* digest;
    } cases[] = {
        {ZR_HASH_SHA3_256, "", "a7ffc6f8bf1ed76651c14756a061d662f580ff4de43b49fa82d80a4b80f8434a"},
        {ZR_HASH_SHA3_256, "abc",
         "3a985da74fe225b2045c172d6bd390bd855f086e3e9d525b46bfe24511431532"},
        {ZR_HASH_SHA3_224, "abc", "e642824c3f8cf24ad09234ee7d3c766fc9a3a5168d0c94ad73b46fdf"},
        {ZR_HASH_SHA3_384, "abc",
         "ec01498288516fc926459f58e2c6ad8df9b473cb0fc08c2596da7cf0e49be4b298d88cea927ac7f539f1edf2"
         "28376d25"},
        {ZR_HASH_SHA3_512, "abc",
         "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e10e116e9192af3c91a7ec576"
         "47e3934057340b4cf408d5a56592f8274eec53f0"},
        {ZR_HASH_SHA3_256, std::string(200, '\xa3'),
         "79f38adec5c20307a98ef76e8324afbfd46cfd81b22e3973c65fa1bd9de31787"},
        {ZR_HASH_KECCAK_256, "",
         "c5d2460186f7233c927e7db2dcc703c0e500b653ca82273b7bfad8045d85a470"},
        {ZR_HASH_KECCAK_256, "abc",
         "4e03657aea45a94fc7d47ba826c8d667c0d1e6e33a64a036ec44f58fa12d6c45"},
    };
    for (const auto& c : cases) {
        // The trace shows the low byte of the id and the message length.
        SCOPED_TRACE(std::to_string(c.id & 0xFF) + " over " + std::to_string(c.msg.size()));
        EXPECT_EQ(ToHex(OneShot(c.id, Bytes(c.msg))), ToHex(Hex(c.digest)));
        // ZrHashData returns the digest length in bytes, so 64 hex characters should give 32.
        if (!c.msg.empty()) {
            std::vector<uint8_t> out(64);
            EXPECT_EQ(ZrHashData(c.id, reinterpret_cast<const uint8_t*>(c.msg.data()),
                                 static_cast<uint32_t>(c.msg.size()), out.data()),
                      std::string(c.digest).size() / 2);
        }
    }
}

// Lengths around the block boundaries, fed in uneven pieces, against OpenSSL
// (the digests `openssl dgst -sha3-*` prints).
TEST(Sha3, MatchesOpenSslAcrossBlocks) {
    // Each length is fed in 13-byte pieces so that pieces straddle the block edges. For SHA3-256
    // the lengths are 1, 135, 136, 137 and 415. With 135 bytes, that is ten pieces of 13 and a
    // last piece of 5.
    for (const auto& a : kSha3Algs) {
        if (a.oid == nullptr) continue;
        for (size_t n : {size_t{1}, size_t{a.block - 1}, size_t{a.block}, size_t{a.block + 1},
                         size_t{3 * a.block + 7}}) {
            SCOPED_TRACE(std::string(a.oid) + " " + std::to_string(n));
            // The length also seeds the data; it is cast to uint8_t, so only its low byte is used.
            const auto data = Pattern(n, static_cast<uint8_t>(n));
            ZrHashCtx* ctx = nullptr;
            ASSERT_EQ(ZrHashInit(&ctx, nullptr, a.id), ZR_OK);
            for (size_t i = 0; i < n; i += 13) {
                const size_t take = std::min<size_t>(13, n - i);
                ASSERT_EQ(ZrHashUpdate(ctx, data.data() + i, static_cast<uint32_t>(take)), ZR_OK);
            }
            std::vector<uint8_t> out(a.digest);
            ASSERT_EQ(ZrHashFinal(ctx, out.data()), ZR_OK);
            ZrHashRelease(ctx);
            EXPECT_EQ(ToHex(out), ToHex(OsslDigest(a.oid, data)));
        }
    }
}

TEST(Sha3, InfoAndPrefixes) {
    for (const auto& a : kSha3Algs) {
        uint32_t block = 0, state = 0, digest = 0;
        // Every variant reports a 200-byte state, and its rate and digest length as in the table.
        ASSERT_EQ(ZrHashGetParam(a.id, &block, &state, &digest), ZR_OK) << std::hex << a.id;
        EXPECT_EQ(block, a.block);
        EXPECT_EQ(state, 200u);
        EXPECT_EQ(digest, a.digest);
        uint8_t prefix[32] = {};
        const uint8_t len = ZrHashGetOid(a.id, prefix);
        // Keccak has no DigestInfo prefix, so the prefix length is 0.
        if (a.oid == nullptr) {
            EXPECT_EQ(len, 0);
            continue;
        }
        // DigestInfo of OpenSSL's OID for the algorithm, ending in 04 len.
        ASSERT_EQ(len, 19);
        // Byte 14 is the last byte of the OID. It runs 7, 8, 9, 10 from SHA3-224 up to SHA3-512,
        // which requires those four ids to be consecutive. Byte 18 is the digest length that
        // follows the 04 tag.
        EXPECT_EQ(prefix[14], 7 + (a.id - ZR_HASH_SHA3_224));
        EXPECT_EQ(prefix[18], a.digest);
    }
    uint8_t sm3[32];
    // The SM3 prefix is one byte shorter, and all 18 bytes are compared against fixed hex.
    ASSERT_EQ(ZrHashGetOid(ZR_HASH_SM3, sm3), 18);
    EXPECT_EQ(ToHex(std::vector<uint8_t>(sm3, sm3 + 18)), "3030300C06082A811CCF5501831105000420");

    ZrHashCtx* ctx = nullptr;
    uint32_t id = 0;
    ASSERT_EQ(ZrHashInit(&ctx, nullptr, ZR_HASH_KECCAK_384), ZR_OK);
    // The context returns the id it was initialised with; a null output or a null context is
    // refused.
    EXPECT_EQ(ZrHashGetAlgId(ctx, &id), ZR_OK);
    EXPECT_EQ(id, ZR_HASH_KECCAK_384);
    EXPECT_EQ(ZrHashGetAlgId(ctx, nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHashGetAlgId(nullptr, &id), ZR_ERR_INVALID_PARAM);
    ZrHashRelease(ctx);
}

// The 200-byte state taken at a block boundary continues in a new context
// (created with it, or given it later) to the digest of the whole message.
TEST(Sha3, MidValuesAtBlockBoundaries) {
    for (const auto& a : kSha3Algs) {
        SCOPED_TRACE(std::to_string(a.id & 0xFF));
        const auto data = Pattern(2 * a.block + 50, 9);
        const auto whole = OneShot(a.id, data);
        ZrHashCtx* ctx = nullptr;
        ASSERT_EQ(ZrHashInit(&ctx, nullptr, a.id), ZR_OK);
        // Feeding exactly two blocks leaves nothing buffered. The exported state then covers 2 *
        // block bytes, which is 272 for SHA3-256.
        ASSERT_EQ(ZrHashUpdate(ctx, data.data(), 2 * a.block), ZR_OK);
        uint8_t mid[200];
        uint32_t count = 0;
        ASSERT_EQ(ZrHashGetMidValue(ctx, mid, &count), ZR_OK);
        EXPECT_EQ(count, 2 * a.block);
        // Bytes waiting for a whole block: no mid value, state untouched.
        ASSERT_EQ(ZrHashUpdate(ctx, data.data() + 2 * a.block, 1), ZR_OK);
        uint8_t other[200] = {};
        // With one byte buffered, export fails and writes nothing: all 200 bytes stay zero, which
        // is 400 hex zeros.
        EXPECT_EQ(ZrHashGetMidValue(ctx, other, &count), ZR_ERR_BAD_LENGTH);
        EXPECT_EQ(ToHex(std::vector<uint8_t>(other, other + 200)), std::string(400, '0'));
        ZrHashRelease(ctx);

        const std::vector<uint8_t> rest(data.begin() + 2 * a.block, data.end());
        // Passing mid to Init starts the context from that state. rest is the 50 bytes after the
        // two blocks, and hashing it must give the whole-message digest.
        ASSERT_EQ(ZrHashInit(&ctx, mid, a.id), ZR_OK);
        ASSERT_EQ(ZrHashUpdate(ctx, rest.data(), static_cast<uint32_t>(rest.size())), ZR_OK);
        std::vector<uint8_t> out(a.digest);
        ASSERT_EQ(ZrHashFinal(ctx, out.data()), ZR_OK);
        EXPECT_EQ(out, whole);
        // SetMidValue reloads the state with its byte count into the same context after Final, so
        // that context can be used again.
        ASSERT_EQ(ZrHashSetMidValue(ctx, mid, 2 * a.block), ZR_OK);
        ASSERT_EQ(ZrHashUpdate(ctx, rest.data(), static_cast<uint32_t>(rest.size())), ZR_OK);
        ASSERT_EQ(ZrHashFinal(ctx, out.data()), ZR_OK);
        EXPECT_EQ(out, whole);
        ZrHashRelease(ctx);
    }
}

// The installer's build takes a missing HMAC key as the empty key.
TEST(Sha3, HmacWithoutKeyIsEmptyKey) {
    const auto data = Bytes("message");
    const uint8_t zero = 0;
    // For both SHA-256 and SHA3-256, a null key and a non-null key of length zero must give the
    // same MAC.
    for (uint32_t id : {ZR_HASH_SHA256, ZR_HASH_SHA3_256}) {
        uint8_t a[64], b[64];
        // On input each length holds the buffer size; on output it holds the MAC length.
        uint32_t aLen = sizeof a, bLen = sizeof b;
        ASSERT_EQ(ZrHmac(id, nullptr, 0, data.data(), 7, a, &aLen), ZR_OK);
        ASSERT_EQ(ZrHmac(id, &zero, 0, data.data(), 7, b, &bLen), ZR_OK);
        EXPECT_EQ(std::vector<uint8_t>(a, a + aLen), std::vector<uint8_t>(b, b + bLen));
    }
    // HMAC-SHA256 with the empty key, by OpenSSL.
    uint8_t mac[32];
    uint32_t len = sizeof mac;
    ASSERT_EQ(ZrHmac(ZR_HASH_SHA256, nullptr, 0, data.data(), 7, mac, &len), ZR_OK);
    uint8_t expected[32];
    unsigned expectedLen = 0;
    // OpenSSL's one-shot HMAC with an empty string key is the reference.
    HMAC(EVP_sha256(), "", 0, data.data(), data.size(), expected, &expectedLen);
    EXPECT_EQ(ToHex(std::vector<uint8_t>(mac, mac + 32)),
              ToHex(std::vector<uint8_t>(expected, expected + expectedLen)));
}

}  // namespace
}  // namespace zr::test
