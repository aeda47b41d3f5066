/*
 * Tests ZrPadding and ZrPaddingRemove across the padding types. The tests cover round trips at
 * each type's length limits, exact PKCS5 and PKCS#1 byte layouts, refusals that must leave the
 * output and length untouched, and agreement with OpenSSL's PKCS#1 v1.5 checks. They also cover
 * the size-query convention, where a null output only reports the needed length. Each test builds
 * its input with Data, pads it, sometimes changes bytes, then removes the pad and compares return
 * codes and contents. The last test swaps the random source and then passes nullptr to drop the
 * replacement, so later tests that pad with random filler are not affected by it.
 */
#include <gtest/gtest.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ZrCommon.h"
#include "core/ZrRandom.h"

namespace {

// Returns n bytes cycling through 0x41..0x5A, so no byte is ever zero; for n=28 the last two bytes
// wrap back to 0x41 and 0x42. Non-zero data keeps ZR_PAD_ZERO removal from eating message bytes
// and lets tests tell message octets from zero separators.
std::vector<uint8_t> Data(uint32_t n) {
    std::vector<uint8_t> d(n);
    for (uint32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(0x41 + i % 26);
    return d;
}

// Pad then remove for every type at the lengths around its boundaries.
TEST(Padding, RoundTripTable) {
    // One padding type and target block size, with every data length to try against that pair.
    struct Case {
        uint32_t type;
        uint32_t target;
        std::vector<uint32_t> lengths;
    };
    // Lengths sit on each type's limits. For PKCS#1 at 128, 117 = 128 − 3 header/separator octets
    // − 8 padding octets. Type 9 at 64 accepts 61, leaving an empty FF run. PKCS5 at 256 forces a
    // pad count that does not fit in a byte. Type 2 at 12 with one byte is the smallest block that
    // still has eight filler octets.
    const Case cases[] = {
        {ZR_PAD_ZERO, 16, {1, 15, 16}},
        {ZR_PAD_PKCS1_TYPE1, 128, {1, 64, 116, 117}},
        {ZR_PAD_PKCS1_TYPE2, 128, {1, 64, 116, 117}},
        {ZR_PAD_PKCS1_TYPE2, 12, {1}},
        {ZR_PAD_TYPE9, 64, {1, 60, 61}},
        {ZR_PAD_PKCS5, 16, {1, 15, 16, 17, 32}},
        {ZR_PAD_PKCS5, 1, {1, 7}},
        {ZR_PAD_PKCS5, 255, {1, 254, 255}},
        {ZR_PAD_PKCS5, 256, {1, 255, 256, 512}},
        {ZR_PAD_ISO7816, 8, {1, 7, 9}},
    };
    for (const auto& c : cases) {
        for (uint32_t len : c.lengths) {
            // Tags every assertion failure inside this iteration with the type, target and length
            // being tried.
            SCOPED_TRACE(testing::Message()
                         << "type " << c.type << " target " << c.target << " len " << len);
            // ZR_PAD_ZERO strips leading zeros, so the data must not start with one.
            const auto data = Data(len);
            // First call passes a null output, so only padLen is filled with the padded size; the
            // second call writes into a buffer of exactly that size and must report the same
            // count.
            uint32_t padLen = 0;
            ASSERT_EQ(ZrPadding(data.data(), len, c.type, c.target, nullptr, &padLen), ZR_OK);
            std::vector<uint8_t> padded(padLen);
            uint32_t written = 0;
            ASSERT_EQ(ZrPadding(data.data(), len, c.type, c.target, padded.data(), &written),
                      ZR_OK);
            ASSERT_EQ(written, padLen);
            // Removal gets a buffer as large as the padded block; outLen carries that capacity in
            // and the recovered message length out.
            std::vector<uint8_t> out(padLen);
            uint32_t outLen = padLen;
            ASSERT_EQ(ZrPaddingRemove(padded.data(), padLen, c.type, c.target, out.data(), &outLen),
                      ZR_OK);
            // Trimmed to the reported length so the comparison ignores unused capacity.
            out.resize(outLen);
            EXPECT_EQ(out, data);
        }
    }
}

// PKCS5 at block 16: 16 bytes gain a whole extra block of 0x10 (32 total), 15 bytes gain one 0x01,
// and 20 bytes padded in place gain twelve bytes of value 12 to reach 32.
TEST(Padding, Pkcs5Forms) {
    const auto sixteen = Data(16);
    std::vector<uint8_t> out(48);
    uint32_t len = 0;
    ASSERT_EQ(ZrPadding(sixteen.data(), 16, ZR_PAD_PKCS5, 16, out.data(), &len), ZR_OK);
    ASSERT_EQ(len, 32u);
    for (int i = 16; i < 32; ++i) EXPECT_EQ(out[i], 0x10);
    ASSERT_EQ(ZrPadding(sixteen.data(), 15, ZR_PAD_PKCS5, 16, out.data(), &len), ZR_OK);
    EXPECT_EQ(len, 16u);
    EXPECT_EQ(out[15], 0x01);
    // In place: out equals data.
    std::vector<uint8_t> buf = Data(20);
    // Grown to the padded size before the call, since in-place padding writes 12 bytes past the 20
    // data bytes.
    buf.resize(32);
    ASSERT_EQ(ZrPadding(buf.data(), 20, ZR_PAD_PKCS5, 16, buf.data(), &len), ZR_OK);
    EXPECT_EQ(len, 32u);
    EXPECT_EQ(buf[31], 12);
    // A 256-byte block's full pad is 256 zero bytes; removal reads it back.
    const auto block = Data(256);
    std::vector<uint8_t> big(512);
    // 256 data bytes at block 256 need a full 256-byte pad; the count 256 cast to a byte is 0,
    // giving 512 bytes whose tail must all equal 0.
    ASSERT_EQ(ZrPadding(block.data(), 256, ZR_PAD_PKCS5, 256, big.data(), &len), ZR_OK);
    EXPECT_EQ(len, 512u);
    EXPECT_EQ(ZrMemCmpValue(big.data() + 256, 0, 256), 0);
}

// The writer leaves at least eight octets of padding string, or refuses:
// never a shorter one.
TEST(Padding, Pkcs1WriterLeavesEightOctetsOfPaddingString) {
    struct Case {
        uint32_t type, target, len, expected;
    };
    // At target 128, 117 leaves exactly 128−3−117 = 8 padding octets, 118 leaves 7 and 125 none.
    // Target 12 fits one byte with 8 octets, 11 only 7, and 4 leaves none at all.
    const Case cases[] = {
        {ZR_PAD_PKCS1_TYPE1, 128, 117, ZR_OK},
        {ZR_PAD_PKCS1_TYPE1, 128, 118, ZR_ERR_INVALID_PARAM},
        {ZR_PAD_PKCS1_TYPE1, 128, 125, ZR_ERR_INVALID_PARAM},
        {ZR_PAD_PKCS1_TYPE2, 128, 117, ZR_OK},
        {ZR_PAD_PKCS1_TYPE2, 128, 118, ZR_ERR_INVALID_PARAM},
        {ZR_PAD_PKCS1_TYPE2, 12, 1, ZR_OK},
        {ZR_PAD_PKCS1_TYPE2, 11, 1, ZR_ERR_INVALID_PARAM},
        {ZR_PAD_PKCS1_TYPE1, 4, 1, ZR_ERR_INVALID_PARAM},
        // Type 9 is no PKCS#1 block: its FF run may be empty.
        {ZR_PAD_TYPE9, 128, 125, ZR_OK},
    };
    for (const Case& c : cases) {
        const auto data = Data(c.len);
        // Output prefilled with 0xAA and the length with a sentinel, so a refusal that writes
        // anything shows up.
        std::vector<uint8_t> out(c.target, 0xAA);
        uint32_t len = 0xDEADBEEF;
        EXPECT_EQ(ZrPadding(data.data(), c.len, c.type, c.target, out.data(), &len), c.expected)
            << "type " << c.type << " target " << c.target << " len " << c.len;
        if (c.expected != ZR_OK) {
            EXPECT_EQ(out, std::vector<uint8_t>(c.target, 0xAA)) << "written on refusal";
            EXPECT_EQ(len, 0xDEADBEEFu);
            continue;
        }
        // On success the zero separator sits at target−len−1, just before the message, and octets
        // 2 up to it must be non-zero; for type 1 with 117 in 128 the separator is index 10 and
        // 2..9 are checked.
        EXPECT_EQ(len, c.target);
        EXPECT_EQ(out[c.target - c.len - 1], 0);
        for (uint32_t i = 2; i < c.target - c.len - 1; ++i) EXPECT_NE(out[i], 0) << i;
    }
}

// Pads 10 bytes into 64 twice: the separator lands at 64−10−1 = 53, so filler indices 2..52 must
// be non-zero, and two calls must differ because the filler is drawn fresh each time.
TEST(Padding, Type2FillerIsNonZeroRandom) {
    const auto data = Data(10);
    std::vector<uint8_t> a(64), b(64);
    uint32_t len = 0;
    ASSERT_EQ(ZrPadding(data.data(), 10, ZR_PAD_PKCS1_TYPE2, 64, a.data(), &len), ZR_OK);
    ASSERT_EQ(ZrPadding(data.data(), 10, ZR_PAD_PKCS1_TYPE2, 64, b.data(), &len), ZR_OK);
    for (int i = 2; i < 64 - 11; ++i) EXPECT_NE(a[i], 0) << i;
    EXPECT_NE(a, b);
}

// A PKCS#1 v1.5 block of 32 octets: 00 bt, psLen octets of padding string
// (FF for type 1, non-zero for type 2), 00, and the message filling the rest.
std::vector<uint8_t> Pkcs1Block(uint8_t bt, size_t psLen) {
    std::vector<uint8_t> b(32);
    b[0] = 0x00;
    b[1] = bt;
    // Type 2 filler counts up from 0x11, staying non-zero for up to 239 octets; callers here use
    // at most 29.
    for (size_t i = 0; i < psLen; ++i) b[2 + i] = bt == 1 ? 0xFF : static_cast<uint8_t>(0x11 + i);
    b[2 + psLen] = 0x00;
    // Message octets are 0xC0 plus their index, at most 0xDF for index 31, so none can be mistaken
    // for a separator; with psLen 29 the separator takes index 31 and the message is empty.
    for (size_t i = 3 + psLen; i < b.size(); ++i) b[i] = static_cast<uint8_t>(0xC0 + i);
    return b;
}

// Blocks of the kinds that an outside suite of RSA test vectors holds, each
// changed where PKCS#1 v1.5 removal goes wrong most often, read by us and by
// OpenSSL's removal functions: the same verdict and the same message.
TEST(Padding, Pkcs1RemovalAgreesWithOpenSsl) {
    // A labelled block, whether both readers must accept it, the message length expected on
    // acceptance, and the block type to remove with.
    struct Case {
        std::string what;
        std::vector<uint8_t> block;
        bool ok;
        size_t messageLen;
        uint32_t type;
    };
    std::vector<Case> cases;
    // Each block type gets the same fourteen variations; bt ^ 3 turns 1 into 2 and 2 into 1 for
    // the other-type case.
    for (uint8_t bt : {1, 2}) {
        const std::string t = bt == 1 ? "type 1: " : "type 2: ";
        // Takes the block by value so the shared base such as ps20 stays intact while one octet is
        // overridden.
        auto with = [](std::vector<uint8_t> b, size_t at, uint8_t v) {
            b[at] = v;
            return b;
        };
        // ps20 leaves a 9-octet message (32−2−20−1); byte k of its padding string is block index
        // 2+k, so "byte 7" is index 9.
        const std::vector<uint8_t> ps20 = Pkcs1Block(bt, 20);
        std::vector<uint8_t> allZero(32, 0);
        allZero[1] = bt;
        // 29 padding octets reach index 30, and overwriting the separator slot 31 with a filler
        // value leaves no zero after the header.
        std::vector<uint8_t> noSeparator = Pkcs1Block(bt, 29);
        noSeparator[31] = bt == 1 ? 0xFF : 0x77;
        cases.push_back({t + "8 octets of padding string", Pkcs1Block(bt, 8), true, 21, bt});
        cases.push_back({t + "20 octets of padding string", ps20, true, 9, bt});
        cases.push_back({t + "empty message", Pkcs1Block(bt, 29), true, 0, bt});
        cases.push_back({t + "7 octets of padding string", Pkcs1Block(bt, 7), false, 0, bt});
        cases.push_back({t + "no padding string", Pkcs1Block(bt, 0), false, 0, bt});
        cases.push_back({t + "padding string all 0", allZero, false, 0, bt});
        cases.push_back({t + "byte 0 of the padding string is 0", with(ps20, 2, 0), false, 0, bt});
        cases.push_back({t + "byte 1 of the padding string is 0", with(ps20, 3, 0), false, 0, bt});
        cases.push_back({t + "byte 7 of the padding string is 0", with(ps20, 9, 0), false, 0, bt});
        // A zero at index 10 ends the padding string after exactly eight octets and acts as the
        // separator, so both readers return the 21 octets after it.
        cases.push_back({t + "byte 8 of the padding string is 0", with(ps20, 10, 0), true, 21, bt});
        cases.push_back({t + "no separator", noSeparator, false, 0, bt});
        cases.push_back({t + "first octet 01", with(ps20, 0, 1), false, 0, bt});
        cases.push_back({t + "other block type", with(ps20, 1, bt ^ 3), false, 0, bt});
        // A type 1 padding string is FF throughout; a type 2 one any non-zero.
        cases.push_back({t + "padding string octet 5A", with(ps20, 12, 0x5A), bt == 2, 9, bt});
    }
    for (const Case& c : cases) {
        const uint32_t type = c.type;
        std::vector<uint8_t> ours(32, 0xAA);
        uint32_t ourLen = 0xDEADBEEF;
        // Output and length are prefilled as before so a rejection that still writes can be seen.
        const uint32_t rc = ZrPaddingRemove(c.block.data(), 32, type, 32, ours.data(), &ourLen);
        EXPECT_EQ(rc, c.ok ? ZR_OK : ZR_ERR_BAD_DATA) << c.what;
        std::vector<uint8_t> theirs(32);
        // OpenSSL's check functions return the message length or −1, so a non-negative result is
        // its acceptance.
        const int theirLen =
            type == ZR_PAD_PKCS1_TYPE1
                ? RSA_padding_check_PKCS1_type_1(theirs.data(), 32, c.block.data(), 32, 32)
                : RSA_padding_check_PKCS1_type_2(theirs.data(), 32, c.block.data(), 32, 32);
        EXPECT_EQ(theirLen >= 0, c.ok) << c.what << ": OpenSSL's verdict";
        if (!c.ok) {
            EXPECT_EQ(ourLen, 0xDEADBEEFu) << c.what;
            EXPECT_EQ(ours, std::vector<uint8_t>(32, 0xAA)) << c.what;
            continue;
        }
        ASSERT_EQ(ourLen, c.messageLen) << c.what;
        ASSERT_EQ(static_cast<size_t>(theirLen), c.messageLen) << c.what;
        // Both outputs must equal the block's last messageLen octets, the message being the tail
        // after the separator.
        EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + ourLen, c.block.end() - ourLen))
            << c.what;
        EXPECT_TRUE(std::equal(theirs.begin(), theirs.begin() + theirLen, c.block.end() - ourLen))
            << c.what;
    }
}

