/*
 * Tests the version helpers: text to a packed 64-bit number with four 16-bit parts, comparison by
 * parts, packing and splitting, and parsing into a ZrVersion. It also tests the replace and
 * ANSI/wide conversion helpers. The table shows the text rules: exactly four parts, separated by
 * "." or ", ", with surrounding spaces and leading zeros allowed, and each part no larger than
 * 65535.
 */
#include <gtest/gtest.h>

#include <string>

#include "Modules/ZrSetupAPI/source/BaseAPI_Os.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_Prodcut.h"
#include "platform/text/TextCodec.h"

namespace {

using namespace zr::setup;

TEST(Version, TextToNumber) {
    const struct {
        const char16_t* text;
        int ok;
        uint64_t value;
    } cases[] = {
        {u"1.2.3.4", 1, 0x0001000200030004ull},
        {u"6, 2, 5, 10", 1, 0x000600020005000Aull},
        {u" 65535.0.0.65535 ", 1, 0xFFFF00000000FFFFull},
        {u"000001.2.3.4", 1, 0x0001000200030004ull},
        {u"1.70000.0.0", 0, 0},  // refused, not cut to 4464
        {u"1.2.3.65536", 0, 0},
        {u"1.2.3.99999999999999999999", 0, 0},
        {u"1.2.3", 0, 0},
        {u"1..2.3", 0, 0},
        {u"1.2.3.", 0, 0},
        {u".1.2.3", 0, 0},
        {u"1.2.3.4.5", 0, 0},
        {u"1.2.3.4a", 0, 0},
        {u"", 0, 0},
    };
    for (const auto& c : cases) {
        // v is checked only on success. A refused text may leave any value in it.
        uint64_t v = 7;
        EXPECT_EQ(ZrVersionTextToNumber(c.text, &v), c.ok) << zr::platform::Utf16ToUtf8(c.text);
        if (c.ok) {
            EXPECT_EQ(v, c.value) << zr::platform::Utf16ToUtf8(c.text);
        }
    }
    uint64_t v = 0;
    EXPECT_EQ(ZrVersionTextToNumber(u"1.2.3.4", nullptr), 0);
    EXPECT_EQ(ZrVersionTextToNumber(nullptr, &v), 0);
}

TEST(Version, Compare) {
    const struct {
        uint32_t a[4];
        uint32_t b[4];
        int expect;
    } cases[] = {
        {{6, 2, 5, 2}, {6, 2, 5, 10}, -1},
        {{6, 3, 0, 0}, {6, 2, 65535, 65535}, 1},
        {{1, 2, 3, 4}, {1, 2, 3, 4}, 0},
        {{0, 0, 0, 1}, {0, 0, 0, 0}, 1},
        {{65535, 0, 0, 0}, {1, 65535, 65535, 65535}, 1},
        // A part above 65535 stays in its place instead of carrying over.
        {{1, 65536, 0, 0}, {2, 0, 0, 0}, -1},
        {{1, 2, 0, 0x10000}, {1, 2, 1, 0}, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZrVersionCompare(c.a[0], c.a[1], c.a[2], c.a[3], c.b[0], c.b[1], c.b[2], c.b[3]),
                  c.expect)
            << c.a[0] << "." << c.a[1] << "." << c.a[2] << "." << c.a[3] << " vs " << c.b[0] << "."
            << c.b[1] << "." << c.b[2] << "." << c.b[3];
        // Each pair is also compared in reverse, which must give the opposite sign.
        EXPECT_EQ(ZrVersionCompare(c.b[0], c.b[1], c.b[2], c.b[3], c.a[0], c.a[1], c.a[2], c.a[3]),
                  -c.expect);
    }
    // Pack places the parts from major down to revision; Split takes them back out of the same
    // positions.
    EXPECT_EQ(ZrVersionPack(1, 2, 3, 4), 0x0001000200030004ull);
    ZrVersion v;
    ZrVersionSplit(0xFFFF00010002FFFEull, &v);
    EXPECT_EQ(v.major, 0xFFFFu);
    EXPECT_EQ(v.minor, 1u);
    EXPECT_EQ(v.build, 2u);
    EXPECT_EQ(v.revision, 0xFFFEu);
    v = {9, 9, 9, 9};
    // Parse returns -1 on empty text and zeroes every part. It returns 0 on success.
    EXPECT_EQ(ZrVersionParse(u"", &v), -1);
    EXPECT_EQ(v.major + v.minor + v.build + v.revision, 0u) << "zeroed";
    EXPECT_EQ(ZrVersionParse(u"4.3.2.1", &v), 0);
    EXPECT_EQ(v.revision, 1u);
}

TEST(Version, TextHelpers) {
    std::u16string s = u"abab";
    // The inserted text is not searched again, so "abab" becomes eight characters instead of
    // growing forever.
    ZrWStringReplaceAll(&s, u"ab", u"abab");
    EXPECT_EQ(s, u"abababab");
    char* ansi = nullptr;
    // The result counts bytes, not characters: one CJK character is 3 bytes. The caller frees the
    // buffer with delete[].
    EXPECT_EQ(ZrWideToAnsiAlloc(u"\u4e2d", &ansi), 3u) << "UTF-8 is the ANSI page here";
    EXPECT_STREQ(ansi, "\xe4\xb8\xad");
    delete[] ansi;
    char16_t* wide = nullptr;
    EXPECT_EQ(ZrAnsiToWideAlloc("ab", &wide), 2u);
    EXPECT_EQ(std::u16string(wide), u"ab");
    delete[] wide;
    // Empty input returns 0 and leaves the pointer null; input that is not valid UTF-8 also
    // returns 0.
    EXPECT_EQ(ZrAnsiToWideAlloc("", &wide), 0u);
    EXPECT_EQ(wide, nullptr);
    EXPECT_EQ(ZrAnsiToWideAlloc("\xff", &wide), 0u) << "not UTF-8";
}

}  // namespace
