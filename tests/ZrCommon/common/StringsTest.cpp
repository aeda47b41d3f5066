/*
 * Checks the bounded string, memory, case, tokenizer, wildcard, lookup and device-name helpers by
 * their return codes and by the buffers they leave behind. The assertions pin down each edge case:
 * how text is cut at the given size, whether a refused call leaves the destination as it was, and
 * what a null argument returns.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ZrCommon.h"

namespace {

TEST(BoundedStrings, CopyCatPrintf) {
    char buf[8];
    // A copy that does not fit still returns 1 and leaves size minus one characters: 4 gives
    // "abc".
    EXPECT_EQ(ZrStrCopy(buf, 4, "abcdef"), 1);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(ZrStrCopy(buf, 0, "x"), 0);
    EXPECT_EQ(ZrStrCopy(nullptr, 4, "x"), 0);

    std::strcpy(buf, "abc");
    // A size of 3 leaves no room beyond the existing "abc", so the call returns 0 and changes
    // nothing. With 6, only "de" of "defg" fits.
    EXPECT_EQ(ZrStrCat(buf, 3, "d"), 0);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(ZrStrCat(buf, 6, "defg"), 1);
    EXPECT_STREQ(buf, "abcde");
    EXPECT_EQ(ZrStrCat(buf, 8, ""), 1);

    // Unlike copy and cat, a cut printf returns 0 but still leaves the truncated text.
    EXPECT_EQ(ZrStrPrintf(buf, 4, "%d", 98765), 0);
    EXPECT_STREQ(buf, "987");
    EXPECT_EQ(ZrStrPrintf(buf, 8, "%s-%02X", "ab", 10), 1);
    EXPECT_STREQ(buf, "ab-0A");
    EXPECT_EQ(ZrStrPrintf(buf, 0x80000000u, "x"), 0);
}

TEST(BoundedStrings, WideTwins) {
    char16_t buf[40];
    // The wide functions count in char16_t units, with the same truncation rules as the narrow
    // ones.
    EXPECT_EQ(ZrWcsCopy(buf, 4, u"abcdef"), 1);
    EXPECT_EQ(std::u16string(buf), u"abc");
    EXPECT_EQ(ZrWcsCat(buf, 6, u"xyz"), 1);
    EXPECT_EQ(std::u16string(buf), u"abcxy");
    // Wide printf: %s is UTF-16, %S narrow; numbers as usual.
    EXPECT_EQ(ZrWcsPrintf(buf, 40, u"%sVexmiraV2Package_%08X\\", u"/tmp/", 0xBEEFu), 1);
    EXPECT_EQ(std::u16string(buf), u"/tmp/VexmiraV2Package_0000BEEF\\");
    EXPECT_EQ(ZrWcsPrintf(buf, 40, u"[%-4S|%5d|%.2s]", "ab", -12, u"xyz"), 1);
    EXPECT_EQ(std::u16string(buf), u"[ab  |  -12|xy]");
    EXPECT_EQ(ZrWcsPrintf(buf, 4, u"%u", 98765u), 0);
    EXPECT_EQ(std::u16string(buf), u"987");
    // %n is refused even in a buffer large enough.
    EXPECT_EQ(ZrWcsPrintf(buf, 40, u"%n", nullptr), 0);
}

TEST(BoundedStrings, MemoryWrappers) {
    uint8_t dst[4] = {9, 9, 9, 9};
    EXPECT_EQ(ZrMemCopy(dst, 4, "ab", 2), 1);
    EXPECT_EQ(ZrMemCopy(dst, 1, "ab", 2), 0);
    EXPECT_EQ(dst[0], 0);
    EXPECT_EQ(ZrMemCopy(dst, 4, nullptr, 0), 1);
    char overlap[] = "abcdef";
    // The ranges overlap: moving "abcde" one place right gives "aabcde".
    EXPECT_EQ(ZrMemMove(overlap + 1, 5, overlap, 5), 1);
    EXPECT_STREQ(overlap, "aabcde");
    EXPECT_EQ(ZrMemMove(overlap, 2, "xyz", 3), 0);
    EXPECT_STREQ(overlap, "aabcde");
    char16_t w[3] = {};
    // The count is in char16_t units and here includes the terminator.
    EXPECT_EQ(ZrWMemCopy(w, 3, u"hi", 3), 1);
    EXPECT_EQ(std::u16string(w), u"hi");
}

TEST(Case, CompareAndChange) {
    EXPECT_EQ(ZrStrICmp("HeLLo", "hello"), 0);
    EXPECT_LT(ZrStrICmp("abc", "ABD"), 0);
    // A null argument gives 0, the same result as equal strings.
    EXPECT_EQ(ZrStrICmp(nullptr, "x"), 0);
    EXPECT_EQ(ZrWcsICmp(u"Abc", u"aBC"), 0);
    char s[] = "MiXeD 9z";
    // The count limits how many characters change: 3 lowers only "MiX".
    EXPECT_STREQ(ZrStrLower(s, 3), "mixeD 9z");
    EXPECT_STREQ(ZrStrUpper(s, 100), "MIXED 9Z");
    EXPECT_STREQ(ZrStrLower(s, 0), "MIXED 9Z");
    char16_t ws[] = u"\u00C4bC";  // non-ASCII letters stay as they are
    EXPECT_EQ(std::u16string(ZrWcsLower(ws, 10)), u"\u00C4bc");
    EXPECT_EQ(ZrStrLower(nullptr, 3), nullptr);
}

TEST(Tokenizer, SkipsDelimiterRuns) {
    char text[] = "  a,,b ";
    char* ctx = nullptr;
    char* t = ZrStrTok(text, " ,", &ctx);
    // Runs of delimiters, including leading and trailing ones, give no empty tokens.
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "a");
    t = ZrStrTok(nullptr, " ,", &ctx);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t, "b");
    EXPECT_EQ(ZrStrTok(nullptr, " ,", &ctx), nullptr);
    char* none = nullptr;
    EXPECT_EQ(ZrStrTok(nullptr, " ", &none), nullptr);
}

TEST(Wildcard, Table) {
    struct Case {
        const char* pattern;
        const char* text;
        int noCase;
        int expect;
    };
    // A reversed range matches like the ordered one, a trailing backslash matches itself, and an
    // unclosed class still works as a class.
    const Case cases[] = {
        {"*.cer", "a.CER", 0, 0}, {"*.cer", "a.CER", 1, 1},
        {"a[b-d]?", "acx", 0, 1}, {"a[d-b]?", "acx", 0, 1},
        {"[^a]*", "abc", 0, 0},   {"[^a]*", "xbc", 0, 1},
        {"", "", 0, 1},           {"", "a", 0, 0},
        {"*", "", 0, 1},          {"a*", "a", 0, 1},
        {"*a", "", 0, 0},         {"a**b", "axxb", 0, 1},
        {"a*b", "a", 0, 0},       {"?", "", 0, 0},
        {"\\*", "*", 0, 1},       {"\\*", "a", 0, 0},
        {"a\\", "a\\", 0, 1},     {"[\\]]", "]", 0, 1},
        {"[abc", "b", 0, 1},      {"*.t?t", "file.txt", 0, 1},
        {"*x*y", "axbxcy", 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ZrStrMatch(c.pattern, c.text, c.noCase), c.expect)
            << "pattern '" << c.pattern << "' text '" << c.text << "'";
    }
    EXPECT_EQ(ZrStrMatch(nullptr, "a", 0), 0);
    EXPECT_EQ(ZrStrMatchLen("abXX", 2, "abYY", 2, 0), 1);
}

TEST(Lookups, TablesAndSentinels) {
    // Tables end at id 0. For the duplicate name, the first id (6) is returned, and names must
    // match whole and with the same case.
    const ZrIdName names[] = {{1, "SHA1"}, {6, "SM3"}, {7, "SM3"}, {0, ""}};
    EXPECT_STREQ(ZrFindNameViaId(6, names), "SM3");
    EXPECT_EQ(ZrFindNameViaId(9, names), nullptr);
    EXPECT_EQ(ZrFindIdViaName("SM3", names), 6u);
    EXPECT_EQ(ZrFindIdViaName("sm3", names), 0xFFFFFFFFu);
    EXPECT_EQ(ZrFindIdViaName("SM", names), 0xFFFFFFFFu);
    const ZrIdValue values[] = {{1, 10}, {2, 20}, {0xFFFFFFFF, 0xFFFFFFFF}};
    EXPECT_EQ(ZrFindValueViaId(2, values), 20u);
    EXPECT_EQ(ZrFindValueViaId(3, values), 0xFFFFFFFFu);
    EXPECT_EQ(ZrFindIdViaValue(10, values), 1u);
    EXPECT_EQ(ZrFindIdViaValue(11, values), 0xFFFFFFFFu);
}

TEST(DeviceNames, VidPid) {
    uint32_t v = 0;
    // "VID_" and "vid_" both work. The result packs VID into the high 16 bits and PID into the low
    // 16: 0x1A2B and 0x3C4D give 0x1A2B3C4D.
    EXPECT_EQ(ZrGetVidPidFromName("\\\\?\\hid#VID_1A2B&PID_3C4D#7&1", &v), 1);
    EXPECT_EQ(v, 0x1A2B3C4Du);
    // Without a PID the call returns 0 but leaves the VID in v.
    EXPECT_EQ(ZrGetVidPidFromName("usb#vid_00ff&rev_0001", &v), 0);
    EXPECT_EQ(v, 0x00FFu);
    EXPECT_EQ(ZrGetVidPidFromName("vid_12", &v), 0);
    char dst[16];
    // Both backslash and slash become 'A'.
    ZrStringReplaceChar("C:\\a/b", dst);
    EXPECT_STREQ(dst, "C:AaAb");
}

}  // namespace
