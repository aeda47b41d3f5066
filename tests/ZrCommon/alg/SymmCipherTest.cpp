/*
 * Tests the library's block-cipher contexts in ECB and CBC mode, with padding (last Init argument
 * 1) and without it (0). Ctx wraps Init and Release so each case gets a fresh context that is
 * freed at the end of its scope. Once runs the one-shot ZrSymmCipherOperation after a size query;
 * Streamed feeds pieces through ZrSymmCipherUpdate, checking each against the GetOutLen
 * prediction, and then calls Final. Reference outputs come from `openssl enc` run as a process,
 * from OsslCrypt, or from the library's own one-shot output. The tests cover padding checks, state
 * left unchanged by size queries and short buffers, in-place steps, length errors and Init
 * arguments.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AlgTestUtil.h"
#include "ZrCommon.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

// A context that releases itself.
struct Ctx {
    // Stays null if Init fails; ZrSymmCipherRelease(nullptr) returns ZR_OK, as InitAndArguments
    // checks, so the destructor is harmless then.
    ZrSymmCipherCtx* p = nullptr;
    Ctx(uint32_t id, uint32_t block, const std::vector<uint8_t>& key,
        const std::vector<uint8_t>& iv, uint32_t mode, uint32_t padding) {
        // An empty IV is passed as a null pointer with length 0, which is how the ECB cases ask
        // for no IV.
        EXPECT_EQ(ZrSymmCipherInit(0, id, block, key.data(), static_cast<uint32_t>(key.size()),
                                   iv.empty() ? nullptr : iv.data(),
                                   static_cast<uint32_t>(iv.size()), mode, padding, &p),
                  ZR_OK);
    }
    ~Ctx() { ZrSymmCipherRelease(p); }
};

std::vector<uint8_t> Once(ZrSymmCipherCtx* ctx, bool encrypt, const std::vector<uint8_t>& in,
                          uint32_t* rcOut = nullptr) {
    uint32_t len = 0;
    // A null output pointer makes this a size query that only sets len.
    uint32_t rc = ZrSymmCipherOperation(ctx, encrypt, nullptr, &len, in.data(),
                                        static_cast<uint32_t>(in.size()));
    // One extra byte keeps data() non-null even when len is 0, since a null output would be taken
    // as another size query.
    std::vector<uint8_t> out(len + 1);
    if (rc == ZR_OK) {
        rc = ZrSymmCipherOperation(ctx, encrypt, out.data(), &len, in.data(),
                                   static_cast<uint32_t>(in.size()));
    }
    // Callers that pass rcOut expect failures and check rc themselves; for all others, any non-OK
    // code fails the test.
    if (rcOut != nullptr) *rcOut = rc;
    EXPECT_TRUE(rc == ZR_OK || rcOut != nullptr) << std::hex << rc;
    // A failed call gives an empty vector, so a failure can never pass for a correct result.
    out.resize(rc == ZR_OK ? len : 0);
    return out;
}

// Updates in pieces of the given sizes (cycled), each with a buffer of
// exactly the predicted size, then Final.
std::vector<uint8_t> Streamed(ZrSymmCipherCtx* ctx, bool encrypt, const std::vector<uint8_t>& in,
                              const std::vector<size_t>& pieces, uint32_t* rcOut = nullptr) {
    std::vector<uint8_t> all;
    uint32_t rc = ZR_OK;
    // The loop stops at the first failing Update, and that code is what Final's check and rcOut
    // see.
    for (size_t i = 0, k = 0; i < in.size() && rc == ZR_OK; ++k) {
        const uint32_t n =
            static_cast<uint32_t>(std::min(pieces[k % pieces.size()], in.size() - i));
        uint32_t predicted = 0, len = 0;
        // The last argument 0 asks for the output of n more bytes without finishing; Update's own
        // size answer must not exceed this prediction.
        EXPECT_EQ((encrypt ? ZrSymCipherEncryptGetOutLen : ZrSymCipherDecryptGetOutLen)(
                      ctx, &predicted, n, 0),
                  ZR_OK);
        EXPECT_EQ(ZrSymmCipherUpdate(ctx, encrypt, nullptr, &len, in.data() + i, n), ZR_OK);
        EXPECT_LE(len, predicted);
        std::vector<uint8_t> out(len + 1);  // never null: null asks for the size
        rc = ZrSymmCipherUpdate(ctx, encrypt, out.data(), &len, in.data() + i, n);
        out.resize(len);
        all.insert(all.end(), out.begin(), out.end());
        i += n;
    }
    uint32_t len = 0;
    // Final follows the same size-query-then-write pattern, adding whatever the context still
    // holds back.
    if (rc == ZR_OK) rc = ZrSymmCipherFinal(ctx, encrypt, nullptr, &len);
    if (rc == ZR_OK) {
        std::vector<uint8_t> out(len + 1);
        rc = ZrSymmCipherFinal(ctx, encrypt, out.data(), &len);
        out.resize(len);
        all.insert(all.end(), out.begin(), out.end());
    }
    if (rcOut != nullptr) *rcOut = rc;
    EXPECT_TRUE(rc == ZR_OK || rcOut != nullptr) << std::hex << rc;
    return rc == ZR_OK ? all : std::vector<uint8_t>{};
}

// Every cipher and mode, messages around the block size: `openssl enc` (with
// its PKCS#7 padding), the one-shot operation and the streamed one give the
// same ciphertext, and both ways decrypt it.
TEST(SymmCipher, StreamedOneShotAndOpensslEnc) {
    // The key and block lengths come from each kBlockCiphers entry; the IV is one block long.
    for (const auto& c : kBlockCiphers) {
        const uint32_t b = c.block;
        const auto key = Pattern(c.keyLen, 21);
        const auto iv = Pattern(b, 22);
        for (uint32_t mode : {ZR_SYMM_MODE_ECB, ZR_SYMM_MODE_CBC}) {
            // Lengths around one and two blocks, plus 40 * b + 3 for many whole blocks; length 0
            // still encrypts to one padding block.
            for (uint32_t len :
                 {0u, 1u, b - 1, b, b + 1, 2 * b - 1, 2 * b, 2 * b + 1, 40 * b + 3}) {
                SCOPED_TRACE(::testing::Message() << (mode ? c.cbc : c.ecb) << " length " << len);
                const auto plain = Pattern(len, 23);
                std::vector<std::string> argv = {
                    "openssl", "enc", std::string("-") + (mode ? c.cbc : c.ecb), "-K", ToHex(key)};
                if (mode == ZR_SYMM_MODE_CBC) argv.insert(argv.end(), {"-iv", ToHex(iv)});
                // Loading the legacy provider beside the default one lets `openssl enc` find
                // ciphers that OpenSSL 3 keeps only there.
                argv.insert(argv.end(), {"-provider", "legacy", "-provider", "default"});
                const auto r = zr::test::Run(argv, std::string(plain.begin(), plain.end()));
                ASSERT_EQ(r.exitCode, 0) << r.err;
                const std::vector<uint8_t> want(r.out.begin(), r.out.end());
                // Padding always adds 1 to b bytes: with b = 16, length 16 gives 32 and length 0
                // gives 16.
                ASSERT_EQ(want.size(), (len / b + 1) * b);

                ForEachCodePath([&] {
                    // ECB contexts get an empty IV, which Ctx turns into a null pointer.
                    const std::vector<uint8_t> ivArg = mode ? iv : std::vector<uint8_t>{};
                    {
                        // Both Operation calls on one context must start from the Init IV, since
                        // decrypting the first call's output has to give the plaintext back.
                        Ctx ctx(c.id, b, key, ivArg, mode, 1);
                        EXPECT_EQ(Once(ctx.p, true, plain), want);
                        EXPECT_EQ(Once(ctx.p, false, want), plain);
                    }
                    // Single bytes; pieces that miss the block edges; and pieces of three whole
                    // blocks.
                    for (const std::vector<size_t>& pieces :
                         std::vector<std::vector<size_t>>{{1}, {b - 1, b + 1, 5}, {3 * b}}) {
                        // Encryption and decryption get separate contexts because a stream keeps
                        // its state between Updates.
                        Ctx enc(c.id, b, key, ivArg, mode, 1);
                        EXPECT_EQ(Streamed(enc.p, true, plain, pieces), want);
                        Ctx dec(c.id, b, key, ivArg, mode, 1);
                        EXPECT_EQ(Streamed(dec.p, false, want, pieces), plain);
                    }
                });
            }
        }
    }
}

// AES-128-CBC, 32 bytes: the one-shot 48 bytes equal Update (32) + Final
// (16); decrypting in pieces of 5 yields the 32 bytes across the updates and
// holds the pure padding block back for Final, which returns nothing.
TEST(SymmCipher, WholeBlockMessage) {
    const auto key = Pattern(16, 1);
    const auto iv = Pattern(16, 2);
    const auto plain = Pattern(32, 3);
    std::vector<uint8_t> once;
    {
        Ctx ctx(ZR_SYMM_AES128, 16, key, iv, ZR_SYMM_MODE_CBC, 1);
        once = Once(ctx.p, true, plain);
        ASSERT_EQ(once.size(), 48u);
    }
    Ctx enc(ZR_SYMM_AES128, 16, key, iv, ZR_SYMM_MODE_CBC, 1);
    uint8_t out[64];
    uint32_t len = sizeof out;
    // Two whole blocks come straight out of Update during encryption; no block is held back.
    ASSERT_EQ(ZrSymmCipherUpdate(enc.p, 1, out, &len, plain.data(), 32), ZR_OK);
    EXPECT_EQ(len, 32u);
    uint32_t finalLen = sizeof out - 32;
    // Final adds the full 16-byte padding block, since 32 is a whole number of blocks.
    ASSERT_EQ(ZrSymmCipherFinal(enc.p, 1, out + 32, &finalLen), ZR_OK);
    EXPECT_EQ(finalLen, 16u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 48), once);

    Ctx dec(ZR_SYMM_AES128, 16, key, iv, ZR_SYMM_MODE_CBC, 1);
    std::vector<uint8_t> got;
    // 48 bytes in pieces of 5: nine pieces of 5, then one of 3.
    for (size_t i = 0; i < once.size(); i += 5) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(5, once.size() - i));
        len = sizeof out;
        ASSERT_EQ(ZrSymmCipherUpdate(dec.p, 0, out, &len, once.data() + i, n), ZR_OK);
        got.insert(got.end(), out, out + len);
    }
    // All 32 plaintext bytes come out of the Updates; the third block, which is only padding,
    // stays inside until Final.
    EXPECT_EQ(got, plain);
    len = sizeof out;
    ASSERT_EQ(ZrSymmCipherFinal(dec.p, 0, out, &len), ZR_OK);
    // Final checks that held-back padding block and outputs nothing.
    EXPECT_EQ(len, 0u);
}

// Decryption checks every pad byte and refuses a pad of 0, one-shot and
// streamed alike.
TEST(SymmCipher, PaddingIsCheckedWhole) {
    const auto key = Pattern(16, 4);
    // Each case gives the final plaintext block, the return code expected on decryption, and how
    // many bytes of that block remain after unpadding.
    const struct {
        const char* lastBlock;
        uint32_t rc;
        size_t plainLen;
    } cases[] = {
        {"000102030405060708090a0b0c030303", ZR_OK, 13},
        {"000102030405060708090a0b04040404", ZR_OK, 12},
        {"10101010101010101010101010101010", ZR_OK, 0},
        {"000102030405060708090a0b0c0d0e11", ZR_ERR_BAD_LENGTH, 0},  // more than a block
        {"000102030405060708090a0b0c0d0e00", ZR_ERR_BAD_LENGTH, 0},  // zero
        {"000102030405060708090a0b05040404", ZR_ERR_BAD_LENGTH, 0},  // one pad byte wrong
        {"10101010101010101010101010101011", ZR_ERR_BAD_LENGTH, 0},
        {"00101010101010101010101010101010", ZR_ERR_BAD_LENGTH, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lastBlock);
        // A full block of other data comes first, so the checked block is the second and is
        // reached after a block has already been output.
        auto plain = Pattern(16, 5);
        const auto last = Hex(c.lastBlock);
        plain.insert(plain.end(), last.begin(), last.end());
        // Encrypted without padding, so the block goes in as it stands.
        std::vector<uint8_t> cipher;
        {
            Ctx raw(ZR_SYMM_SM4, 16, key, {}, ZR_SYMM_MODE_ECB, 0);
            cipher = Once(raw.p, true, plain);
        }
        // The expected plaintext is the first block plus plainLen bytes of the last one.
        const std::vector<uint8_t> want(plain.begin(), plain.begin() + 16 + c.plainLen);
        Ctx once(ZR_SYMM_SM4, 16, key, {}, ZR_SYMM_MODE_ECB, 1);
        uint32_t rc = 0;
        const auto a = Once(once.p, false, cipher, &rc);
        EXPECT_EQ(rc, c.rc);
        if (c.rc == ZR_OK) {
            EXPECT_EQ(a, want);
        }
        Ctx streamed(ZR_SYMM_SM4, 16, key, {}, ZR_SYMM_MODE_ECB, 1);
        // Pieces of 7 spread the 32 bytes over five Updates (four of 7, one of 4), so the bad
        // padding must be found at Final.
        const auto b = Streamed(streamed.p, false, cipher, {7}, &rc);
        EXPECT_EQ(rc, c.rc);
        if (c.rc == ZR_OK) {
            EXPECT_EQ(b, want);
        }
    }
}

// A size query changes nothing; a short buffer fails and changes nothing, so
// the same call can be repeated with room.
TEST(SymmCipher, FailedStepsChangeNothing) {
    // Three-key 3DES: 24-byte key, 8-byte block, one-block IV.
    const auto key = Pattern(24, 6);
    const auto iv = Pattern(8, 7);
    const auto plain = Pattern(45, 8);
    std::vector<uint8_t> want;
    {
        Ctx ref(ZR_SYMM_3DES_3KEY, 8, key, iv, ZR_SYMM_MODE_CBC, 1);
        want = Once(ref.p, true, plain);
    }
    Ctx ctx(ZR_SYMM_3DES_3KEY, 8, key, iv, ZR_SYMM_MODE_CBC, 1);
    std::vector<uint8_t> got(64);
    uint32_t len = 0;
    // 5 bytes are less than a block, so nothing is output and a capacity of 0 is enough.
    ASSERT_EQ(ZrSymmCipherUpdate(ctx.p, 1, got.data(), &len, plain.data(), 5), ZR_OK);
    EXPECT_EQ(len, 0u);
    len = 0;
    // Size query: 5 waiting plus 30 new is 35 bytes, four whole blocks, so 32.
    ASSERT_EQ(ZrSymmCipherUpdate(ctx.p, 1, nullptr, &len, plain.data() + 5, 30), ZR_OK);
    EXPECT_EQ(len, 32u);
    len = 31;
    // A capacity of 31 fails with the needed 32 written into len and nothing consumed, so the
    // identical call below succeeds.
    EXPECT_EQ(ZrSymmCipherUpdate(ctx.p, 1, got.data(), &len, plain.data() + 5, 30),
              ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 32u);
    len = 32;
    ASSERT_EQ(ZrSymmCipherUpdate(ctx.p, 1, got.data(), &len, plain.data() + 5, 30), ZR_OK);
    uint32_t rest = 32;
    // 3 bytes waiting plus 10 new is 13: one block of 8 comes out and 5 stay waiting.
    ASSERT_EQ(ZrSymmCipherUpdate(ctx.p, 1, got.data() + 32, &rest, plain.data() + 35, 10), ZR_OK);
    EXPECT_EQ(rest, 8u);
    uint32_t fin = 7;
    // Final pads the 5 waiting bytes to one block of 8; a capacity of 7 fails and sets fin to 8,
    // which the next call reuses unchanged.
    EXPECT_EQ(ZrSymmCipherFinal(ctx.p, 1, got.data() + 40, &fin), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(fin, 8u);
    ASSERT_EQ(ZrSymmCipherFinal(ctx.p, 1, got.data() + 40, &fin), ZR_OK);
    // 40 from the Updates plus 8 from Final: 45 bytes padded to 48, the same as the one-shot
    // reference.
    got.resize(48);
    EXPECT_EQ(got, want);
}

// A streaming step may write its output over its own input, also while
// bytes of an earlier piece wait.
TEST(SymmCipher, StepsInPlace) {
    const auto key = Pattern(16, 12);
    const auto iv = Pattern(16, 13);
    const auto plain = Pattern(77, 14);
    std::vector<uint8_t> cipher;
    {
        Ctx ref(ZR_SYMM_SM4, 16, key, iv, ZR_SYMM_MODE_CBC, 1);
        cipher = Once(ref.p, true, plain);
    }
    for (bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        const auto& in = encrypt ? plain : cipher;
        Ctx ctx(ZR_SYMM_SM4, 16, key, iv, ZR_SYMM_MODE_CBC, 1);
        std::vector<uint8_t> got;
        for (size_t i = 0, k = 0; i < in.size(); ++k) {
            // Pieces alternate 7 and 20, so 77 bytes go in as 7, 20, 7, 20, 7, 16 and most of them
            // end mid-block.
            const size_t n = std::min<size_t>(k % 2 ? 20 : 7, in.size() - i);
            uint8_t buf[64];
            // Each piece is copied into buf, and buf is passed as both input and output.
            std::copy(in.begin() + i, in.begin() + i + n, buf);
            uint32_t len = sizeof buf;
            ASSERT_EQ(ZrSymmCipherUpdate(ctx.p, encrypt, buf, &len, buf, static_cast<uint32_t>(n)),
                      ZR_OK);
            got.insert(got.end(), buf, buf + len);
            i += n;
        }
        // One block is enough for Final: encryption adds a single padding block, and decryption
        // gives back at most one block's worth.
        uint8_t buf[16];
        uint32_t len = sizeof buf;
        ASSERT_EQ(ZrSymmCipherFinal(ctx.p, encrypt, buf, &len), ZR_OK);
        got.insert(got.end(), buf, buf + len);
        EXPECT_EQ(got, encrypt ? cipher : plain);
    }
}

TEST(SymmCipher, EndsAndLengths) {
    const auto key = Pattern(16, 9);
    const auto data = Pattern(40, 10);
    uint8_t out[64];
    uint32_t len = sizeof out;
    {
        // Decrypting a total that is not a whole number of blocks.
        Ctx ctx(ZR_SYMM_AES128, 16, key, {}, ZR_SYMM_MODE_ECB, 1);
        // 20 bytes of ECB ciphertext: Update outputs one block and keeps 4 bytes, which can never
        // form a whole block.
        ASSERT_EQ(ZrSymmCipherUpdate(ctx.p, 0, out, &len, data.data(), 20), ZR_OK);
        len = sizeof out;
        EXPECT_EQ(ZrSymmCipherFinal(ctx.p, 0, out, &len), ZR_ERR_BAD_LENGTH);
        uint32_t predicted = 0;
        // Predicting the finishing output (last argument 1) with those 4 bytes waiting fails the
        // same way.
        EXPECT_EQ(ZrSymCipherDecryptGetOutLen(ctx.p, &predicted, 0, 1), ZR_ERR_BAD_LENGTH);
        len = sizeof out;
        // The one-shot call refuses 20 bytes of ciphertext outright.
        EXPECT_EQ(ZrSymmCipherOperation(ctx.p, 0, out, &len, data.data(), 20), ZR_ERR_BAD_LENGTH);
    }
    {
        // Without padding: whole blocks only, nothing may be left at the end.
        Ctx ctx(ZR_SYMM_SM4, 16, key, {}, ZR_SYMM_MODE_CBC, 0);
        len = sizeof out;
        // Without padding, the one-shot call refuses a length that is not a whole number of
        // blocks.
        EXPECT_EQ(ZrSymmCipherOperation(ctx.p, 1, out, &len, data.data(), 20), ZR_ERR_BAD_LENGTH);
        len = sizeof out;
        // Update still accepts 20 bytes: one block out, 4 waiting.
        ASSERT_EQ(ZrSymmCipherUpdate(ctx.p, 1, out, &len, data.data(), 20), ZR_OK);
        EXPECT_EQ(len, 16u);
        uint32_t predicted = 0;
        // Finishing with 0 more bytes would leave the 4 waiting bytes unprocessed, so it fails; 12
        // more bytes make exactly one block of 16.
        EXPECT_EQ(ZrSymCipherEncryptGetOutLen(ctx.p, &predicted, 0, 1), ZR_ERR_BAD_LENGTH);
        EXPECT_EQ(ZrSymCipherEncryptGetOutLen(ctx.p, &predicted, 12, 1), ZR_OK);
        EXPECT_EQ(predicted, 16u);
        len = sizeof out;
        // Final with 4 bytes still waiting fails.
        EXPECT_EQ(ZrSymmCipherFinal(ctx.p, 1, out, &len), ZR_ERR_BAD_LENGTH);
    }
    {
        // With padding the length predictions include the padding block
        // (encryption) or are an upper bound (decryption).
        Ctx ctx(ZR_SYMM_SM4, 16, key, {}, ZR_SYMM_MODE_ECB, 1);
        uint32_t predicted = 0;
        // Finishing 32 bytes adds a padding block, so 48; 31 bytes without finishing give only the
        // one whole block, 16.
        EXPECT_EQ(ZrSymCipherEncryptGetOutLen(ctx.p, &predicted, 32, 1), ZR_OK);
        EXPECT_EQ(predicted, 48u);
        EXPECT_EQ(ZrSymCipherEncryptGetOutLen(ctx.p, &predicted, 31, 0), ZR_OK);
        EXPECT_EQ(predicted, 16u);
        // Not finishing, 48 bytes give 32, because the last block is held back; finishing gives
        // 48, an upper bound since the padding length is known only after decryption.
        EXPECT_EQ(ZrSymCipherDecryptGetOutLen(ctx.p, &predicted, 48, 0), ZR_OK);
        EXPECT_EQ(predicted, 32u);
        EXPECT_EQ(ZrSymCipherDecryptGetOutLen(ctx.p, &predicted, 48, 1), ZR_OK);
        EXPECT_EQ(predicted, 48u);
        EXPECT_EQ(ZrSymCipherDecryptGetOutLen(nullptr, &predicted, 48, 1), ZR_ERR_INVALID_PARAM);
        EXPECT_EQ(ZrSymCipherEncryptGetOutLen(ctx.p, nullptr, 48, 1), ZR_ERR_INVALID_PARAM);
    }
}

TEST(SymmCipher, InitAndArguments) {
    const auto key = Pattern(32);
    const auto iv = Pattern(65);
    ZrSymmCipherCtx* ctx = nullptr;
    // RC4, with block 1, is a known cipher but unsupported here.
    EXPECT_EQ(ZrSymmCipherInit(0, ZR_SYMM_RC4, 1, key.data(), 16, nullptr, 0, 0, 0, &ctx),
              ZR_ERR_UNSUPPORTED);
    // Unknown cipher id; DES with a 16-byte block; DES with a 16-byte key.
    EXPECT_EQ(ZrSymmCipherInit(0, 99, 16, key.data(), 16, nullptr, 0, 0, 0, &ctx),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSymmCipherInit(0, ZR_SYMM_DES, 16, key.data(), 8, nullptr, 0, 0, 0, &ctx),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSymmCipherInit(0, ZR_SYMM_DES, 8, key.data(), 16, nullptr, 0, 0, 0, &ctx),
              ZR_ERR_INVALID_PARAM);
    // Mode 2 is refused; so is a 65-byte IV, a null key, and a null place to store the context.
    EXPECT_EQ(ZrSymmCipherInit(0, ZR_SYMM_SM4, 16, key.data(), 16, nullptr, 0, 2, 0, &ctx),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSymmCipherInit(0, ZR_SYMM_SM4, 16, key.data(), 16, iv.data(), 65, 1, 0, &ctx),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSymmCipherInit(0, ZR_SYMM_SM4, 16, nullptr, 16, nullptr, 0, 1, 0, &ctx),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSymmCipherInit(0, ZR_SYMM_SM4, 16, key.data(), 16, nullptr, 0, 1, 0, nullptr),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ctx, nullptr);
    // An IV longer than the block is accepted; its first block is used.
    ASSERT_EQ(ZrSymmCipherInit(7, ZR_SYMM_SM4, 16, key.data(), 16, iv.data(), 64, 1, 5, &ctx),
              ZR_OK);
    uint8_t out[32];
    uint32_t len = sizeof out;
    // Update refuses null input, zero input length and a null len; Final refuses a null context;
    // Operation refuses a null len.
    EXPECT_EQ(ZrSymmCipherUpdate(ctx, 1, out, &len, nullptr, 3), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSymmCipherUpdate(ctx, 1, out, &len, key.data(), 0), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSymmCipherUpdate(ctx, 1, out, nullptr, key.data(), 3), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSymmCipherFinal(nullptr, 1, out, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSymmCipherOperation(ctx, 1, out, nullptr, key.data(), 3), ZR_ERR_INVALID_PARAM);
    // 3 bytes encrypt to one padded block that must match OpenSSL's SM4-CBC with the first 16 key
    // bytes and the first 16 IV bytes.
    ASSERT_EQ(ZrSymmCipherOperation(ctx, 1, out, &len, key.data(), 3), ZR_OK);
    EXPECT_EQ(std::vector<uint8_t>(out, out + len),
              OsslCrypt("SM4-CBC", std::vector<uint8_t>(key.begin(), key.begin() + 16),
                        std::vector<uint8_t>(iv.begin(), iv.begin() + 16),
                        std::vector<uint8_t>(key.begin(), key.begin() + 3), true, true));
    EXPECT_EQ(ZrSymmCipherRelease(ctx), ZR_OK);
    EXPECT_EQ(ZrSymmCipherRelease(nullptr), ZR_OK);
}

}  // namespace
}  // namespace zr::test
