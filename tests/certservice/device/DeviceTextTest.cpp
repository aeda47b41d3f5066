// The device layer's own Base64, hex and character conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "certservice/device/DeviceText.h"
#include "certservice/device/extras/DeviceTextExtras.h"
#include "platform/text/TextCodec.h"
#include "tests/support/TestSupport.h"

namespace {

// Decode passes only capacity to Base64Decode, but the buffer has one extra byte set to 0xEE as a
// sentinel. If that byte changes, the decoder wrote past the limit it was given. Both 0 and -1
// return an empty string, because bytes are copied only for a positive count.
std::string Decode(const char* text, int* rc, size_t capacity = 64) {
    std::vector<uint8_t> out(capacity + 1, 0xEE);
    *rc = Base64Decode(text, out.data(), capacity);
    EXPECT_EQ(out[capacity], 0xEE) << "wrote past the capacity for " << text;
    return *rc > 0 ? std::string(out.begin(), out.begin() + *rc) : std::string();
}

TEST(DeviceText, Base64DecodeCases) {
    struct Case {
        const char* text;
        int rc;
        const char* bytes;
    } cases[] = {
        {"YWJj", 3, "abc"},
        {"YW\r\nJj", 3, "abc"},  // line breaks and blanks are skipped
        {"Y W J j", 3, "abc"},
        {"YWI=", 2, "ab"},
        {"YQ==", 1, "a"},
        {"YWI", 0, ""},  // an unfinished group yields nothing
        {"YWJjYW", 3, "abc"},
        {"YW\tJj", -1, ""},  // TAB is not allowed
        {"YWJ*", -1, ""},
        {"====", 1, "\0"},        // four pads still yield one byte
        {"YWI=YWJj", 4, "abab"},  // after a pad, later groups yield fewer bytes
        {"", 0, ""},
    };
    // Bytes are compared only for positive codes. For 0 and -1, Decode returns an empty string
    // whatever the decoder wrote.
    for (const Case& c : cases) {
        int rc = 0;
        const std::string got = Decode(c.text, &rc);
        EXPECT_EQ(rc, c.rc) << c.text;
        if (c.rc > 0) {
            // The expected string is built with an explicit length, so the "====" case compares
            // one zero byte instead of an empty C string.
            EXPECT_EQ(got, std::string(c.bytes, static_cast<size_t>(c.rc))) << c.text;
        }
    }
}

TEST(DeviceText, Base64DecodeStaysWithinTheOutput) {
    int rc = 0;
    // "YWJjZGVm" decodes to six bytes. With room for five, the whole call fails with -1 rather
    // than giving five of them, and with room for exactly six it succeeds.
    EXPECT_EQ(Decode("YWJjZGVm", &rc, 5), "");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(Decode("YWJjZGVm", &rc, 6), "abcdef");
    EXPECT_EQ(rc, 6);
    // Null text and output with zero capacity is refused with -1 rather than read.
    EXPECT_EQ(Base64Decode(nullptr, nullptr, 0), -1);
}

TEST(DeviceText, Base64EncodeMatchesTheBase64Tool) {
    // The lengths 0 to 4 cover every padding remainder, and the binary input checks an embedded
    // zero byte and bytes above 0x7F.
    const std::vector<std::string> inputs = {
        "", "a", "ab", "abc", "abcd", std::string("\0\xff\x10 binary", 10), std::string(100, 'x')};
    for (const std::string& in : inputs) {
        // base64 -w0 writes one unwrapped line with no trailing newline, so its output is compared
        // directly. The buffer is filled with 0x55 first, so the std::string comparison only
        // passes if Base64Encode wrote a terminating NUL.
        const auto tool = zr::test::Run({"base64", "-w0"}, in);
        ASSERT_EQ(tool.exitCode, 0);
        char out[256];
        std::memset(out, 0x55, sizeof out);
        const int n =
            Base64Encode(reinterpret_cast<const uint8_t*>(in.data()), in.size(), out, sizeof out);
        EXPECT_EQ(n, static_cast<int>(tool.out.size())) << in;
        EXPECT_EQ(std::string(out), tool.out) << in;
    }
    char small[5];
    // The size counts the terminating NUL: three bytes encode to four characters and need five
    // bytes of room, so a size of 4 is refused with -1.
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>("abc"), 3, small, 5), 4);
    EXPECT_STREQ(small, "YWJj");
    EXPECT_EQ(Base64Encode(reinterpret_cast<const uint8_t*>("abc"), 3, small, 4), -1);
}

