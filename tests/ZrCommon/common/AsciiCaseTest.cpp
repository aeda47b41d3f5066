// Case-insensitive names (base/AsciiCase.h): only A-Z and a-z fold, in
// narrow and 16-bit text alike; other bytes stand for themselves.
#include <gtest/gtest.h>

#include <string_view>

#include "base/AsciiCase.h"

namespace {

TEST(AsciiCase, OnlyAsciiLettersFold) {
    struct Case {
        std::string_view a, b;
        bool equal, less;
    } const cases[] = {
        {"System32", "SYSTEM32", true, false},
        {"a", "B", false, true},
        {"B", "a", false, false},
        {"[", "{", false, true},                // between the two cases: not letters
        {"\xc3\x89", "\xc3\xa9", false, true},  // UTF-8 E and e with acute: no fold
        {"Origin", "Origin:", false, true},
        {"", "", true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zr::EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(zr::LessNoCase(c.a, c.b), c.less) << c.a << " / " << c.b;
    }
    EXPECT_TRUE(zr::EqualsNoCase(u"Sysnative", u"SYSNATIVE"));
    EXPECT_FALSE(zr::EqualsNoCase(u"\u00c9", u"\u00e9"));
    EXPECT_TRUE(zr::StartsWithNoCase("/S", "/s"));
    EXPECT_FALSE(zr::StartsWithNoCase("/", "/s"));
    EXPECT_TRUE(zr::EndsWithNoCase("setup.EXE", ".exe"));
    EXPECT_FALSE(zr::EndsWithNoCase("exe", ".exe"));
    EXPECT_EQ(zr::AsciiUpper(u'z'), u'Z');
    EXPECT_EQ(zr::AsciiLower('@'), '@');
}

}  // namespace
