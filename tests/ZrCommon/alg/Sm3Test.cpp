#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/kdf.h>

#include <cstring>
#include <string>
#include <vector>

#include "AlgTestUtil.h"
#include "core/ZrCpu.h"
#include "hash/Sm3.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

std::vector<uint8_t> Sm3Of(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out(kSm3DigestLen);
    Sm3Hash(data.data(), data.size(), out.data());
    return out;
}

// GB/T 32905 examples; the empty and the million-byte message as every
// SM3 implementation gives them (checked with `openssl dgst -sm3`). On every
// code path.
void KnownAnswersOnThisPath() {
    std::string abcd16;
    for (int i = 0; i < 16; ++i) abcd16 += "abcd";
    const struct {
        std::string message;
        const char* digest;
    } cases[] = {
        {"", "1AB21D8355CFA17F8E61194831E81A8F22BEC8C728FEFB747ED035EB5082AA2B"},
        {"abc", "66C7F0F462EEEDD9D1F2D46BDC10E4E24167C4875CF2F7A2297DA02B8F4BA8E0"},
        {abcd16, "DEBE9FF92275B8A138604889C18E5A4D6FDB70E5387E5765293DCBA39C0C5732"},
        {std::string(1000000, 'a'),
         "C8AAF89429554029E231941A2ACC0AD61FF2A5ACD8FADD25847A3A732B3B02C3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message.substr(0, 16) + " (" + std::to_string(c.message.size()) + ")");
        const auto data = Bytes(c.message);
        const auto want = Hex(c.digest);
        EXPECT_EQ(Sm3Of(data), want);

        // Byte by byte through the streaming context and the SM9 copy.
        Sm3Ctx ctx;
        Sm3SmallCtx small;
        Sm3Init(&ctx);
        Sm3SmallInit(&small);
        const size_t step = data.size() > 1000 ? 999 : 1;
        for (size_t i = 0; i < data.size(); i += step) {
            const size_t n = std::min(step, data.size() - i);
            Sm3Update(n, &ctx, data.data() + i);
            Sm3SmallUpdate(n, &small, data.data() + i);
        }
        std::vector<uint8_t> out(kSm3DigestLen), outSmall(kSm3DigestLen);
        Sm3Final(out.data(), &ctx);
        Sm3SmallFinal(&small, outSmall.data());
        EXPECT_EQ(out, want);
        EXPECT_EQ(outSmall, want);
        Sm3SmallHash(data.data(), outSmall.data(), data.size());
        EXPECT_EQ(outSmall, want);
    }
}

TEST(Sm3, KnownAnswers) {
    ForEachCodePath(KnownAnswersOnThisPath);
}

// Every length across the padding boundaries (55/56 bytes, whole blocks),
// fed in uneven pieces, against OpenSSL's SM3, on every code path.
void LengthsAndPiecesOnThisPath() {
    const auto data = Pattern(300);
    for (size_t len = 0; len <= data.size(); ++len) {
        const std::vector<uint8_t> msg(data.begin(), data.begin() + len);
        const auto want = OsslDigest("SM3", msg);
        ASSERT_EQ(Sm3Of(msg), want) << "length " << len;
        Sm3Ctx ctx;
        Sm3Init(&ctx);
        for (size_t i = 0, piece = 1; i < len; i += piece, piece = piece * 3 % 71 + 1) {
            Sm3Update(std::min(piece, len - i), &ctx, msg.data() + i);
        }
        std::vector<uint8_t> out(kSm3DigestLen);
        Sm3Final(out.data(), &ctx);
        ASSERT_EQ(out, want) << "length " << len << " in pieces";
    }
}

TEST(Sm3, LengthsAndPiecesMatchOpenSsl) {
    ForEachCodePath(LengthsAndPiecesOnThisPath);
}

// The vector paths' compression against the portable code, from chaining
// values other than the initial one, over block counts around the groups the
// paths make their words in.
TEST(Sm3, VectorPathsMatchPortableCompression) {
#if defined(__x86_64__)
    const CpuFeatures& has = zr::testing::CpuDetected();
    const struct {
        const char* name;
        void (*blocks)(uint32_t*, const uint8_t*, size_t);
        bool present;
    } paths[] = {
        {"BMI2, AVX2", Sm3BlocksAvx2, has.bmi2 && has.avx2},
        {"AVX-512", Sm3BlocksAvx512, has.bmi2 && has.avx2 && has.avx512},
    };
    const auto data = Pattern(64 * 20, 5);
    int ran = 0;
    for (const auto& p : paths) {
        if (!p.present) continue;
        ++ran;
        for (size_t count : {1u, 2u, 3u, 4u, 5u, 8u, 16u, 17u}) {
            for (uint8_t seed : {1, 2, 3}) {
                SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(count) + " blocks");
                const auto chain = Pattern(32, seed);
                uint32_t want[8], got[8];
                std::memcpy(want, chain.data(), 32);
                std::memcpy(got, chain.data(), 32);
                Sm3Blocks(want, data.data() + 64 * seed, count);
                p.blocks(got, data.data() + 64 * seed, count);
                ASSERT_EQ(0, std::memcmp(want, got, 32));
            }
        }
    }
    if (ran == 0) GTEST_SKIP() << "this processor has neither vector path";
#else
    GTEST_SKIP() << "the vector paths are x86-64 code";
#endif
}