TEST(DeviceText, HexDigitsAndBlanks) {
    // Any non-hex character, letter or blank, maps to 36, a value no hex digit has.
    const std::pair<int, int> digits[] = {{'0', 0},  {'9', 9},  {'a', 10}, {'f', 15},
                                          {'A', 10}, {'F', 15}, {'g', 36}, {' ', 36}};
    for (const auto& [c, v] : digits) EXPECT_EQ(HexDigitValue(c), v) << char(c);
    // IsBlankChar accepts tab but not carriage return, the opposite of the Base64 decoder, which
    // skips "\r\n" and refuses tab.
    const std::pair<int, int> blanks[] = {{'\t', 1}, {'\n', 1}, {' ', 1}, {'\r', 0}, {'a', 0}};
    for (const auto& [c, v] : blanks) EXPECT_EQ(IsBlankChar(c), v) << c;
}

TEST(DeviceText, HexDecodeInPlace) {
    struct Case {
        std::string text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {" 4a 4B", true, "\x4a\x4b"},
        {"4 a", false, ""},
        {"4a4", false, ""},
        {"\t00ff\n", true, std::string("\x00\xff", 2)},
        {"zz", false, ""},
        {"", true, ""},
    };
    // Blanks are skipped only between whole digit pairs: "4 a" and the odd count in "4a4" fail
    // with null. The empty string succeeds.
    for (Case& c : cases) {
        std::string buffer = c.text;
        char* result = HexDecodeInPlace(buffer.data(), buffer.size());
        EXPECT_EQ(result != nullptr, c.ok) << c.text;
        if (c.ok) {
            // On success the bytes are written over the start of the same buffer, and that
            // buffer's pointer is returned. Only the decoded prefix is checked.
            EXPECT_EQ(result, buffer.data());
            EXPECT_EQ(buffer.substr(0, c.bytes.size()), c.bytes) << c.text;
        }
    }
}

TEST(DeviceText, Ucs2AndUtf8Characters) {
    // Ucs2ToUtf8Char returns its output pointer, and Utf8ToUcs2Char returns 0 on success. 0x4E2D
    // splits into 4+6+6 bits, 0100 111000 101101, giving E4 B8 AD.
    const uint8_t unit[2] = {0x2D, 0x4E};  // U+4E2D, low byte first
    uint8_t utf8[3];
    EXPECT_EQ(Ucs2ToUtf8Char(utf8, unit), utf8);
    EXPECT_EQ(utf8[0], 0xE4);
    EXPECT_EQ(utf8[1], 0xB8);
    EXPECT_EQ(utf8[2], 0xAD);
    uint8_t back[2];
    EXPECT_EQ(Utf8ToUcs2Char(back, utf8), 0);
    EXPECT_EQ(back[0], 0x2D);
    EXPECT_EQ(back[1], 0x4E);
    // Every unit becomes three bytes, also an ASCII one.
    const uint8_t letterA[2] = {0x41, 0x00};
    // 0x0041 split the same way, 0000 000001 000001, gives E0 81 81 rather than the single byte
    // 0x41.
    Ucs2ToUtf8Char(utf8, letterA);
    EXPECT_EQ(utf8[0], 0xE0);
    EXPECT_EQ(utf8[1], 0x81);
    EXPECT_EQ(utf8[2], 0x81);
}

TEST(DeviceText, CodePageConversions) {
    // The ANSI code page is process-wide, so the old value is saved and put back. EXPECT_EQ does
    // not return early, so the restore always runs.
    const uint32_t old = zr::platform::AnsiCodePage();
    zr::platform::SetAnsiCodePage(936);
    const std::string gbk = "\xd6\xd0\xce\xc4";  // two Chinese characters in GBK
    const std::string utf8 = "\xe4\xb8\xad\xe6\x96\x87";
    EXPECT_EQ(ConvertAnsiToUtf8(gbk.c_str()), utf8);
    EXPECT_EQ(ConvertUtf8ToAnsi(utf8.c_str()), gbk);
    zr::platform::SetAnsiCodePage(old);
    // A null input gives an empty string instead of failing.
    EXPECT_EQ(ConvertAnsiToUtf8(nullptr), "");
}

}  // namespace
