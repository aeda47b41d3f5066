/*
 * Tests the ZrHash interface for MD5, SHA-1, SHA-256, SHA-384, SHA-512, SM3 and RIPEMD-160 on each
 * CPU code path, against published answers and OpenSSL's digests. Streamed drives the Init,
 * Update, GetInfo, Final, Release sequence, feeding Update in cycled piece sizes. Other tests
 * export and import mid values (chaining state plus byte count) to split a message across
 * contexts, and check the sizes ZrHashGetParam reports. They also compare DigestInfo prefixes with
 * OpenSSL's DER, cover the external id that only stores bytes, and check refusals of bad
 * arguments.
 */
#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "AlgTestUtil.h"
#include "ZrCommon.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

// block is the bytes per block, state the size of the exported mid value, digest the output
// length; SHA-384's mid value is 64 bytes against a 48-byte digest.
struct Alg {
    uint32_t id;
    const char* name;  // OpenSSL's name
    uint32_t block, state, digest;
};
const Alg kAlgs[] = {
    {ZR_HASH_MD5, "MD5", 64, 16, 16},
    {ZR_HASH_SHA1, "SHA1", 64, 20, 20},
    {ZR_HASH_SHA256, "SHA256", 64, 32, 32},
    {ZR_HASH_SHA384, "SHA384", 128, 64, 48},
    {ZR_HASH_SHA512, "SHA512", 128, 64, 64},
    {ZR_HASH_SM3, "SM3", 64, 32, 32},
    {ZR_HASH_RIPEMD160, "RIPEMD160", 64, 20, 20},
};

// Init, Update in pieces of the given sizes (cycled), Final.
std::vector<uint8_t> Streamed(uint32_t id, const std::vector<uint8_t>& data,
                              std::vector<size_t> pieces = {SIZE_MAX}) {
    // A null initial value starts from the algorithm's standard one; MidValueLayout checks that a
    // given value seeds the context instead.
    ZrHashCtx* ctx = nullptr;
    EXPECT_EQ(ZrHashInit(&ctx, nullptr, id), ZR_OK);
    for (size_t i = 0, k = 0; i < data.size(); ++k) {
        // Piece sizes repeat and the last piece is cut to what remains: {1000, 17, 4096} feeds
        // 1000, 17, 4096, 1000 and so on. The default {SIZE_MAX} makes one Update of everything,
        // and empty data makes none.
        const size_t n = std::min(pieces[k % pieces.size()], data.size() - i);
        EXPECT_EQ(ZrHashUpdate(ctx, data.data() + i, static_cast<uint32_t>(n)), ZR_OK);
        i += n;
    }
    uint32_t digestLen = 0;
    // The digest length is read from the context, so out fits each algorithm.
    ZrHashGetInfo(ctx, nullptr, nullptr, &digestLen);
    std::vector<uint8_t> out(digestLen);
    EXPECT_EQ(ZrHashFinal(ctx, out.data()), ZR_OK);
    ZrHashRelease(ctx);
    return out;
}