TEST(Sm3, MidValueAtBlockBoundaries) {
    const auto data = Pattern(200);
    const auto want = OsslDigest("SM3", data);
    for (size_t split : {64u, 128u, 192u}) {
        SCOPED_TRACE(split);
        Sm3Ctx ctx;
        Sm3Init(&ctx);
        Sm3Update(split, &ctx, data.data());
        uint8_t mid[32];
        uint64_t count = 0;
        ASSERT_TRUE(Sm3GetMidValue(mid, &count, &ctx));
        EXPECT_EQ(count, split);

        // Resumed in a fresh context...
        Sm3Ctx resumed;
        Sm3Init(&resumed);
        Sm3SetMidValue(mid, count, &resumed);
        Sm3Update(data.size() - split, &resumed, data.data() + split);
        std::vector<uint8_t> out(kSm3DigestLen);
        Sm3Final(out.data(), &resumed);
        EXPECT_EQ(out, want);
        // ...and the original goes on as before.
        Sm3Update(data.size() - split, &ctx, data.data() + split);
        Sm3Final(out.data(), &ctx);
        EXPECT_EQ(out, want);
    }
}

// Bytes waiting for a whole block are not part of a mid value: asking for
// one then is refused and leaves the context as it was.
TEST(Sm3, MidValueRefusedWhileBytesWait) {
    const auto data = Pattern(150);
    Sm3Ctx ctx;
    Sm3Init(&ctx);
    Sm3Update(100, &ctx, data.data());
    uint8_t mid[32] = {};
    uint64_t count = 77;
    EXPECT_FALSE(Sm3GetMidValue(mid, &count, &ctx));
    EXPECT_EQ(count, 77u);
    Sm3Update(50, &ctx, data.data() + 100);
    std::vector<uint8_t> out(kSm3DigestLen);
    Sm3Final(out.data(), &ctx);
    EXPECT_EQ(out, OsslDigest("SM3", data));

    // A count that is not a whole number of blocks is rounded down.
    Sm3Init(&ctx);
    Sm3Update(64, &ctx, data.data());
    ASSERT_TRUE(Sm3GetMidValue(mid, &count, &ctx));
    Sm3SetMidValue(mid, 100, &ctx);
    ASSERT_TRUE(Sm3GetMidValue(mid, &count, &ctx));
    EXPECT_EQ(count, 64u);
}

// The length field holds the whole 64-bit bit count, also past 512 MiB,
// where a 32-bit count would wrap: a context resumed at 4 GiB + 64 bytes
// finishes with one padding block that carries 0x0000000200000200.
TEST(Sm3, LengthCountedIn64Bits) {
    const auto mid = Pattern(32, 3);
    const uint64_t count = (uint64_t{1} << 32) + 64;
    Sm3Ctx ctx;
    Sm3Init(&ctx);
    Sm3SetMidValue(mid.data(), count, &ctx);
    std::vector<uint8_t> out(kSm3DigestLen);
    Sm3Final(out.data(), &ctx);

    Sm3Ctx manual;
    Sm3Init(&manual);
    Sm3SetMidValue(mid.data(), 0, &manual);
    uint8_t block[64] = {0x80};
    const uint64_t bits = count * 8;
    for (int i = 0; i < 8; ++i) block[56 + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
    Sm3Compress(block, &manual);
    std::vector<uint8_t> want(kSm3DigestLen);
    uint64_t ignored = 0;
    ASSERT_TRUE(Sm3GetMidValue(want.data(), &ignored, &manual));
    EXPECT_EQ(out, want);
}

// The KDF is the X9.63 construction with SM3: OpenSSL's X963KDF is the oracle.
std::vector<uint8_t> OsslKdf(const std::vector<uint8_t>& z, size_t kLen) {
    EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "X963KDF", nullptr);
    EVP_KDF_CTX* kctx = EVP_KDF_CTX_new(kdf);
    char digest[] = "SM3";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, const_cast<uint8_t*>(z.data()),
                                          z.size()),
        OSSL_PARAM_construct_end(),
    };
    std::vector<uint8_t> out(kLen);
    if (EVP_KDF_derive(kctx, out.data(), kLen, params) != 1) out.clear();
    EVP_KDF_CTX_free(kctx);
    EVP_KDF_free(kdf);
    return out;
}

TEST(Sm3, KdfMatchesX963) {
    const auto z = Pattern(64, 7);
    for (size_t kLen : {1u, 19u, 31u, 32u, 33u, 64u, 100u, 256u}) {
        SCOPED_TRACE(kLen);
        std::vector<uint8_t> out(kLen);
        Sm3Kdf(out.data(), z.data(), z.size(), kLen);
        EXPECT_EQ(out, OsslKdf(z, kLen));
    }
    // 33 bytes: H1 then the first byte of H2, with H_ct = SM3(z || ct).
    std::vector<uint8_t> out(33);
    Sm3Kdf(out.data(), z.data(), z.size(), 33);
    auto zc = z;
    zc.insert(zc.end(), {0, 0, 0, 2});
    EXPECT_EQ(out[32], Sm3Of(zc)[0]);
}

// Length 0 writes nothing, in front of the output or anywhere else.
TEST(Sm3, KdfOfLengthZeroWritesNothing) {
    const auto z = Pattern(16);
    std::vector<uint8_t> guard(96, 0xA5);
    Sm3Kdf(guard.data() + 48, z.data(), z.size(), 0);
    EXPECT_EQ(guard, std::vector<uint8_t>(96, 0xA5));
}

}  // namespace
}  // namespace zr::test
