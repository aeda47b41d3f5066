/*
 * Checks the library's HMAC three ways: the one-shot call, an Init/Update/Final stream, and
 * ZrHmacOperation on an initialized context. Results are compared against fixed expected MACs and
 * against OpenSSL's EVP_Q_mac computed at run time. OneShot and Streamed wrap the library calls
 * and return the MAC trimmed to the length the library reports. OsslHmac gives the reference MAC,
 * or an empty vector when OpenSSL fails. Further tests cover the empty message, size queries and
 * short buffers, a caller-supplied mid value, argument checks, and ids the library knows but
 * cannot compute.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AlgTestUtil.h"
#include "ZrCommon.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

// Pairs a library hash id with the digest name handed to OpenSSL and the hash's block length in
// bytes, which sets the key lengths tried in KeyLengthsAndPiecesMatchOpenSsl.
struct Alg {
    uint32_t id;
    const char* name;
    uint32_t block;
};
// The name strings go straight to OpenSSL as digest names, so they must be spelled as OpenSSL
// spells them.
const Alg kAlgs[] = {
    {ZR_HASH_MD5, "MD5", 64},
    {ZR_HASH_SHA1, "SHA1", 64},
    {ZR_HASH_SHA256, "SHA256", 64},
    {ZR_HASH_SHA384, "SHA384", 128},
    {ZR_HASH_SHA512, "SHA512", 128},
    {ZR_HASH_SM3, "SM3", 64},
    {ZR_HASH_RIPEMD160, "RIPEMD160", 64},
};

std::vector<uint8_t> OsslHmac(const char* digest, const std::vector<uint8_t>& key,
                              const std::vector<uint8_t>& data) {
    // EVP_MAX_MD_SIZE holds any digest used here; the vector is then cut to the length EVP_Q_mac
    // reports.
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    size_t len = 0;
    // EVP_Q_mac returns null on failure; len is then forced to zero so the result is empty, which
    // callers catch with ASSERT_FALSE(want.empty()).
    if (EVP_Q_mac(nullptr, "HMAC", nullptr, digest, nullptr, key.data(), key.size(), data.data(),
                  data.size(), out.data(), out.size(), &len) == nullptr) {
        len = 0;
    }
    out.resize(len);
    return out;
}

std::vector<uint8_t> OneShot(uint32_t id, const std::vector<uint8_t>& key,
                             const std::vector<uint8_t>& data) {
    // 64 bytes holds the largest MAC here, SHA512's; len goes in as the capacity and comes back as
    // the MAC length, so the resize trims it, e.g. to 20 for SHA1.
    std::vector<uint8_t> out(64);
    uint32_t len = static_cast<uint32_t>(out.size());
    // EXPECT rather than ASSERT: a failing call is recorded and the function still returns a
    // vector for the caller's comparison.
    EXPECT_EQ(ZrHmac(id, key.data(), static_cast<uint32_t>(key.size()), data.data(),
                     static_cast<uint32_t>(data.size()), out.data(), &len),
              ZR_OK);
    out.resize(len);
    return out;
}

// Init, Update in pieces of the given size (cycled), Final.
std::vector<uint8_t> Streamed(uint32_t id, const std::vector<uint8_t>& key,
                              const std::vector<uint8_t>& data,
                              std::vector<size_t> pieces = {SIZE_MAX},
                              const uint8_t* midValue = nullptr) {
    // A null midValue asks Init for the hash's own starting value; a non-null one is passed
    // through unchanged.
    ZrHmacCtx* ctx = nullptr;
    EXPECT_EQ(ZrHmacInit(id, midValue, key.data(), static_cast<uint32_t>(key.size()), &ctx), ZR_OK);
    // With the default pieces {SIZE_MAX}, min() takes all the remaining data, so there is one
    // Update; with {63} and 500 bytes the pieces are seven of 63 (441) and then 59. Empty data
    // runs no Update, so Final follows Init directly.
    for (size_t i = 0, k = 0; i < data.size(); ++k) {
        // k walks the piece list cyclically and min() clips the last piece to what is left.
        const size_t n = std::min(pieces[k % pieces.size()], data.size() - i);
        EXPECT_EQ(ZrHmacUpdate(ctx, data.data() + i, static_cast<uint32_t>(n)), ZR_OK);
        i += n;
    }
    std::vector<uint8_t> out(64);
    uint32_t len = static_cast<uint32_t>(out.size());
    EXPECT_EQ(ZrHmacFinal(ctx, out.data(), &len), ZR_OK);
    // Released only after Final has written the MAC into out.
    ZrHmacRelease(ctx);
    out.resize(len);
    return out;
}

std::vector<uint8_t> Fill(uint8_t v, size_t n) {
    return std::vector<uint8_t>(n, v);
}

// Published MACs of RFC 2202 (HMAC-MD5, HMAC-SHA-1) and RFC 4231 (SHA-2),
// including the keys longer than the block.
TEST(Hmac, PublishedVectors) {
    // Used with an 80-byte key for MD5/SHA1 (block 64) and a 131-byte key for SHA256 (block 64),
    // so the key must be hashed before use.
    const std::string bigKeyMsg = "Test Using Larger Than Block-Size Key - Hash Key First";
    // Paired with a 131-byte key for SHA512, longer than its 128-byte block, with a message longer
    // than the block too.
    const std::string bigBoth =
        "This is a test using a larger than block-size key and a larger than block-size data. "
        "The key needs to be hashed before being used by the HMAC algorithm.";
    const struct {
        uint32_t id;
        std::vector<uint8_t> key;
        std::string data;
        const char* mac;
    } cases[] = {
        {ZR_HASH_MD5, Fill(0x0B, 16), "Hi There", "9294727A3638BB1C13F48EF8158BFC9D"},
        {ZR_HASH_MD5, Bytes("Jefe"), "what do ya want for nothing?",
         "750C783E6AB0B503EAA86E310A5DB738"},
        {ZR_HASH_MD5, Fill(0xAA, 80), bigKeyMsg, "6B1AB7FE4BD7BF8F0B62E6CE61B9D0CD"},
        {ZR_HASH_SHA1, Fill(0x0B, 20), "Hi There", "B617318655057264E28BC0B6FB378C8EF146BE00"},
        {ZR_HASH_SHA1, Bytes("Jefe"), "what do ya want for nothing?",
         "EFFCDF6AE5EB2FA2D27416D5F184DF9C259A7C79"},
        {ZR_HASH_SHA1, Fill(0xAA, 80), bigKeyMsg, "AA4AE5E15272D00E95705637CE8A3B55ED402112"},
        {ZR_HASH_SHA256, Fill(0x0B, 20), "Hi There",
         "B0344C61D8DB38535CA8AFCEAF0BF12B881DC200C9833DA726E9376C2E32CFF7"},
        {ZR_HASH_SHA256, Bytes("Jefe"), "what do ya want for nothing?",
         "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843"},
        {ZR_HASH_SHA256, Fill(0xAA, 131), bigKeyMsg,
         "60E431591EE0B67F0D8A26AACBF5B77F8E0BC6213728C5140546040F0EE37F54"},
        {ZR_HASH_SHA384, Fill(0x0B, 20), "Hi There",
         "AFD03944D84895626B0825F4AB46907F15F9DADBE4101EC682AA034C7CEBC59CFAEA9EA9076EDE7F4AF1"
         "52E8B2FA9CB6"},
        {ZR_HASH_SHA512, Fill(0x0B, 20), "Hi There",
         "87AA7CDEA5EF619D4FF0B4241A1D6CB02379F4E2CE4EC2787AD0B30545E17CDEDAA833B7D6B8A702038B"
         "274EAEA3F4E4BE9D914EEB61F1702E696C203A126854"},
        {ZR_HASH_SHA512, Fill(0xAA, 131), bigBoth,
         "E37B6A775DC87DBAA4DFA9F96E5E3FFDDEBD71F8867289865DF5A32D20CDC944B6022CAC3C4982B10D5E"
         "EB55C3E4DE15134676FB6DE0446065C97440FA8C6A58"},
    };
    // Each case goes through all three entry points and must give the same expected MAC from each.
    for (const auto& c : cases) {
        // Tags failures with the hash id in hex and the message text.
        SCOPED_TRACE(::testing::Message() << std::hex << c.id << " " << c.data);
        const auto data = Bytes(c.data);
        EXPECT_EQ(OneShot(c.id, c.key, data), Hex(c.mac));
        EXPECT_EQ(Streamed(c.id, c.key, data), Hex(c.mac));
        // ZrHmacOperation path: a context from Init processes the whole message in one call and is
        // released afterwards.
        ZrHmacCtx* ctx = nullptr;
        ASSERT_EQ(
            ZrHmacInit(c.id, nullptr, c.key.data(), static_cast<uint32_t>(c.key.size()), &ctx),
            ZR_OK);
        std::vector<uint8_t> out(64);
        uint32_t len = 64;
        ASSERT_EQ(
            ZrHmacOperation(ctx, data.data(), static_cast<uint32_t>(data.size()), out.data(), &len),
            ZR_OK);
        out.resize(len);
        EXPECT_EQ(out, Hex(c.mac));
        ZrHmacRelease(ctx);
    }
}

// Keys around the block length (as is up to it, hashed above it), messages
// streamed in pieces of 1, 63, 64 and 65 bytes: every hash against OpenSSL.
TEST(Hmac, KeyLengthsAndPiecesMatchOpenSsl) {
    // 500 is not a multiple of 64 or 128, so every split ends on a partial block.
    const auto data = Pattern(500, 2);
    for (const auto& a : kAlgs) {
        // For SHA256 this tries keys of 1, 20, 63, 64, 65 and 192 bytes: up to 64 are used as they
        // are, 65 and 192 are hashed first.
        for (uint32_t keyLen : {1u, 20u, a.block - 1, a.block, a.block + 1, 3 * a.block}) {
            SCOPED_TRACE(::testing::Message() << a.name << " key " << keyLen);
            const auto key = Pattern(keyLen, 9);
            const auto want = OsslHmac(a.name, key, data);
            // Empty means OpenSSL could not compute the MAC, for example if the digest is not
            // available to it; stop rather than compare against nothing.
            ASSERT_FALSE(want.empty());
            EXPECT_EQ(OneShot(a.id, key, data), want);
            // A piece of 1 pushes every byte through the partial-block buffer; 63, 64 and 65
            // straddle the 64-byte block edge.
            for (size_t piece : {1u, 63u, 64u, 65u}) {
                EXPECT_EQ(Streamed(a.id, key, data, {piece}), want) << "pieces of " << piece;
            }
        }
    }
}

TEST(Hmac, EmptyMessage) {
    const auto key = Bytes("key");
    uint8_t out[64];
    uint32_t len = sizeof out;
    // A real pointer with zero length, so only the zero length is what the one-shot call refuses.
    const uint8_t none = 0;
    EXPECT_EQ(ZrHmac(ZR_HASH_SHA256, key.data(), 3, &none, 0, out, &len), ZR_ERR_INVALID_PARAM);
    // The streamed form takes it.
    EXPECT_EQ(Streamed(ZR_HASH_SHA256, key, {}), OsslHmac("SHA256", key, {}));
}

TEST(Hmac, OutputLengths) {
    const auto key = Bytes("key");
    const auto data = Bytes("message");
    // SHA384 gives a 48-byte MAC, which the length checks below rely on.
    const auto want = OsslHmac("SHA384", key, data);
    uint8_t out[64] = {};

    // One-shot: a size query, and a short buffer reported as an argument error.
    uint32_t len = 0;
    // A null output buffer makes the call a size query: ZR_OK with len set to 48.
    EXPECT_EQ(ZrHmac(ZR_HASH_SHA384, key.data(), 3, data.data(), 7, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 48u);
    // One byte short: the one-shot form answers ZR_ERR_INVALID_PARAM, yet still writes the needed
    // 48 into len.
    len = 47;
    EXPECT_EQ(ZrHmac(ZR_HASH_SHA384, key.data(), 3, data.data(), 7, out, &len),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(len, 48u);

    // Streamed: the size query leaves the context usable; a short buffer
    // is ZR_ERR_BUFFER_TOO_SMALL and still leaves it usable.
    ZrHmacCtx* ctx = nullptr;
    ASSERT_EQ(ZrHmacInit(ZR_HASH_SHA384, nullptr, key.data(), 3, &ctx), ZR_OK);
    ASSERT_EQ(ZrHmacUpdate(ctx, data.data(), 7), ZR_OK);
    len = 0;
    EXPECT_EQ(ZrHmacFinal(ctx, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 48u);
    len = 47;
    EXPECT_EQ(ZrHmacFinal(ctx, out, &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 48u);
    len = sizeof out;
    // This Final succeeds after both the size query and the short-buffer failure, and its MAC
    // matches OpenSSL's, which proves neither call disturbed the context.
    ASSERT_EQ(ZrHmacFinal(ctx, out, &len), ZR_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + len), want);
    ZrHmacRelease(ctx);
}

// A mid value seeds both hashes: the standard initial value reproduces
// RFC 2104, any other value gives another MAC.
TEST(Hmac, MidValueSeedsBothHashes) {
    const auto key = Bytes("key");
    const auto data = Bytes("message");
    // A 32-byte chaining value for SHA256, passed as the mid value.
    const auto iv = Hex("6a09e667bb67ae853c6ef372a54ff53a510e527f9b05688c1f83d9ab5be0cd19");
    EXPECT_EQ(Streamed(ZR_HASH_SHA256, key, data, {SIZE_MAX}, iv.data()),
              OsslHmac("SHA256", key, data));
    auto other = iv;
    // Flipping one bit of the seed must change the MAC.
    other[0] ^= 1;
    const auto seeded = Streamed(ZR_HASH_SHA256, key, data, {SIZE_MAX}, other.data());
    // A changed seed still yields a full 32-byte MAC, not an error or a short result.
    EXPECT_EQ(seeded.size(), 32u);
    EXPECT_NE(seeded, OsslHmac("SHA256", key, data));
}

TEST(Hmac, ArgumentsAndIds) {
    const auto key = Bytes("key");
    const auto data = Bytes("message");
    uint8_t out[64];
    uint32_t len = sizeof out;
    ZrHmacCtx* ctx = nullptr;
    // Null key, zero key length, null data and null len are each refused by the one-shot call.
    EXPECT_EQ(ZrHmac(ZR_HASH_SHA1, nullptr, 3, data.data(), 7, out, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHmac(ZR_HASH_SHA1, key.data(), 0, data.data(), 7, out, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHmac(ZR_HASH_SHA1, key.data(), 3, nullptr, 7, out, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHmac(ZR_HASH_SHA1, key.data(), 3, data.data(), 7, out, nullptr),
              ZR_ERR_INVALID_PARAM);
    // Init refuses a null key and a null place to store the context.
    EXPECT_EQ(ZrHmacInit(ZR_HASH_SHA1, nullptr, nullptr, 3, &ctx), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHmacInit(ZR_HASH_SHA1, nullptr, key.data(), 3, nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHmacUpdate(nullptr, data.data(), 7), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHmacFinal(nullptr, out, &len), ZR_ERR_INVALID_PARAM);
    // Releasing a null context is allowed and returns ZR_OK.
    EXPECT_EQ(ZrHmacRelease(nullptr), ZR_OK);

    // Unknown ids fail at once; the ids without a core answer the size
    // question and fail to compute.
    EXPECT_EQ(ZrHmac(0x1234, key.data(), 3, data.data(), 7, nullptr, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHmacInit(0x1234, nullptr, key.data(), 3, &ctx), ZR_ERR_INVALID_PARAM);
    // ZR_HASH_MD5_SHA1 answers a size query with 36 even though it cannot compute a MAC.
    EXPECT_EQ(ZrHmac(ZR_HASH_MD5_SHA1, key.data(), 3, data.data(), 7, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 36u);
    // ZR_HASH_EXTERNAL answers a size query with 0.
    EXPECT_EQ(ZrHmac(ZR_HASH_EXTERNAL, key.data(), 3, data.data(), 7, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 0u);
    // With a real buffer, both ids fail in the one-shot call and in Init.
    for (uint32_t id : {ZR_HASH_MD5_SHA1, ZR_HASH_EXTERNAL}) {
        len = sizeof out;
        EXPECT_EQ(ZrHmac(id, key.data(), 3, data.data(), 7, out, &len), ZR_ERR_INVALID_PARAM);
        EXPECT_EQ(ZrHmacInit(id, nullptr, key.data(), 3, &ctx), ZR_ERR_INVALID_PARAM);
    }
    // No failed Init wrote a context, so ctx is still null after all of them.
    EXPECT_EQ(ctx, nullptr);
}

}  // namespace
}  // namespace zr::test