// FIPS 180-4, RFC 1321, GB/T 32905 and the RIPEMD-160 paper.
TEST(Hash, KnownAnswers) {
    const std::string million(1000000, 'a');
    const struct {
        uint32_t id;
        const char* empty;
        const char* abc;
        const char* million;
    } cases[] = {
        {ZR_HASH_MD5, "d41d8cd98f00b204e9800998ecf8427e", "900150983cd24fb0d6963f7d28e17f72",
         "7707d6ae4e027c70eea2a935c2296f21"},
        {ZR_HASH_SHA1, "da39a3ee5e6b4b0d3255bfef95601890afd80709",
         "a9993e364706816aba3e25717850c26c9cd0d89d", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {ZR_HASH_SHA256, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
         "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {ZR_HASH_SHA384,
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f1"
         "4898b95b",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca1"
         "34c825a7",
         "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4ebae97ddd8"
         "7f3d8985"},
        {ZR_HASH_SHA512,
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2"
         "877eec2f63b931bd47417a81a538327af927da3e",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23"
         "a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
         "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a4cb0432c"
         "e577c31beb009c5c2c49aa2e4eadb217ad8cc09b"},
        {ZR_HASH_SM3, "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b",
         "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0",
         "c8aaf89429554029e231941a2acc0ad61ff2a5acd8fadd25847a3a732b3b02c3"},
        {ZR_HASH_RIPEMD160, "9c1185a5c5e9fc54612808977ee8f548b2258d31",
         "8eb208f7e05d987a9b044a8e98c6b087f15a0bfc", "52783243c1697bdbe16d37f97f68f08325dc1528"},
    };
    ForEachCodePath([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(::testing::Message() << std::hex << c.id);
            EXPECT_EQ(Streamed(c.id, {}), Hex(c.empty));
            EXPECT_EQ(Streamed(c.id, Bytes("abc")), Hex(c.abc));
            const auto data = Bytes(million);
            // The million-byte message is streamed in uneven pieces and also hashed by the
            // one-shot ZrHashData, whose return value is the digest length.
            EXPECT_EQ(Streamed(c.id, data, {1000, 17, 4096}), Hex(c.million));
            std::vector<uint8_t> out(64);
            const uint8_t len =
                ZrHashData(c.id, data.data(), static_cast<uint32_t>(data.size()), out.data());
            out.resize(len);
            EXPECT_EQ(out, Hex(c.million));
        }
    });
}

// Every length over the padding boundaries, whole and in uneven pieces,
// against OpenSSL.
TEST(Hash, LengthsAndPiecesMatchOpenSsl) {
    // Lengths 0 to 300 cover every remainder modulo 64 and 128, so every final-block padding case
    // of both block sizes is reached.
    const auto data = Pattern(300);
    ForEachCodePath([&] {
        for (const auto& a : kAlgs) {
            for (size_t len = 0; len <= data.size(); ++len) {
                const std::vector<uint8_t> msg(data.begin(), data.begin() + len);
                const auto want = OsslDigest(a.name, msg);
                ASSERT_EQ(want.size(), a.digest) << a.name;
                // An ASSERT inside the lambda returns only from the lambda, so a failure ends the
                // current code path and ForEachCodePath goes on with the next.
                ASSERT_EQ(Streamed(a.id, msg), want) << a.name << " length " << len;
                // Pieces of 63, 64, 65, 127 and 129 bytes land just before, on and just after
                // block boundaries.
                ASSERT_EQ(Streamed(a.id, msg, {1, 63, 64, 65, 127, 129}), want)
                    << a.name << " length " << len << " in pieces";
            }
        }
    });
}

// Split at block boundaries, export the mid value and the count, resume in a
// fresh context: the digest of the whole message comes out.
TEST(Hash, SplitAndResumeThroughMidValues) {
    const auto data = Pattern(700, 5);
    ForEachCodePath([&] {
        for (const auto& a : kAlgs) {
            const auto want = OsslDigest(a.name, data);
            for (uint32_t blocks : {1u, 2u, 5u}) {
                SCOPED_TRACE(::testing::Message() << a.name << " after " << blocks << " blocks");
                // Splits fall on whole blocks, since a mid value is refused while bytes wait; 5
                // blocks of 128 bytes is 640, still within the 700-byte message.
                const uint32_t split = blocks * a.block;
                ZrHashCtx* first = nullptr;
                ASSERT_EQ(ZrHashInit(&first, nullptr, a.id), ZR_OK);
                ASSERT_EQ(ZrHashUpdate(first, data.data(), split), ZR_OK);
                std::vector<uint8_t> mid(a.state);
                uint32_t count = 0;
                ASSERT_EQ(ZrHashGetMidValue(first, mid.data(), &count), ZR_OK);
                // The count is the number of bytes absorbed, equal to split here.
                EXPECT_EQ(count, split);

                // Seeded by ZrHashSetMidValue...
                ZrHashCtx* second = nullptr;
                ASSERT_EQ(ZrHashInit(&second, nullptr, a.id), ZR_OK);
                // The second context starts from the standard value and is then given the first's
                // state and count.
                ASSERT_EQ(ZrHashSetMidValue(second, mid.data(), count), ZR_OK);
                ASSERT_EQ(ZrHashUpdate(second, data.data() + split,
                                       static_cast<uint32_t>(data.size() - split)),
                          ZR_OK);
                std::vector<uint8_t> out(a.digest);
                ASSERT_EQ(ZrHashFinal(second, out.data()), ZR_OK);
                EXPECT_EQ(out, want);
                // ...and the exporting context goes on unchanged.
                ASSERT_EQ(ZrHashUpdate(first, data.data() + split,
                                       static_cast<uint32_t>(data.size() - split)),
                          ZR_OK);
                // out is reused: the first context, unaffected by the export, must give the same
                // digest.
                ASSERT_EQ(ZrHashFinal(first, out.data()), ZR_OK);
                EXPECT_EQ(out, want);
                ZrHashRelease(first);
                ZrHashRelease(second);
            }
        }
    });
}

