/*
 * Checks the symmetric-cipher dispatcher in ECB and CBC, its size query, MAC and external slots,
 * along with the DES and SM4 engines beneath it. Most checks go through Crypt, which gives the
 * dispatcher one byte more than the input, filled with 0xEE, so any write past the expected length
 * shows up. Expected values come either from published known-answer vectors or from OpenSSL
 * through OsslCrypt. For the MACs, the reference chains are rebuilt from OpenSSL's CBC and ECB
 * ciphers using ISO/IEC 9797-1 padding method 2. ExternalSlots registers ExternCipher into a slot
 * shared by the process and records each call in the global g_extern. It resets that record before
 * counting and empties the slot again at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AlgTestUtil.h"
#include "ZrCommon.h"
#include "cipher/Des.h"
#include "cipher/Sm4.h"
#include "core/ZrCpu.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

// One call of the dispatcher; the output, or empty with the result code.
std::vector<uint8_t> Crypt(uint32_t id, const std::vector<uint8_t>& key, const uint8_t* iv,
                           bool cbc, bool decrypt, const std::vector<uint8_t>& in,
                           uint32_t* rcOut = nullptr) {
    // The extra byte stays past every output length expected here. For 16 input bytes, out holds
    // 17, and byte 16 must still read 0xEE afterwards.
    std::vector<uint8_t> out(in.size() + 1, 0xEE);
    // len goes in as the room and comes back as the count written; out.resize below trims the
    // vector to that count.
    uint32_t len = static_cast<uint32_t>(out.size());
    const uint32_t n = static_cast<uint32_t>(in.size());
    uint32_t rc;
    if (cbc) {
        rc = decrypt ? ZrSymmDecCbc(id, key.data(), iv, in.data(), n, out.data(), &len)
                     : ZrSymmEncCbc(id, key.data(), iv, in.data(), n, out.data(), &len);
    } else {
        rc = decrypt ? ZrSymmDecEcb(id, key.data(), in.data(), n, out.data(), &len)
                     : ZrSymmEncEcb(id, key.data(), in.data(), n, out.data(), &len);
    }
    if (rcOut != nullptr) *rcOut = rc;
    // On failure the caller gets an empty vector, and only rcOut tells why; ExternalSlots relies
    // on this pairing.
    if (rc != ZR_OK) return {};
    // This runs before the resize, while the sentinel is still the last element.
    EXPECT_EQ(out.back(), 0xEE) << "wrote past the input length";
    out.resize(len);
    return out;
}

// FIPS 81 (DES ECB and CBC), SP 800-17 (DES variable plaintext), FIPS 197
// appendix C, GB/T 32907, RFC 6229 (RC4 keystream of a 128-bit key).
TEST(Symm, KnownAnswers) {
    const auto nowIs = Bytes("Now is the time for all ");
    const auto fipsIv = Hex("1234567890abcdef");
    const auto aesPt = Hex("00112233445566778899aabbccddeeff");
    const auto sm4 = Hex("0123456789ABCDEFFEDCBA9876543210");
    // A null iv selects ECB and a non-null one selects CBC with that IV. RC4 goes through the ECB
    // entry with 32 zero bytes, so its expected output is the bare keystream.
    const struct {
        const char* what;
        uint32_t id;
        std::vector<uint8_t> key;
        const std::vector<uint8_t>* iv;
        std::vector<uint8_t> plain;
        const char* cipher;
    } cases[] = {
        {"DES ECB", ZR_SYMM_DES, Hex("0123456789abcdef"), nullptr, nowIs,
         "3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53"},
        {"DES CBC", ZR_SYMM_DES, Hex("0123456789abcdef"), &fipsIv, nowIs,
         "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6"},
        {"DES zero key", ZR_SYMM_DES, Hex("0101010101010101"), nullptr, Hex("8000000000000000"),
         "95f8a5e5dd31d900"},
        {"AES-128", ZR_SYMM_AES128, Hex("000102030405060708090a0b0c0d0e0f"), nullptr, aesPt,
         "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"AES-192", ZR_SYMM_AES192, Hex("000102030405060708090a0b0c0d0e0f1011121314151617"),
         nullptr, aesPt, "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"AES-256", ZR_SYMM_AES256,
         Hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), nullptr, aesPt,
         "8ea2b7ca516745bfeafc49904b496089"},
        {"SM4", ZR_SYMM_SM4, sm4, nullptr, sm4, "681EDF34D206965E86B3E94F536E4246"},
        {"RC4", ZR_SYMM_RC4, Hex("0102030405060708090a0b0c0d0e0f10"), nullptr,
         std::vector<uint8_t>(32),
         "9ac7cc9a609d1ef7b2932899cde41b975248c4959014126a6e8a84f11d1a9e1c"},
    };
    ForEachCodePath([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(c.what);
            // The DES ECB and DES CBC entries share key and plaintext, so they differ only in the
            // mode chosen here.
            const bool cbc = c.iv != nullptr;
            const uint8_t* iv = cbc ? c.iv->data() : nullptr;
            const auto ct = Crypt(c.id, c.key, iv, cbc, false, c.plain);
            EXPECT_EQ(ct, Hex(c.cipher));
            // Decrypting the produced ciphertext must return the original plaintext, not just
            // match the vector one way.
            EXPECT_EQ(Crypt(c.id, c.key, iv, cbc, true, ct), c.plain);
        }
    });
}

// GB/T 32907: the block encrypted 1,000,000 times under the same key; on the
// vector paths four copies go through at once.
TEST(Symm, Sm4MillionEncryptions) {
    const auto key = Hex("0123456789ABCDEFFEDCBA9876543210");
    const auto want = Hex("595298C7C6FD271F0402F804C33D3F66");
    uint32_t rk[32];
    // The round keys are scheduled once, outside ForEachCodePath, and every pass reuses them.
    Sm4KeySchedule(key.data(), rk, false);
    ForEachCodePath([&] {
        // Four copies when Cpu() reports AES-NI or GFNI, otherwise one. Each copy starts as the
        // key bytes, because the standard's plaintext equals its key, as the SM4 known-answer case
        // shows.
        const size_t copies = Cpu().aesni || Cpu().gfni ? 4 : 1;
        std::vector<uint8_t> block;
        for (size_t i = 0; i < copies; ++i) block.insert(block.end(), key.begin(), key.end());
        // Sm4Blocks works in place: input and output are the same buffer, and it processes copies
        // 16-byte blocks per call.
        for (int i = 0; i < 1000000; ++i) Sm4Blocks(rk, block.data(), block.data(), copies);
        for (size_t i = 0; i < copies; ++i) {
            // Each 16-byte slice, starting at 16*i, must reach the same final block.
            EXPECT_EQ(std::vector<uint8_t>(block.begin() + 16 * i, block.begin() + 16 * (i + 1)),
                      want);
        }
    });
}

// Long messages in both modes against OpenSSL, separate buffers and in
// place; a null IV is the zero IV.
TEST(Symm, EnginesMatchOpenSsl) {
    ForEachCodePath([&] {
        for (const auto& c : kBlockCiphers) {
            const auto key = Pattern(c.keyLen, 3);
            const auto iv = Pattern(c.block, 4);
            // zeroIv is one block of zero bytes. It is used below to show that a null IV in CBC
            // gives the same ciphertext as an explicit zero IV.
            const std::vector<uint8_t> zeroIv(c.block);
            // Sizes from a single block up to long runs; for example, 40 AES blocks make 640
            // bytes.
            for (uint32_t blocks : {1u, 3u, 17u, 40u}) {
                SCOPED_TRACE(::testing::Message() << c.ecb << " blocks " << blocks);
                const auto plain = Pattern(blocks * c.block, 5);
                for (bool cbc : {false, true}) {
                    const auto want =
                        OsslCrypt(cbc ? c.cbc : c.ecb, key, cbc ? iv : std::vector<uint8_t>{},
                                  plain, true, false);
                    // Equal sizes show that OpenSSL added no padding, so its output can be
                    // compared with Crypt's same-length result.
                    ASSERT_EQ(want.size(), plain.size());
                    // The same iv pointer is passed in both modes; Crypt's ECB branch never
                    // forwards it.
                    EXPECT_EQ(Crypt(c.id, key, iv.data(), cbc, false, plain), want);
                    EXPECT_EQ(Crypt(c.id, key, iv.data(), cbc, true, want), plain);
                    // In place.
                    auto buf = want;
                    uint32_t len = static_cast<uint32_t>(buf.size());
                    // Input and output share buf. len starts as the room and must still allow the
                    // full message.
                    ASSERT_EQ(
                        cbc ? ZrSymmDecCbc(c.id, key.data(), iv.data(), buf.data(), len, buf.data(),
                                           &len)
                            : ZrSymmDecEcb(c.id, key.data(), buf.data(), len, buf.data(), &len),
                        ZR_OK);
                    EXPECT_EQ(buf, plain);
                }
                // A null IV and an all-zero IV must produce identical CBC ciphertext.
                EXPECT_EQ(Crypt(c.id, key, nullptr, true, false, plain),
                          Crypt(c.id, key, zeroIv.data(), true, false, plain));
            }
        }
    });
    // RC4: any length, each call a new keystream.
    const auto key = Pattern(16, 6);
    // Lengths around one 16-byte unit and beyond show that RC4 has no block rule. Each call starts
    // again from the key, so both sides see the same keystream.
    for (size_t len : {1u, 15u, 16u, 17u, 1000u}) {
        const auto plain = Pattern(len, 7);
        EXPECT_EQ(Crypt(ZR_SYMM_RC4, key, nullptr, false, false, plain),
                  OsslCrypt("RC4", key, {}, plain, true, false))
            << len;
    }
}

// With both halves of the 16-byte key equal, the middle decryption undoes the first encryption,
// leaving one DES under that key.
TEST(Symm, TwoKeyTripleDesWithEqualKeysIsDes) {
    const auto k = Pattern(8, 8);
    auto k2 = k;
    k2.insert(k2.end(), k.begin(), k.end());
    const auto plain = Pattern(24, 9);
    EXPECT_EQ(Crypt(ZR_SYMM_3DES_2KEY, k2, nullptr, false, false, plain),
              Crypt(ZR_SYMM_DES, k, nullptr, false, false, plain));
}

// The single-DES ECB pair completes a partial last block with zeros and
// writes only within the room it is given.
TEST(Symm, DesEcbWithZeroTailStaysInItsRoom) {
    const auto key = Hex("0123456789abcdef");
    const auto nowIs = Bytes("Now is the time for all ");  // FIPS 81 ECB
    // len is how much of nowIs is encrypted, room is the output space, and outLen is the count
    // reported. For example, 21 bytes round up to 24, and with room 23 the call refuses but still
    // reports 24.
    const struct {
        size_t len;
        size_t room;
        uint32_t rc;
        size_t outLen;
    } cases[] = {
        {24, 24, ZR_OK, 24},
        {21, 24, ZR_OK, 24},
        {21, 23, ZR_ERR_BUFFER_TOO_SMALL, 24},
        {24, 23, ZR_ERR_BUFFER_TOO_SMALL, 24},
        {0, 0, ZR_OK, 0},
        {1, 8, ZR_OK, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.len);
        // Eight spare 0xEE bytes past room catch writes beyond the space granted.
        std::vector<uint8_t> out(c.room + 8, 0xEE), back(c.room + 8, 0xEE);
        // No case expects 99, so a call that left outLen untouched would fail the check.
        size_t outLen = 99;
        ASSERT_EQ(zr::ZrDesEncrypt(key.data(), nowIs.data(), c.len, out.data(), c.room, &outLen),
                  c.rc);
        EXPECT_EQ(outLen, c.outLen);
        // A refused call must leave the whole buffer, spare bytes included, unchanged.
        if (c.rc != ZR_OK) {
            EXPECT_EQ(out, std::vector<uint8_t>(c.room + 8, 0xEE)) << "wrote though refused";
            continue;
        }
        EXPECT_EQ(std::vector<uint8_t>(out.begin() + c.outLen, out.end()),
                  std::vector<uint8_t>(out.size() - c.outLen, 0xEE))
            << "wrote past the rounded length";
        // The reference is the plaintext zero-filled to outLen, for example 21 bytes plus 3 zeros,
        // encrypted by OpenSSL DES-ECB.
        std::vector<uint8_t> padded(nowIs.begin(), nowIs.begin() + c.len);
        padded.resize(c.outLen, 0);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.outLen),
                  OsslCrypt("DES-ECB", key, {}, padded, true, false));
        // Decryption gets the rounded length and must give back the zero-filled plaintext, not the
        // shorter input.
        ASSERT_EQ(zr::ZrDesDecrypt(key.data(), out.data(), c.outLen, back.data(), c.room), ZR_OK);
        EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + c.outLen), padded);
    }
    // Called without the outLen argument, the full 24 bytes still give the FIPS 81 ECB ciphertext.
    EXPECT_EQ(std::vector<uint8_t>(Hex("3fa40e8a984d48156a271787ab8883f9893d51ec4b563b53")), [&] {
        std::vector<uint8_t> out(24);
        zr::ZrDesEncrypt(key.data(), nowIs.data(), 24, out.data(), out.size());
        return out;
    }());
    uint8_t out[8];
    // A null key or a null input is refused before any work.
    EXPECT_EQ(zr::ZrDesEncrypt(nullptr, nowIs.data(), 8, out, 8), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(zr::ZrDesDecrypt(key.data(), nullptr, 8, out, 8), ZR_ERR_INVALID_PARAM);
}

TEST(Symm, LengthsAndArguments) {
    // 32 key bytes cover the longest key of any id used here.
    const auto key = Pattern(32);
    const auto in = Pattern(64);
    uint8_t out[64];
    uint32_t len = sizeof out;
    // Not a whole number of blocks.
    EXPECT_EQ(ZrSymmEncEcb(ZR_SYMM_AES128, key.data(), in.data(), 15, out, &len),
              ZR_ERR_BAD_LENGTH);
    // 17 is one byte past a 16-byte SM4 block, and CBC enforces the same block rule as ECB.
    EXPECT_EQ(ZrSymmEncCbc(ZR_SYMM_SM4, key.data(), nullptr, in.data(), 17, out, &len),
              ZR_ERR_BAD_LENGTH);
    // 12 is not a multiple of DES's 8-byte block.
    EXPECT_EQ(ZrSymmEncEcb(ZR_SYMM_DES, key.data(), in.data(), 12, out, &len), ZR_ERR_BAD_LENGTH);
    // Size query and a short buffer.
    len = 0;
    // A null output with a valid len is a size query, and len returns the needed 48.
    EXPECT_EQ(ZrSymmEncEcb(ZR_SYMM_AES256, key.data(), in.data(), 48, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 48u);
    len = 0;
    EXPECT_EQ(ZrSymmDecCbc(ZR_SYMM_SM4, key.data(), nullptr, in.data(), 32, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 32u);
    // 31 bytes of room for 32 is refused, and len reports the 32 needed.
    len = 31;
    EXPECT_EQ(ZrSymmEncEcb(ZR_SYMM_SM4, key.data(), in.data(), 32, out, &len),
              ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 32u);
    // Arguments and ids.
    len = sizeof out;
    EXPECT_EQ(ZrSymmEncEcb(ZR_SYMM_SM4, nullptr, in.data(), 16, out, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSymmEncEcb(ZR_SYMM_SM4, key.data(), nullptr, 16, out, &len), ZR_ERR_INVALID_PARAM);
    // A zero length is refused as a bad argument, not treated as an empty success.
    EXPECT_EQ(ZrSymmEncEcb(ZR_SYMM_SM4, key.data(), in.data(), 0, out, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSymmEncEcb(ZR_SYMM_SM4, key.data(), in.data(), 16, out, nullptr),
              ZR_ERR_INVALID_PARAM);
    // 64 is not a known id.
    EXPECT_EQ(ZrSymmEncEcb(64, key.data(), in.data(), 16, out, &len), ZR_ERR_INVALID_PARAM);
    // RC4: any length in ECB, refused in CBC.
    EXPECT_EQ(ZrSymmEncEcb(ZR_SYMM_RC4, key.data(), in.data(), 15, out, &len), ZR_OK);
    // RC4 writes exactly the input length, 15 here, with no block rounding.
    EXPECT_EQ(len, 15u);
    // RC4 in CBC has its own error code, distinct from a bad length.
    EXPECT_EQ(ZrSymmEncCbc(ZR_SYMM_RC4, key.data(), key.data(), in.data(), 15, out, &len),
              ZR_ERR_RC4_CBC);
    // The SM4 engine itself.
    size_t outLen = 0;
    // The engine's own return is 1 on success and 0 on refusal; 20 bytes is not a multiple of 16.
    EXPECT_EQ(Sm4Crypt(nullptr, in.data(), key.data(), 20, out, &outLen, 0, 0), 0);
    EXPECT_EQ(Sm4Crypt(nullptr, in.data(), key.data(), 32, out, &outLen, 1, 0), 1);
    EXPECT_EQ(outLen, 32u);
}

TEST(Symm, Info) {
    const struct {
        uint32_t id, rc, block, key;
    } cases[] = {
        {ZR_SYMM_DES, ZR_OK, 8, 8},        {ZR_SYMM_3DES_2KEY, ZR_OK, 8, 16},
        {ZR_SYMM_3DES_3KEY, ZR_OK, 8, 24}, {ZR_SYMM_AES128, ZR_OK, 16, 16},
        {ZR_SYMM_AES192, ZR_OK, 16, 24},   {ZR_SYMM_AES256, ZR_OK, 16, 32},
        {ZR_SYMM_EXTERN1, ZR_OK, 16, 16},  {ZR_SYMM_EXTERN2, ZR_OK, 16, 16},
        {ZR_SYMM_SM4, ZR_OK, 16, 16},      {ZR_SYMM_RC4, ZR_ERR_INVALID_PARAM, 0, 0},
        {3, ZR_ERR_INVALID_PARAM, 0, 0},
    };
    // block and key start at zero, and the RC4 and unknown-id cases require them to stay that way.
    for (const auto& c : cases) {
        uint32_t block = 0, key = 0;
        EXPECT_EQ(ZrSymmGetInfo(c.id, &block, &key), c.rc) << c.id;
        EXPECT_EQ(block, c.block) << c.id;
        EXPECT_EQ(key, c.key) << c.id;
    }
}

// A caller's cipher: records its arguments, and XORs 0x5A over the data.
struct ExternCall {
    int calls = 0;
    uint32_t algId = 0, cbc = 9, encrypt = 9;
    const uint8_t* iv = nullptr;
};
// Global because the callback signature carries no context pointer for the test to hang its record
// on.
ExternCall g_extern;

// The key argument is left unnamed and unused; only the IV pointer is recorded.
uint32_t ExternCipher(uint32_t algId, uint32_t cbc, uint32_t encrypt, const uint8_t*,
                      const uint8_t* iv, const uint8_t* in, uint32_t inLen, uint8_t* out,
                      uint32_t* outLenInOut) {
    g_extern.calls++;
    g_extern.algId = algId;
    g_extern.cbc = cbc;
    g_extern.encrypt = encrypt;
    g_extern.iv = iv;
    // XOR with 0x5A is its own inverse, so encrypting and decrypting give the same bytes.
    for (uint32_t i = 0; i < inLen; ++i) out[i] = in[i] ^ 0x5A;
    *outLenInOut = inLen;
    return ZR_OK;
}

TEST(Symm, ExternalSlots) {
    const auto key = Pattern(16);
    const auto iv = Pattern(16, 2);
    const auto in = Pattern(32, 3);
    uint32_t rc = 0;
    // Before any registration the slot refuses with ZR_ERR_UNSUPPORTED, and Crypt returns an empty
    // vector.
    EXPECT_TRUE(Crypt(ZR_SYMM_EXTERN1, key, nullptr, false, false, in, &rc).empty());
    EXPECT_EQ(rc, ZR_ERR_UNSUPPORTED);
    // Only the extern ids accept a callback; a built-in id such as SM4 is refused.
    EXPECT_EQ(ZrSymmSetExternImpl(ZR_SYMM_SM4, 0, ExternCipher), ZR_ERR_INVALID_PARAM);

    // ECB only: ECB reaches the cipher, CBC does not.
    ASSERT_EQ(ZrSymmSetExternImpl(ZR_SYMM_EXTERN1, 0, ExternCipher), ZR_OK);
    // Clears the record so the call count starts at zero.
    g_extern = {};
    // An ECB decryption reaches the callback with cbc 0, encrypt 0 and a null IV.
    const auto out = Crypt(ZR_SYMM_EXTERN1, key, nullptr, false, true, in, &rc);
    EXPECT_EQ(rc, ZR_OK);
    EXPECT_EQ(out.size(), in.size());
    EXPECT_EQ(out[0], in[0] ^ 0x5A);
    EXPECT_EQ(g_extern.calls, 1);
    EXPECT_EQ(g_extern.algId, ZR_SYMM_EXTERN1);
    EXPECT_EQ(g_extern.cbc, 0u);
    EXPECT_EQ(g_extern.encrypt, 0u);
    EXPECT_EQ(g_extern.iv, nullptr);
    // Registered without the CBC flag, CBC is refused before the callback runs, so the count stays
    // at 1.
    Crypt(ZR_SYMM_EXTERN1, key, iv.data(), true, false, in, &rc);
    EXPECT_EQ(rc, ZR_ERR_UNSUPPORTED);
    EXPECT_EQ(g_extern.calls, 1);

    // With the CBC flag it takes CBC too; the other slot stays empty.
    ASSERT_EQ(ZrSymmSetExternImpl(ZR_SYMM_EXTERN1, ZR_SYMM_EXTERN_CBC, ExternCipher), ZR_OK);
    // A CBC encryption now reaches the callback with cbc 1, encrypt 1 and the caller's own IV
    // pointer.
    Crypt(ZR_SYMM_EXTERN1, key, iv.data(), true, false, in, &rc);
    EXPECT_EQ(rc, ZR_OK);
    EXPECT_EQ(g_extern.calls, 2);
    EXPECT_EQ(g_extern.cbc, 1u);
    EXPECT_EQ(g_extern.encrypt, 1u);
    EXPECT_EQ(g_extern.iv, iv.data());
    // Registering EXTERN1 leaves EXTERN2 unregistered.
    Crypt(ZR_SYMM_EXTERN2, key, nullptr, false, false, in, &rc);
    EXPECT_EQ(rc, ZR_ERR_UNSUPPORTED);

    // Registering null empties the slot, bringing back the refusal seen at the start of the test.
    ASSERT_EQ(ZrSymmSetExternImpl(ZR_SYMM_EXTERN1, 0, nullptr), ZR_OK);
    Crypt(ZR_SYMM_EXTERN1, key, nullptr, false, false, in, &rc);
    EXPECT_EQ(rc, ZR_ERR_UNSUPPORTED);
    EXPECT_EQ(g_extern.calls, 2);
}

// ISO/IEC 9797-1 padding method 2 of data to the unit.
std::vector<uint8_t> Pad2(std::vector<uint8_t> data, size_t unit) {
    // The 0x80 byte is always added, so 8 bytes with unit 8 become 16: the data, then 0x80 and
    // seven zeros.
    data.push_back(0x80);
    while (data.size() % unit != 0) data.push_back(0);
    return data;
}

std::vector<uint8_t> LastBlock(const std::vector<uint8_t>& v, size_t unit) {
    // Requires v to hold at least unit bytes.
    return std::vector<uint8_t>(v.end() - unit, v.end());
}

std::vector<uint8_t> Mac(uint32_t id, const std::vector<uint8_t>& key,
                         const std::vector<uint8_t>& iv, const std::vector<uint8_t>& data) {
    // There is room for 8 bytes, but the MAC is 4, and len must come back as 4.
    std::vector<uint8_t> mac(8, 0xEE);
    uint32_t len = static_cast<uint32_t>(mac.size());
    EXPECT_EQ(ZrSymmMac(id, key.data(), iv.data(), data.data(), static_cast<uint32_t>(data.size()),
                        mac.data(), &len),
              ZR_OK);
    EXPECT_EQ(len, 4u);
    mac.resize(len);
    return mac;
}

// The MACs against OpenSSL's ciphers: algorithm 3 for two-key triple DES
// (single-DES CBC under K1, then D under K2 and E under K1), algorithm 1
// (the last CBC block) for the others.
TEST(Symm, MacMatchesIso9797) {
    // Mac always gets all 16 IV bytes, while the references use only the first block of them: 8
    // bytes for DES, 16 for AES and SM4.
    const auto iv = Pattern(16, 11);
    // Lengths just below, at and above 8 and 16, so padding sometimes adds a whole block.
    for (size_t len : {1u, 7u, 8u, 9u, 16u, 29u, 64u}) {
        SCOPED_TRACE(len);
        const auto data = Pattern(len, 12);
        {
            const auto key = Pattern(16, 13);
            const std::vector<uint8_t> k1(key.begin(), key.begin() + 8),
                k2(key.begin() + 8, key.end());
            const std::vector<uint8_t> iv8(iv.begin(), iv.begin() + 8);
            // Single-DES CBC under K1 over the padded data, keeping only the last 8-byte block.
            auto h = LastBlock(OsslCrypt("DES-CBC", k1, iv8, Pad2(data, 8), true, false), 8);
            h = OsslCrypt("DES-ECB", k2, {}, h, false, false);
            h = OsslCrypt("DES-ECB", k1, {}, h, true, false);
            // Both references keep the first 4 bytes, matching the 4-byte MAC.
            h.resize(4);
            EXPECT_EQ(Mac(ZR_SYMM_3DES_2KEY, key, iv, data), h);
            // Single DES stops after the CBC chain under K1, without the final decrypt and encrypt
            // steps.
            auto d = LastBlock(OsslCrypt("DES-CBC", k1, iv8, Pad2(data, 8), true, false), 8);
            d.resize(4);
            EXPECT_EQ(Mac(ZR_SYMM_DES, k1, iv, data), d);
        }
        const struct {
            uint32_t id;
            const char* name;
            size_t keyLen, block;
        } chains[] = {{ZR_SYMM_3DES_3KEY, "DES-EDE3-CBC", 24, 8},
                      {ZR_SYMM_AES128, "AES-128-CBC", 16, 16},
                      {ZR_SYMM_AES256, "AES-256-CBC", 32, 16},
                      {ZR_SYMM_SM4, "SM4-CBC", 16, 16}};
        for (const auto& c : chains) {
            const auto key = Pattern(c.keyLen, 14);
            const std::vector<uint8_t> ivb(iv.begin(), iv.begin() + c.block);
            auto want =
                LastBlock(OsslCrypt(c.name, key, ivb, Pad2(data, c.block), true, false), c.block);
            want.resize(4);
            EXPECT_EQ(Mac(c.id, key, iv, data), want) << c.name;
        }
    }
}

// Three-key triple DES: every data byte counts, also the second half of the
// last 16 bytes and a tail longer than 8 bytes, which running the 8-byte
// cipher in 16-byte units once left outside the MAC.
TEST(Symm, TripleDesMacCoversEveryByte) {
    const auto key = Pattern(24, 15);
    const auto iv = Pattern(16, 16);
    // 29 bytes are 16 plus a 13-byte tail, so the padded data spans four 8-byte blocks.
    for (size_t len : {16u, 29u}) {
        const auto data = Pattern(len, 17);
        const auto mac = Mac(ZR_SYMM_3DES_3KEY, key, iv, data);
        for (size_t i = 0; i < len; ++i) {
            auto changed = data;
            // Flipping the low bit of each byte in turn must change the MAC every time.
            changed[i] ^= 0x01;
            EXPECT_NE(Mac(ZR_SYMM_3DES_3KEY, key, iv, changed), mac)
                << "length " << len << " byte " << i;
        }
    }
}

TEST(Symm, MacArguments) {
    const auto key = Pattern(24);
    const auto iv = Pattern(16);
    const auto data = Pattern(32);
    uint8_t mac[4];
    // 3 bytes of room for a 4-byte MAC are refused, and len reports 4.
    uint32_t len = 3;
    EXPECT_EQ(ZrSymmMac(ZR_SYMM_3DES_2KEY, key.data(), iv.data(), data.data(), 8, mac, &len),
              ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    // Unlike CBC encryption, the MAC refuses a null IV instead of treating it as zero.
    EXPECT_EQ(ZrSymmMac(ZR_SYMM_SM4, key.data(), nullptr, data.data(), 8, mac, &len),
              ZR_ERR_INVALID_PARAM);
    // Zero-length data is refused, even though padding alone would make one block.
    EXPECT_EQ(ZrSymmMac(ZR_SYMM_SM4, key.data(), iv.data(), data.data(), 0, mac, &len),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrSymmMac(77, key.data(), iv.data(), data.data(), 8, mac, &len),
              ZR_ERR_INVALID_PARAM);
    // RC4 works below one 16-byte unit and refuses once a whole unit needs
    // chaining in CBC.
    EXPECT_EQ(ZrSymmMac(ZR_SYMM_RC4, key.data(), iv.data(), data.data(), 15, mac, &len), ZR_OK);
    // 16 bytes fill one whole unit, which needs CBC chaining, so RC4 is refused.
    EXPECT_EQ(ZrSymmMac(ZR_SYMM_RC4, key.data(), iv.data(), data.data(), 16, mac, &len),
              ZR_ERR_RC4_CBC);
}

}  // namespace
}  // namespace zr::test