// Malformed padding and bad arguments, with the codes each must give.
TEST(Padding, RemovalRejects) {
    // A label, the input block, the type and target passed to removal, and the return code it must
    // give.
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t type;
        uint32_t target;
        uint32_t expect;
    };
    // Type 2 header followed by 0x11 everywhere, so no zero separator exists.
    std::vector<uint8_t> noSep(16, 0x11);
    noSep[0] = 0;
    noSep[1] = 2;
    // Type 1 block whose FF filler is broken at index 5.
    std::vector<uint8_t> t1BadFill(16, 0xFF);
    t1BadFill[0] = 0;
    t1BadFill[1] = 1;
    t1BadFill[5] = 0x22;
    // Block type byte 9 read as type 1; with target 32 the same 16 bytes fail first on length,
    // giving INVALID_PARAM instead of BAD_DATA.
    std::vector<uint8_t> wrongType(16, 0xFF);
    wrongType[0] = 0;
    wrongType[1] = 9;
    wrongType[10] = 0;
    // A final pad count of 0 is no valid PKCS5 pad.
    std::vector<uint8_t> pkcs5Zero(16, 0);
    // Last byte claims 4 pad bytes (indices 12..15) but index 13 holds 3; with target 5 the 16
    // bytes are not a multiple of the block and fail as a parameter error.
    std::vector<uint8_t> pkcs5Mixed(16, 4);
    pkcs5Mixed[13] = 3;
    // A count of 17 exceeds the 16-byte block.
    std::vector<uint8_t> pkcs5TooBig(16, 17);
    // Neither ISO block contains the 0x80 marker, one having only data and the other only zeros.
    const std::vector<uint8_t> iso8 = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> isoAllZero(8, 0);
    // Malformed content gives BAD_DATA, while wrong arguments (length against target, unknown type
    // 3, zero target) give INVALID_PARAM.
    const Case cases[] = {
        {"type 2 without separator", noSep, ZR_PAD_PKCS1_TYPE2, 16, ZR_ERR_BAD_DATA},
        {"type 1 filler not FF", t1BadFill, ZR_PAD_PKCS1_TYPE1, 16, ZR_ERR_BAD_DATA},
        {"type byte mismatch", wrongType, ZR_PAD_PKCS1_TYPE1, 16, ZR_ERR_BAD_DATA},
        {"type 1 length not target", wrongType, ZR_PAD_PKCS1_TYPE1, 32, ZR_ERR_INVALID_PARAM},
        {"pkcs5 pad zero", pkcs5Zero, ZR_PAD_PKCS5, 16, ZR_ERR_BAD_DATA},
        {"pkcs5 pad bytes differ", pkcs5Mixed, ZR_PAD_PKCS5, 16, ZR_ERR_BAD_DATA},
        {"pkcs5 pad above block", pkcs5TooBig, ZR_PAD_PKCS5, 16, ZR_ERR_BAD_DATA},
        {"pkcs5 not a block multiple", pkcs5Mixed, ZR_PAD_PKCS5, 5, ZR_ERR_INVALID_PARAM},
        {"iso without 80", iso8, ZR_PAD_ISO7816, 8, ZR_ERR_BAD_DATA},
        {"iso all zero", isoAllZero, ZR_PAD_ISO7816, 8, ZR_ERR_BAD_DATA},
        {"unknown type", iso8, 3, 8, ZR_ERR_INVALID_PARAM},
        {"target zero", iso8, ZR_PAD_PKCS5, 0, ZR_ERR_INVALID_PARAM},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> out(c.data.size());
        uint32_t len = 0xDEADBEEF;
        EXPECT_EQ(ZrPaddingRemove(c.data.data(), static_cast<uint32_t>(c.data.size()), c.type,
                                  c.target, out.data(), &len),
                  c.expect)
            << c.name;
        // Every failure here must leave the sentinel length untouched.
        EXPECT_EQ(len, 0xDEADBEEFu) << c.name << ": length written on failure";
    }
}