// The mid value of a fresh context is the standard initial value in the
// digest's byte order; seeding a context with it gives the standard digest.
TEST(Hash, MidValueLayout) {
    const struct {
        uint32_t id;
        const char* iv;
    } cases[] = {
        {ZR_HASH_MD5, "0123456789abcdeffedcba9876543210"},
        {ZR_HASH_SHA1, "67452301efcdab8998badcfe10325476c3d2e1f0"},
        {ZR_HASH_SHA256, "6a09e667bb67ae853c6ef372a54ff53a510e527f9b05688c1f83d9ab5be0cd19"},
        {ZR_HASH_SHA384,
         "cbbb9d5dc1059ed8629a292a367cd5079159015a3070dd17152fecd8f70e593967332667ffc00b31"
         "8eb44a8768581511db0c2e0d64f98fa747b5481dbefa4fa4"},
        {ZR_HASH_SHA512,
         "6a09e667f3bcc908bb67ae8584caa73b3c6ef372fe94f82ba54ff53a5f1d36f1510e527fade682d1"
         "9b05688c2b3e6c1f1f83d9abfb41bd6b5be0cd19137e2179"},
        {ZR_HASH_SM3, "7380166f4914b2b9172442d7da8a0600a96f30bc163138aae38dee4db0fb0e4e"},
        {ZR_HASH_RIPEMD160, "0123456789abcdeffedcba9876543210f0e1d2c3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.id);
        ZrHashCtx* ctx = nullptr;
        ASSERT_EQ(ZrHashInit(&ctx, nullptr, c.id), ZR_OK);
        const auto iv = Hex(c.iv);
        std::vector<uint8_t> mid(iv.size());
        // count starts at 99 so that a value left unwritten would show; a fresh context must
        // report 0 bytes absorbed.
        uint32_t count = 99;
        ASSERT_EQ(ZrHashGetMidValue(ctx, mid.data(), &count), ZR_OK);
        EXPECT_EQ(mid, iv);
        EXPECT_EQ(count, 0u);
        ZrHashRelease(ctx);

        // Passing the exported value to Init as the initial value must give the same digest of
        // "abc" as the default start.
        ASSERT_EQ(ZrHashInit(&ctx, iv.data(), c.id), ZR_OK);
        ASSERT_EQ(ZrHashUpdate(ctx, reinterpret_cast<const uint8_t*>("abc"), 3), ZR_OK);
        // out is 64 bytes, the largest digest here, and is trimmed to the length the context
        // reports.
        std::vector<uint8_t> out(64);
        uint32_t digestLen = 0;
        ZrHashGetInfo(ctx, nullptr, nullptr, &digestLen);
        ASSERT_EQ(ZrHashFinal(ctx, out.data()), ZR_OK);
        out.resize(digestLen);
        EXPECT_EQ(out, Streamed(c.id, Bytes("abc")));
        ZrHashRelease(ctx);
    }
}

// Bytes waiting for a whole block cannot be carried by a mid value: the call
// is refused and the context goes on as if it had not been made.
TEST(Hash, MidValueRefusedWhileBytesWait) {
    const auto data = Pattern(300);
    for (const auto& a : kAlgs) {
        SCOPED_TRACE(a.name);
        ZrHashCtx* ctx = nullptr;
        ASSERT_EQ(ZrHashInit(&ctx, nullptr, a.id), ZR_OK);
        // 100 bytes is not a multiple of 64 or 128, so bytes wait in the context.
        ASSERT_EQ(ZrHashUpdate(ctx, data.data(), 100), ZR_OK);
        // The buffer and count are prefilled with 0xEE and 7 so that any write by the refused call
        // shows.
        std::vector<uint8_t> mid(a.state, 0xEE);
        uint32_t count = 7;
        EXPECT_EQ(ZrHashGetMidValue(ctx, mid.data(), &count), ZR_ERR_BAD_LENGTH);
        EXPECT_EQ(count, 7u);
        EXPECT_EQ(mid, std::vector<uint8_t>(a.state, 0xEE));
        // The remaining 200 bytes complete the same 300-byte message, so a refused call that
        // altered the state would change the digest.
        ASSERT_EQ(ZrHashUpdate(ctx, data.data() + 100, 200), ZR_OK);
        std::vector<uint8_t> out(a.digest);
        ASSERT_EQ(ZrHashFinal(ctx, out.data()), ZR_OK);
        EXPECT_EQ(out, OsslDigest(a.name, data));
        ZrHashRelease(ctx);
    }
}

TEST(Hash, Sizes) {
    struct Case {
        uint32_t id, rc, block, state, digest;
    };
    // MD5_SHA1 reports 36 for state and digest, MD5's 16 plus SHA-1's 20; the external id reports
    // 64, 0 and 0. Unknown ids fail and leave the outputs at their prefilled 1.
    std::vector<Case> cases = {{ZR_HASH_MD5_SHA1, ZR_OK, 64, 36, 36},
                               {ZR_HASH_EXTERNAL, ZR_OK, 64, 0, 0},
                               {0x80000009u, ZR_ERR_INVALID_PARAM, 1, 1, 1},
                               {0, ZR_ERR_INVALID_PARAM, 1, 1, 1}};
    for (const auto& a : kAlgs) cases.push_back({a.id, ZR_OK, a.block, a.state, a.digest});
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.id);
        uint32_t block = 1, state = 1, digest = 1;
        EXPECT_EQ(ZrHashGetParam(c.id, &block, &state, &digest), c.rc);
        EXPECT_EQ(block, c.block);
        EXPECT_EQ(state, c.state);
        EXPECT_EQ(digest, c.digest);
    }
    // Every output pointer may be null.
    EXPECT_EQ(ZrHashGetParam(ZR_HASH_SHA384, nullptr, nullptr, nullptr), ZR_OK);
}

