// Base64, hex and the code-page converters. The first octet picks one.
// Decoded text must encode to text that decodes to the same bytes; a
// conversion that succeeds must convert back and forth to a fixed point.
#include <cctype>
#include <string>
#include <vector>

#include "ZrBase64.h"
#include "ZrCodePage.h"
#include "ZrError.h"
#include "ZrHex.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

// Decodes the input as Base64, re-encodes it and decodes again, and requires the same bytes; a
// zero count from the first decode ends the case without checks.
void Base64(const uint8_t* data, uint32_t len) {
    // Room for three bytes per four characters, rounded up, plus one spare; for 10 characters that
    // is 3 * 3 + 1 = 10, and the check below requires the decoder to stop short of the last byte.
    std::vector<uint8_t> bytes(3 * ((size_t{len} + 3) / 4) + 1);
    const uint32_t n = ZrBase64Decode(reinterpret_cast<const char*>(data), len, bytes.data());
    if (n == 0) return;
    FUZZ_CHECK(n < bytes.size());
    // Four characters per three bytes, rounded up, plus a terminator; 5 bytes give 4 * 2 + 1 = 9,
    // and the encoder must return exactly 8, the padded length.
    std::string text(4 * ((size_t{n} + 2) / 3) + 1, '\0');
    FUZZ_CHECK(ZrBase64Encode(bytes.data(), n, text.data(), static_cast<uint32_t>(text.size())) ==
               text.size() - 1);
    std::vector<uint8_t> again(bytes.size());
    // The terminator is left out of the length, so the decoder sees only the encoded characters
    // and must give back the same count.
    FUZZ_CHECK(ZrBase64Decode(text.data(), static_cast<uint32_t>(text.size() - 1), again.data()) ==
               n);
    FUZZ_CHECK(std::equal(bytes.begin(), bytes.begin() + n, again.begin()));
}

void Hex(const uint8_t* data, uint32_t len) {
    const std::string text(reinterpret_cast<const char*>(data), len);
    // Lenient: zero-terminated text, no capacity.
    std::vector<uint8_t> lenient(text.size() / 2 + 2);
    // The text is cut at its first zero byte by c_str, and the returned count must stay within
    // half the full length plus two.
    FUZZ_CHECK(ZrAsc2Hex(text.c_str(), lenient.data()) <= lenient.size());
    // Strict.
    // The size query looks at the length alone.
    uint32_t outLen = 0;
    if (ZrAscToHexA(text.data(), len, nullptr, &outLen) != ZR_OK) return;
    // One byte beyond the queried size, so a write past the promised length lands in the buffer
    // instead of past it.
    std::vector<uint8_t> bytes(outLen + 1);
    if (ZrAscToHexA(text.data(), len, bytes.data(), &outLen) != ZR_OK) return;
    // Two characters make one byte: 8 characters must give 4.
    FUZZ_CHECK(outLen == len / 2);
    // Two characters per byte plus a terminator; backLen carries this capacity in.
    std::string back(2 * size_t{outLen} + 1, '\0');
    auto backLen = static_cast<uint32_t>(back.size());
    FUZZ_CHECK(ZrHexToAscA(bytes.data(), outLen, back.data(), &backLen) == ZR_OK);
    // The round trip must give back the input character by character in upper case.
    for (uint32_t i = 0; i < len; ++i) {
        FUZZ_CHECK(std::toupper(static_cast<unsigned char>(text[i])) == back[i]);
    }
    std::u16string wide(text.begin(), text.end());
    uint32_t wideLen = static_cast<uint32_t>(bytes.size());
    std::vector<uint8_t> fromWide(bytes.size());
    // Where the UTF-16 form succeeds, it must yield the same count and bytes as the narrow form.
    if (ZrAscToHexW(wide.data(), len, fromWide.data(), &wideLen) == ZR_OK) {
        FUZZ_CHECK(wideLen == outLen);
        FUZZ_CHECK(std::equal(fromWide.begin(), fromWide.begin() + outLen, bytes.begin()));
    }
}

// A first call with a null output asks for the count; the last counted unit is dropped as the
// terminator. Any failure returns "?", so the round-trip comparison still runs.
std::u16string ToWide(const std::string& ansi) {
    int32_t count = 0;
    if (ZrChar2WChar(ansi.c_str(), nullptr, &count) != 0 || count <= 0) return u"?";
    std::u16string wide(static_cast<size_t>(count), u'\0');
    if (ZrChar2WChar(ansi.c_str(), wide.data(), &count) != 0) return u"?";
    FUZZ_CHECK(count > 0 && static_cast<size_t>(count) <= wide.size());
    wide.resize(static_cast<size_t>(count) - 1);
    return wide;
}

std::string ToAnsi(const std::u16string& wide) {
    int32_t count = 0;
    if (ZrWChar2Char(wide.c_str(), nullptr, &count) != 0 || count <= 0) return "?";
    std::string ansi(static_cast<size_t>(count), '\0');
    if (ZrWChar2Char(wide.c_str(), ansi.data(), &count) != 0) return "?";
    FUZZ_CHECK(count > 0 && static_cast<size_t>(count) <= ansi.size());
    ansi.resize(static_cast<size_t>(count) - 1);
    return ansi;
}

void CodePage(const uint8_t* data, uint32_t len, bool fromWide) {
    if (fromWide) {
        // Byte pairs become UTF-16 units low byte first (0x41 0x00 gives 'A'); an odd last byte is
        // ignored.
        std::u16string wide(len / 2, u'\0');
        for (size_t i = 0; i < wide.size(); ++i) {
            wide[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
        }
        // The converters take zero-terminated text, so both forms are cut at the first zero.
        wide = wide.c_str();
        const std::string ansi = ToAnsi(wide);
        const std::u16string back = ToWide(ansi);
        // The first conversion may lose characters, so only the second round trip must reach a
        // fixed point.
        FUZZ_CHECK(ToAnsi(back) == ansi);
    } else {
        const std::string ansi = std::string(reinterpret_cast<const char*>(data), len).c_str();
        const std::u16string wide = ToWide(ansi);
        const std::string back = ToAnsi(wide);
        FUZZ_CHECK(ToWide(back) == wide);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t which = zr::fuzz::TakeSelector(&data, &size);
    // The size is narrowed to 32 bits for the converters' length parameters.
    const auto len = static_cast<uint32_t>(size);
    // 0 is Base64, 1 is hex, 2 is ANSI to wide and 3 is wide to ANSI.
    switch (which % 4) {
        case 0:
            Base64(data, len);
            break;
        case 1:
            Hex(data, len);
            break;
        default:
            CodePage(data, len, which % 4 == 3);
            break;
    }
    return 0;
}
