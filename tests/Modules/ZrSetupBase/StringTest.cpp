/*
 * Tests CZrString, which keeps one text in three forms: the ANSI page's bytes, UTF-16, and the
 * bytes of a chosen code page. The tests check that the forms stay in step through construction,
 * appending, self-appending, assignment, re-encoding and Replace, and how ZrScanInt reads a
 * leading integer.
 */
#include <gtest/gtest.h>

#include <string>

#include "Modules/ZrSetupBase/source/ZrString.h"
#include "platform/text/TextCodec.h"

namespace {

using zr::setup::CZrString;
using zr::setup::kCpAcp;
using zr::setup::kCpGbk;
using zr::setup::kCpUtf8;

TEST(ZrString, ThreeCopiesAgree) {
    // The constructor takes the text, the page it is written in, and the page that Encoded() uses.
    CZrString s("abc", kCpAcp, kCpGbk);
    EXPECT_STREQ(s.Ansi(), "abc");
    EXPECT_EQ(std::u16string(s.Wide()), u"abc");
    EXPECT_STREQ(s.Encoded(), "abc");
    EXPECT_EQ(s.CodePage(), kCpGbk);
    CZrString other(u"\u4e2d", kCpUtf8);
    s += other;
    EXPECT_EQ(s.CodePage(), kCpUtf8) << "appending a string takes its page";
    EXPECT_EQ(std::u16string(s.Wide()), u"abc\u4e2d");
    EXPECT_STREQ(s.Encoded(), "abc\xe4\xb8\xad");
    // SetCodePage re-encodes and returns 1 here; the Ansi form keeps the ANSI page.
    ASSERT_EQ(s.SetCodePage(kCpGbk), 1);
    EXPECT_STREQ(s.Encoded(), "abc\xd6\xd0");
    EXPECT_STREQ(s.Ansi(), "abc\xe4\xb8\xad") << "the ANSI page is UTF-8 here";

    s += s;
    EXPECT_EQ(std::u16string(s.Wide()), u"abc\u4e2dabc\u4e2d") << "appending itself";

    s = "";
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_STREQ(s.Ansi(), "");
    EXPECT_EQ(std::u16string(s.Wide()), u"");
    EXPECT_STREQ(s.Encoded(), "");
    // Assigning "" empties all three forms but keeps the UTF-8 page, and SetCodePage on the empty
    // string returns 0.
    EXPECT_EQ(s.CodePage(), kCpUtf8);
    EXPECT_EQ(s.SetCodePage(kCpGbk), 0);

    CZrString gbk("\xd6\xd0\xce\xc4", kCpGbk, kCpUtf8);
    EXPECT_EQ(std::u16string(gbk.Wide()), u"\u4e2d\u6587");
    CZrString bad("\xff\xff", kCpUtf8, kCpUtf8);
    EXPECT_TRUE(bad.IsEmpty()) << "text the page cannot hold leaves the string empty";
    CZrString number(-42);
    EXPECT_STREQ(number.Ansi(), "-42");
    CZrString unencodable(u"\u20ac", kCpGbk);
    EXPECT_FALSE(unencodable.IsEmpty()) << "the euro sign is in GBK's 0x80";
}

TEST(ZrString, Replace) {
    const struct {
        const char16_t* text;
        const char16_t* find;
        const char16_t* with;
        const char16_t* expect;
    } cases[] = {
        {u"abab", u"ab", u"abab", u"abababab"},  // inserted text is not searched again
        {u"C:\\Windows\\system32", u"System32", u"SysWow64", u"C:\\Windows\\system32"},
        {u"C:\\Windows\\System32\\x", u"System32", u"SysWow64", u"C:\\Windows\\SysWow64\\x"},
        {u"aaa", u"a", u"", u""},
        {u"abc", u"", u"x", u"abc"},
        {u"xyx", u"x", u"\u4e2d", u"\u4e2dy\u4e2d"},
    };
    // Matching is case-sensitive and inserted text is not searched again; an empty find changes
    // nothing and an empty replacement removes every match.
    for (const auto& c : cases) {
        CZrString s(c.text, kCpGbk);
        s.Replace(c.find, c.with);
        EXPECT_EQ(std::u16string(s.Wide()), c.expect)
            << zr::platform::Utf16ToUtf8(c.text) << " / " << zr::platform::Utf16ToUtf8(c.find);
        if (!s.IsEmpty()) {
            EXPECT_EQ(s.CodePage(), kCpGbk);
        }
    }
    CZrString narrow("one two", kCpAcp, kCpUtf8);
    narrow.Replace("two", "2");
    EXPECT_STREQ(narrow.Ansi(), "one 2");
}

TEST(ZrString, ScanIntReadsLikePercentD) {
    const struct {
        const char* text;
        int expect;
    } cases[] = {
        {"12abc", 12}, {"abc", -7}, {"0x10", 0}, {" -3", -3}, {"", -7}, {"99999999999", 2147483647},
        {"+5", 5},
    };
    // As with %d, a leading space and a sign are taken and reading stops at the first non-digit,
    // so "0x10" gives 0; a value past the int range gives INT_MAX, and text without digits gives
    // the default -7.
    for (const auto& c : cases) EXPECT_EQ(zr::setup::ZrScanInt(c.text, -7), c.expect) << c.text;
}

}  // namespace