// The prefixes equal the DER of a DigestInfo that OpenSSL encodes, cut
// before the digest bytes.
TEST(Hash, DigestInfoPrefixes) {
    const struct {
        uint32_t id;
        int nid;
        int digestLen;
    } cases[] = {{ZR_HASH_MD5, NID_md5, 16},
                 {ZR_HASH_SHA1, NID_sha1, 20},
                 {ZR_HASH_SHA256, NID_sha256, 32},
                 {ZR_HASH_SHA384, NID_sha384, 48},
                 {ZR_HASH_SHA512, NID_sha512, 64}};
    for (const auto& c : cases) {
        // A DigestInfo of the algorithm's OID with NULL parameters and a digest of the right
        // length is DER-encoded; dropping the last digestLen bytes leaves the prefix that precedes
        // any digest.
        X509_SIG* sig = X509_SIG_new();
        X509_ALGOR* algor = nullptr;
        ASN1_OCTET_STRING* digest = nullptr;
        X509_SIG_getm(sig, &algor, &digest);
        X509_ALGOR_set0(algor, OBJ_nid2obj(c.nid), V_ASN1_NULL, nullptr);
        const std::vector<uint8_t> zeros(c.digestLen);
        ASN1_OCTET_STRING_set(digest, zeros.data(), c.digestLen);
        unsigned char* der = nullptr;
        const int derLen = i2d_X509_SIG(sig, &der);
        // The DER must be longer than the digest for the cut to leave a prefix.
        ASSERT_GT(derLen, c.digestLen);
        const std::vector<uint8_t> want(der, der + derLen - c.digestLen);
        OPENSSL_free(der);
        X509_SIG_free(sig);

        std::vector<uint8_t> prefix(32, 0xEE);
        // With a null buffer ZrHashGetOid still returns the prefix length, so a caller can size
        // the buffer first.
        const uint8_t len = ZrHashGetOid(c.id, prefix.data());
        EXPECT_EQ(ZrHashGetOid(c.id, nullptr), len);
        prefix.resize(len);
        EXPECT_EQ(prefix, want) << OBJ_nid2sn(c.nid);
        // The prefix ends with the octet string's length byte, which for these digests is the
        // digest length itself.
        EXPECT_EQ(prefix.back(), c.digestLen);
    }
    uint8_t untouched[32] = {};
    // Ids without a DigestInfo prefix, including the combined and external ids and 0, return 0 and
    // leave the buffer all zero.
    for (uint32_t id : {ZR_HASH_SM3, ZR_HASH_RIPEMD160, ZR_HASH_MD5_SHA1, ZR_HASH_EXTERNAL, 0u}) {
        EXPECT_EQ(ZrHashGetOid(id, untouched), 0) << std::hex << id;
    }
    EXPECT_EQ(ZrMemCmpValue(untouched, 0, sizeof untouched), 0);
}

