// Text routines the key-device layer keeps for itself: its own Base64 (with
// the quirks callers rely on), hexadecimal decoding, and code-page
// conversions between the ANSI code page, UTF-8 and UCS-2.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Decodes NUL-terminated Base64 text into at most `outCapacity` bytes.
// Carriage returns, line feeds and blanks are skipped; "=" counts as a zero
// digit and lowers the bytes each later group yields, for the rest of the
// text; digits of an unfinished last group yield nothing. Returns the bytes
// written, or -1 for any other character or when the output is full.
int Base64Decode(const char* text, uint8_t* out, size_t outCapacity);

// Standard Base64 with "=" padding and no line breaks, NUL-terminated.
// Returns the characters written (without the NUL), or -1 when `outCapacity`
// cannot hold them and the NUL.
int Base64Encode(const uint8_t* data, size_t length, char* out, size_t outCapacity);

// 0-15 for a hexadecimal digit, 36 for anything else.
int HexDigitValue(int c);
// 1 for TAB, line feed and blank; 0 otherwise (carriage return included).
int IsBlankChar(int c);
// Decodes hexadecimal text into bytes from the start of the same buffer;
// blanks may stand between pairs, not inside one. NULL for a non-digit or
// an odd digit count; the buffer otherwise.
char* HexDecodeInPlace(char* buffer, size_t length);

// ANSI code page <-> UTF-8, through UTF-16. Text that does not convert
// gives an empty string.
std::string ConvertAnsiToUtf8(const char* text);
std::string ConvertUtf8ToAnsi(const char* text);

// One three-byte UTF-8 sequence to one UCS-2 code unit, low byte first; the
// lead bits are not checked. Returns 0.
int Utf8ToUcs2Char(uint8_t* out2, const uint8_t* in3);
// One UCS-2 code unit (low byte first) to three UTF-8 bytes, whatever its
// value. Returns out3.
uint8_t* Ucs2ToUtf8Char(uint8_t* out3, const uint8_t* in2);