// A well-formed pad with one of its bytes changed, the first among them:
// each byte of the pad is checked (the random filler of type 2 aside, whose
// bytes may be anything but zero).
TEST(Padding, RemovalChecksEveryPadByte) {
    // Type, target and data length to pad, then block indices changed one at a time, each of which
    // must make removal fail.
    struct Case {
        uint32_t type;
        uint32_t target;
        uint32_t len;                 // of the data
        std::vector<uint32_t> bytes;  // indices into the padded block, one changed at a time
    };
    // For PKCS5 12 in 16 the pad is 12..15, and 8 in 8 pads a second block at 8..15. Type 1 or 9
    // with 10 in 32 has header 0–1, filler 2–20 and separator 21. Type 2's random filler is
    // skipped, leaving header and separator. ISO 3 in 8 puts the marker at 3 and zeros at 4..7.
    const Case cases[] = {
        {ZR_PAD_PKCS5, 16, 12, {12, 13, 14, 15}},
        {ZR_PAD_PKCS5, 8, 8, {8, 9, 11, 15}},
        {ZR_PAD_PKCS1_TYPE1, 32, 10, {0, 1, 2, 3, 11, 20, 21}},
        {ZR_PAD_TYPE9, 32, 10, {0, 1, 2, 3, 20, 21}},
        {ZR_PAD_PKCS1_TYPE2, 32, 10, {0, 1, 21}},
        {ZR_PAD_ISO7816, 8, 3, {3, 4, 5, 7}},
    };
    for (const Case& c : cases) {
        const auto data = Data(c.len);
        // Twice the target because PKCS5 with data equal to the block adds a whole extra block.
        std::vector<uint8_t> padded(c.target * 2);
        uint32_t padLen = 0;
        ASSERT_EQ(ZrPadding(data.data(), c.len, c.type, c.target, padded.data(), &padLen), ZR_OK);
        padded.resize(padLen);
        for (const uint32_t at : c.bytes) {
            ASSERT_LT(at, padLen);
            std::vector<uint8_t> changed = padded;
            changed[at] = 0x5A;  // no pad byte of these types
            std::vector<uint8_t> out(padLen);
            uint32_t outLen = padLen;
            EXPECT_EQ(
                ZrPaddingRemove(changed.data(), padLen, c.type, c.target, out.data(), &outLen),
                ZR_ERR_BAD_DATA)
                << "type " << c.type << " target " << c.target << " byte " << at;
        }
    }
}