TEST(Hash, ExternalValue) {
    ZrHashCtx* ctx = nullptr;
    // An initial value is accepted for the external id; the bytes it holds come from
    // ZrHashSetMidValue.
    ASSERT_EQ(ZrHashInit(&ctx, reinterpret_cast<const uint8_t*>("ignored"), ZR_HASH_EXTERNAL),
              ZR_OK);
    const auto value = Pattern(ZR_HASH_EXTERNAL_MAX + 1);
    // One byte over ZR_HASH_EXTERNAL_MAX is refused; exactly the maximum is stored, and the
    // context then reports that length as both state and digest size.
    EXPECT_EQ(ZrHashSetMidValue(ctx, value.data(), ZR_HASH_EXTERNAL_MAX + 1), ZR_ERR_BAD_LENGTH);
    ASSERT_EQ(ZrHashSetMidValue(ctx, value.data(), ZR_HASH_EXTERNAL_MAX), ZR_OK);
    uint32_t state = 0, digest = 0;
    ASSERT_EQ(ZrHashGetInfo(ctx, nullptr, &state, &digest), ZR_OK);
    EXPECT_EQ(state, ZR_HASH_EXTERNAL_MAX);
    EXPECT_EQ(digest, ZR_HASH_EXTERNAL_MAX);

    std::vector<uint8_t> buf(ZR_HASH_EXTERNAL_MAX, 0xEE);
    // count is the buffer's capacity going in and the stored length coming out.
    uint32_t count = ZR_HASH_EXTERNAL_MAX;
    ASSERT_EQ(ZrHashGetMidValue(ctx, buf.data(), &count), ZR_OK);
    EXPECT_EQ(count, ZR_HASH_EXTERNAL_MAX);
    // The stored bytes are value without its extra last byte.
    EXPECT_EQ(buf, std::vector<uint8_t>(value.begin(), value.end() - 1));
    // Too small a capacity: nothing copied, the buffer zero-filled over the
    // capacity, the stored length written back, and the failure reported.
    count = 10;
    EXPECT_EQ(ZrHashGetMidValue(ctx, buf.data(), &count), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, ZR_HASH_EXTERNAL_MAX);
    EXPECT_EQ(ZrMemCmpValue(buf.data(), 0, 10), 0);
    EXPECT_EQ(buf[10], value[10]);
    EXPECT_EQ(ZrHashGetMidValue(ctx, buf.data(), nullptr), ZR_ERR_INVALID_PARAM);
    // An external context only holds a value, so Update and Final are refused.
    EXPECT_EQ(ZrHashUpdate(ctx, buf.data(), 1), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHashFinal(ctx, buf.data()), ZR_ERR_INVALID_PARAM);
    ZrHashRelease(ctx);
}

