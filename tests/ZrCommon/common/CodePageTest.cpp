/*
 * Checks ZrChar2WChar and ZrWChar2Char against iconv and fixed byte strings, with the ANSI code
 * page changed only inside an AnsiCodePage scope. ToWide and ToAnsi call each converter twice:
 * first with a null buffer to get the count, which includes the terminator, then with a buffer of
 * that size. Further tests cover the error codes and direct conversion between two code pages.
 */
#include <gtest/gtest.h>

#include <string>

#include "ZrCommon.h"
#include "platform/text/TextCodec.h"
#include "tests/support/TestSupport.h"

namespace {

namespace text = zr::platform;

// Sets the ANSI code page for one test and puts the old one back.
class AnsiCodePage {
public:
    // The old page is read in the initializer list, before the body changes it, so the destructor
    // puts back the page that was active on entry.
    explicit AnsiCodePage(uint32_t cp) : old_(text::AnsiCodePage()) { text::SetAnsiCodePage(cp); }
    ~AnsiCodePage() { text::SetAnsiCodePage(old_); }

private:
    uint32_t old_;
};

std::u16string ToWide(const std::string& ansi) {
    int32_t count = 0;
    EXPECT_EQ(ZrChar2WChar(ansi.c_str(), nullptr, &count), 0u);
    std::u16string out(static_cast<size_t>(count), u'\0');
    EXPECT_EQ(ZrChar2WChar(ansi.c_str(), out.data(), &count), 0u);
    // The count includes the terminating zero, so count - 1 drops it from the string.
    out.resize(static_cast<size_t>(count) - 1);
    return out;
}

std::string ToAnsi(const std::u16string& wide) {
    int32_t count = 0;
    EXPECT_EQ(ZrWChar2Char(wide.c_str(), nullptr, &count), 0u);
    std::string out(static_cast<size_t>(count), '\0');
    EXPECT_EQ(ZrWChar2Char(wide.c_str(), out.data(), &count), 0u);
    out.resize(static_cast<size_t>(count) - 1);
    return out;
}

// The same Chinese text as GBK bytes from iconv, read back through the
// library with the ANSI code page set to 936.
TEST(CodePage, GbkAgreesWithIconv) {
    const std::string utf8 =
        "\xe8\xaf\x81\xe4\xb9\xa6 key \xe6\xb5\x8b\xe8\xaf\x95";  // 证书 key 测试
    const auto gbk = zr::test::Run({"iconv", "-f", "UTF-8", "-t", "CP936"}, utf8);
    ASSERT_EQ(gbk.exitCode, 0);
    // If iconv left the bytes unchanged, the test would only check UTF-8 passing through.
    ASSERT_NE(gbk.out, utf8);
    AnsiCodePage cp(text::kCodePageGbk);
    const std::u16string wide = ToWide(gbk.out);
    EXPECT_EQ(wide, text::Utf8ToUtf16(utf8));
    EXPECT_EQ(ToAnsi(wide), gbk.out);
}

TEST(CodePage, Utf8IsTheDefault) {
    // This relies on every earlier test restoring the page, as AnsiCodePage does.
    EXPECT_EQ(text::AnsiCodePage(), text::kCodePageUtf8);
    const std::string utf8 = "\xe4\xb8\xad\xf0\x9f\x94\x91";  // a CJK letter and a surrogate pair
    const std::u16string wide = ToWide(utf8);
    // One unit for the CJK letter and two for the surrogate pair.
    EXPECT_EQ(wide.size(), 3u);
    EXPECT_EQ(ToAnsi(wide), utf8);
}

TEST(CodePage, Errors) {
    int32_t count = 2;
    char16_t small[2];
    // "abc" needs four units with its terminator, but count offers two.
    EXPECT_EQ(ZrChar2WChar("abc", small, &count), ZR_WIN_ERROR_INSUFFICIENT_BUFFER);
    count = 8;
    // The byte 0xFF never occurs in UTF-8, the default page, so the input has no translation.
    EXPECT_EQ(ZrChar2WChar("\xff\xfe", small, &count), ZR_WIN_ERROR_NO_UNICODE_TRANSLATION);
    EXPECT_EQ(ZrChar2WChar(nullptr, small, &count), ZR_WIN_ERROR_INVALID_PARAMETER);
    const char16_t lone[] = {0xD800, 0};  // an unpaired surrogate has no UTF-8 form
    char out[8];
    count = 8;
    EXPECT_EQ(ZrWChar2Char(lone, out, &count), ZR_WIN_ERROR_NO_UNICODE_TRANSLATION);
}

TEST(CodePage, ConvertBetweenCodePages) {
    std::string gb18030;
    ASSERT_TRUE(text::ConvertCodePage(text::kCodePageUtf8, text::kCodePageGb18030, "\xe4\xb8\xad",
                                      &gb18030));
    EXPECT_EQ(gb18030, "\xd6\xd0");
    std::string back;
    ASSERT_TRUE(text::ConvertCodePage(text::kCodePageGb18030, text::kCodePageUtf8, gb18030, &back));
    EXPECT_EQ(back, "\xe4\xb8\xad");
    EXPECT_FALSE(text::IsSupportedCodePage(1252));
}

}  // namespace
