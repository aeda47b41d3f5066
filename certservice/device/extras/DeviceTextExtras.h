// The device layer's text routines that no request reaches: hexadecimal
// decoding with its digit and blank tests, the conversions of UTF-8 to the
// ANSI code page and between UTF-8 and UCS-2, and Base64 in lines. Built into
// zr_device_extras, which only the tests link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// 0-15 for a hexadecimal digit, 36 for anything else.
int HexDigitValue(int c);
// 1 for TAB, line feed and blank; 0 otherwise (carriage return included).
int IsBlankChar(int c);
// Decodes hexadecimal text into bytes from the start of the same buffer;
// blanks may stand between pairs, not inside one. NULL for a non-digit or
// an odd digit count; the buffer otherwise.
char* HexDecodeInPlace(char* buffer, size_t length);

// UTF-8 to the ANSI code page, through UTF-16. Text that does not convert
// gives an empty string.
std::string ConvertUtf8ToAnsi(const char* text);

// One three-byte UTF-8 sequence to one UCS-2 code unit, low byte first; the
// lead bits are not checked. Returns 0.
int Utf8ToUcs2Char(uint8_t* out2, const uint8_t* in3);
// One UCS-2 code unit (low byte first) to three UTF-8 bytes, whatever its
// value. Returns out3.
uint8_t* Ucs2ToUtf8Char(uint8_t* out3, const uint8_t* in2);

namespace zr {

// Base64 (standard alphabet, "=" padding) of `length` bytes (-1: the
// strlen of `bytes` as text). With a separator, it follows every 64
// characters and ends the text. A NULL `bytes` gives an empty text.
std::string EncodeBase64Text(const uint8_t* bytes, long length, const char* separator);

}  // namespace zr