TEST(Hash, ArgumentsAndIdsThatCannotBeFed) {
    uint8_t buf[64] = {};
    ZrHashCtx* ctx = nullptr;
    // A refused Init leaves ctx null, both for an unknown id and for MD5_SHA1 given an initial
    // value.
    EXPECT_EQ(ZrHashInit(nullptr, nullptr, ZR_HASH_SHA1), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHashInit(&ctx, nullptr, 0x12345678), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(ZrHashInit(&ctx, buf, ZR_HASH_MD5_SHA1), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ctx, nullptr);
    // MD5_SHA1 can be created without an initial value, but it then refuses Update, Final and both
    // mid-value calls.
    ASSERT_EQ(ZrHashInit(&ctx, nullptr, ZR_HASH_MD5_SHA1), ZR_OK);
    EXPECT_EQ(ZrHashUpdate(ctx, buf, 1), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHashFinal(ctx, buf), ZR_ERR_INVALID_PARAM);
    uint32_t count = 64;
    EXPECT_EQ(ZrHashGetMidValue(ctx, buf, &count), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHashSetMidValue(ctx, buf, 0), ZR_ERR_INVALID_PARAM);
    ZrHashRelease(ctx);

    ASSERT_EQ(ZrHashInit(&ctx, nullptr, ZR_HASH_SHA256), ZR_OK);
    // A null data pointer is refused even with zero length, while a zero-length Update with a real
    // pointer is accepted and changes nothing: Final then gives the SHA-256 of the empty message.
    EXPECT_EQ(ZrHashUpdate(ctx, nullptr, 0), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHashUpdate(nullptr, buf, 1), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHashUpdate(ctx, buf, 0), ZR_OK);
    EXPECT_EQ(ZrHashFinal(ctx, nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHashGetMidValue(ctx, nullptr, &count), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHashSetMidValue(ctx, nullptr, 0), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrHashGetInfo(nullptr, &count, nullptr, nullptr), ZR_ERR_INVALID_PARAM);
    ASSERT_EQ(ZrHashFinal(ctx, buf), ZR_OK);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + 32), OsslDigest("SHA256", {}));
    ZrHashRelease(ctx);
    EXPECT_EQ(ZrHashRelease(nullptr), ZR_ERR_INVALID_PARAM);

    // The one-shot form refuses empty input and ids without a core, and
    // writes nothing then.
    uint8_t out[64] = {};
    EXPECT_EQ(ZrHashData(ZR_HASH_SHA256, buf, 0, out), 0);
    EXPECT_EQ(ZrHashData(ZR_HASH_SHA256, nullptr, 3, out), 0);
    EXPECT_EQ(ZrHashData(ZR_HASH_SHA256, buf, 3, nullptr), 0);
    EXPECT_EQ(ZrHashData(ZR_HASH_MD5_SHA1, buf, 3, out), 0);
    EXPECT_EQ(ZrHashData(ZR_HASH_EXTERNAL, buf, 3, out), 0);
    EXPECT_EQ(ZrHashData(7, buf, 3, out), 0);
    EXPECT_EQ(ZrMemCmpValue(out, 0, sizeof out), 0);
}

}  // namespace
}  // namespace zr::test
