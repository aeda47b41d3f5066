/*
 * Tests base64 and hex conversion against RFC 4648 vectors and against the base64 and xxd tools,
 * run through zr::test::Run. Encode and Decode wrap the C calls with buffers large enough for the
 * result and return only the counted bytes. Encoders count a terminating zero in the capacity they
 * need. The strict hex parsers report a needed size when the buffer is null or too small.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ZrCommon.h"
#include "tests/support/TestSupport.h"
#include "text/ZrHexInternal.h"

namespace {

// 2n+8 characters cover the 4 per 3 bytes of base64 text plus the zero, for any n; the returned
// count excludes the zero.
std::string Encode(const std::string& s) {
    std::vector<char> out(s.size() * 2 + 8);
    const uint32_t n =
        ZrBase64Encode(reinterpret_cast<const uint8_t*>(s.data()), static_cast<uint32_t>(s.size()),
                       out.data(), static_cast<uint32_t>(out.size()));
    return std::string(out.data(), n);
}

std::string Decode(const std::string& s) {
    // Room for 3 bytes per 4 characters, rounded up, plus one. For "Zg==" that is 3*((4+3)/4)+1 =
    // 4 bytes. The 0xEE fill shows whether a zero was written after the n decoded bytes.
    std::vector<uint8_t> out(3 * ((s.size() + 3) / 4) + 1, 0xEE);
    const uint32_t n = ZrBase64Decode(s.data(), static_cast<uint32_t>(s.size()), out.data());
    EXPECT_EQ(out[n], 0) << "zero byte after the data";
    return std::string(out.begin(), out.begin() + n);
}

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},      {"ab", "YWI="},        {"a", "YQ=="},
    };
    for (const auto& [plain, text] : vectors) {
        EXPECT_EQ(Encode(plain), text);
        EXPECT_EQ(Decode(text), plain);
    }
}

TEST(Base64, CapacityAndBadText) {
    char out[8] = "xxxxxxx";
    // "abcd" needs 8 characters and a zero.
    EXPECT_EQ(ZrBase64Encode(reinterpret_cast<const uint8_t*>("abcd"), 4, out, 8), 0u);
    // A refused encode still writes an empty string into out.
    EXPECT_STREQ(out, "");
    // Capacity 5 holds exactly the 4 characters and the zero.
    EXPECT_EQ(ZrBase64Encode(reinterpret_cast<const uint8_t*>("abc"), 3, out, 5), 4u);
    EXPECT_EQ(ZrBase64Encode(nullptr, 3, out, 5), 0u);
    // Bytes above 0x7F index the table as unsigned and are rejected.
    const char* bad[] = {"Zm9v\xff\xfe", "Z===", "Zm=v", "Z", "Zm9vY", "Zg==Zg=="};
    for (const char* b : bad) {
        uint8_t buf[16];
        EXPECT_EQ(ZrBase64Decode(b, static_cast<uint32_t>(std::strlen(b)), buf), 0u) << b;
    }
}

TEST(Base64, AgreesWithTheBase64Tool) {
    std::string data;
    for (int i = 0; i < 1000; ++i) data.push_back(static_cast<char>((i * 7919) & 0xFF));
    // "-w 0" keeps the tool's output on one line. 57 bytes give exactly 76 characters, and 58
    // starts one more group.
    for (size_t len : {1u, 2u, 3u, 57u, 58u, 1000u}) {
        const std::string part = data.substr(0, len);
        const auto r = zr::test::Run({"base64", "-w", "0"}, part);
        ASSERT_EQ(r.exitCode, 0);
        EXPECT_EQ(Encode(part), r.out) << len;
        EXPECT_EQ(Decode(r.out), part) << len;
    }
}

TEST(Hex, LenientAndStrict) {
    uint8_t out[8] = {};
    // The lenient parser reads 'G' as 0 and pads a final odd digit as a high nibble: "1G2" becomes
    // 10 20.
    EXPECT_EQ(ZrAsc2Hex("1G2", out), 2u);
    EXPECT_EQ(out[0], 0x10);
    EXPECT_EQ(out[1], 0x20);
    uint32_t len = 8;
    // The strict parser refuses any non-hex character and an odd digit count.
    EXPECT_EQ(ZrAscToHexA("1G", UINT32_MAX, out, &len), ZR_ERR_BAD_DATA);
    EXPECT_EQ(ZrAscToHexA("123", UINT32_MAX, out, &len), ZR_ERR_BAD_DATA);
    len = 1;
    // A too-small length returns ZR_ERR_BUFFER_TOO_SMALL with len set to the 2 bytes needed. A
    // null out returns ZR_OK with the same size.
    EXPECT_EQ(ZrAscToHexA("a1B2", 4, out, &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(ZrAscToHexA("a1B2", 4, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(ZrAscToHexA("a1B2", 4, out, &len), ZR_OK);
    EXPECT_EQ(out[0], 0xA1);
    EXPECT_EQ(out[1], 0xB2);
    len = 8;
    EXPECT_EQ(ZrAscToHexW(u"ff00", UINT32_MAX, out, &len), ZR_OK);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(out[0], 0xFF);

    const uint8_t two[] = {0x0A, 0x1B};
    char text[8];
    len = 4;
    // The count includes the terminating zero: 2 bytes need 4 digits plus 1. Output digits are
    // uppercase.
    EXPECT_EQ(ZrHexToAscA(two, 2, text, &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 5u);
    EXPECT_EQ(ZrHexToAscA(two, 2, text, &len), ZR_OK);
    EXPECT_STREQ(text, "0A1B");
    char16_t wtext[8];
    len = 5;
    EXPECT_EQ(ZrHexToAscW(two, 2, wtext, &len), ZR_OK);
    EXPECT_EQ(std::u16string(wtext), u"0A1B");
    const uint8_t lead[] = {0, 0, 0x0C};
    // Leading zero bytes are dropped, but the first nonzero byte keeps both digits, so the call
    // returns 2.
    EXPECT_EQ(ZrHex2AscNoZeroLeading(lead, 3, text), 2u);
    EXPECT_STREQ(text, "0C");
}

TEST(Hex, AgreesWithXxd) {
    std::vector<uint8_t> data(200);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 37 + 11);
    // xxd prints uppercase plain hex on one line followed by a newline. 200 bytes make 400 digits,
    // which HexDecode turns back into the input.
    const auto r =
        zr::test::Run({"xxd", "-p", "-u", "-c", "256"}, std::string(data.begin(), data.end()));
    ASSERT_EQ(r.exitCode, 0);
    std::vector<char> text(data.size() * 2 + 1);
    EXPECT_EQ(ZrHex2Asc(data.data(), static_cast<uint32_t>(data.size()), text.data()), 400u);
    EXPECT_EQ(std::string(text.data()) + "\n", r.out);
    std::vector<uint8_t> back;
    ASSERT_TRUE(zr::HexDecode(text.data(), &back));
    EXPECT_EQ(back, data);
}

}  // namespace