// Data already a multiple of 8 gets no ISO7816 padding, so the size query returns 8. Removal with
// a null output reports message length 3. A capacity of 2 gives BUFFER_TOO_SMALL with the needed 3
// written back, and a null length pointer is an invalid parameter.
TEST(Padding, Iso7816AddsNothingOnBlockMultipleAndFollowsOutputConvention) {
    const std::vector<uint8_t> eight = {1, 2, 3, 4, 5, 6, 7, 8};
    uint32_t len = 0;
    ASSERT_EQ(ZrPadding(eight.data(), 8, ZR_PAD_ISO7816, 8, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 8u);
    const std::vector<uint8_t> padded = {1, 2, 3, 0x80, 0, 0, 0, 0};
    len = 0;
    EXPECT_EQ(ZrPaddingRemove(padded.data(), 8, ZR_PAD_ISO7816, 8, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 3u);
    uint8_t out[8];
    len = 2;
    EXPECT_EQ(ZrPaddingRemove(padded.data(), 8, ZR_PAD_ISO7816, 8, out, &len),
              ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 3u);
    EXPECT_EQ(ZrPaddingRemove(padded.data(), 8, ZR_PAD_ISO7816, 8, out, nullptr),
              ZR_ERR_INVALID_PARAM);
}

TEST(Padding, Type2FailsWhenTheGeneratorFails) {
    // A source that always fails makes type 2 filler impossible to produce, so padding must return
    // an error; the nullptr call after the check drops the replacement.
    zr::testing::SetRandomSource([](uint8_t*, size_t) { return false; });
    const auto data = Data(10);
    std::vector<uint8_t> out(64);
    uint32_t len = 0;
    EXPECT_NE(ZrPadding(data.data(), 10, ZR_PAD_PKCS1_TYPE2, 64, out.data(), &len), ZR_OK);
    zr::testing::SetRandomSource(nullptr);
}

}  // namespace
