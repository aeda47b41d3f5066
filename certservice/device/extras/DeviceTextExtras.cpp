/*
 * Text helpers for the device layer: a hexadecimal decoder built on a digit-value test and a blank
 * test, UTF-8 to the ANSI code page through UTF-16, single-character UTF-8 and UCS-2 conversions,
 * and a Base64 wrapper that settles the text length and the line layout.
 */
#include "certservice/device/extras/DeviceTextExtras.h"

#include <cstring>

#include "base/Base64.h"
#include "platform/text/TextCodec.h"

int HexDigitValue(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 36;
}

int IsBlankChar(int c) {
    return c == '\t' || c == '\n' || c == ' ' ? 1 : 0;
}

// Writing never overtakes reading, because each two digits read give one byte written, so one
// buffer can be both source and target. The decoded length is not returned, and bytes past it keep
// the old text; on failure the start may already be overwritten. Example: "0a 1F" (5 bytes) leaves
// 0x0A 0x1F in the first two bytes.
char* HexDecodeInPlace(char* buffer, size_t length) {
    if (buffer == nullptr) return nullptr;
    size_t in = 0;
    size_t out = 0;
    for (;;) {
        while (in < length && IsBlankChar(static_cast<unsigned char>(buffer[in]))) ++in;
        if (in >= length) break;
        if (in + 1 >= length) return nullptr;
        const int high = HexDigitValue(static_cast<unsigned char>(buffer[in]));
        const int low = HexDigitValue(static_cast<unsigned char>(buffer[in + 1]));
        if (high > 15 || low > 15) return nullptr;
        buffer[out++] = static_cast<char>(high * 16 + low);
        in += 2;
    }
    return buffer;
}

std::string ConvertUtf8ToAnsi(const char* text) {
    if (text == nullptr) return {};
    return zr::platform::Utf16ToAnsi(zr::platform::Utf8ToUtf16(text));
}

// Example: E4 B8 AD gives out2[1] = 0x4E and out2[0] = 0x2D, the code unit 0x4E2D; the bits
// shifted above eight fall away in the byte casts.
int Utf8ToUcs2Char(uint8_t* out2, const uint8_t* in3) {
    out2[1] = static_cast<uint8_t>((in3[0] << 4) | ((in3[1] >> 2) & 0x0F));
    out2[0] = static_cast<uint8_t>((in3[1] << 6) | (in3[2] & 0x3F));
    return 0;
}

uint8_t* Ucs2ToUtf8Char(uint8_t* out3, const uint8_t* in2) {
    const uint8_t low = in2[0];
    const uint8_t high = in2[1];
    out3[0] = static_cast<uint8_t>(0xE0 | (high >> 4));
    out3[1] = static_cast<uint8_t>(0x80 | ((high & 0x0F) << 2) | (low >> 6));
    out3[2] = static_cast<uint8_t>(0x80 | (low & 0x3F));
    return out3;
}

namespace zr {

std::string EncodeBase64Text(const uint8_t* bytes, long length, const char* separator) {
    if (bytes == nullptr) return {};
    // Any negative length, not only -1, reads the bytes as NUL-terminated text.
    const size_t n = length < 0 ? std::strlen(reinterpret_cast<const char*>(bytes))
                                : static_cast<size_t>(length);
    if (separator == nullptr) return Base64Encode(ByteView(bytes, n));
    // Nothing to encode still ends with the separator.
    if (n == 0) return separator;
    return Base64Encode(ByteView(bytes, n), Base64Lines{64, separator});
}

}  // namespace zr
