// Text routines the key-device layer keeps for itself: its own reading of
// Base64 (with the quirks callers rely on) and the conversion of ANSI text to
// UTF-8. The rest of the group, which no request reaches, is in
// extras/DeviceTextExtras.h.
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

// ANSI code page to UTF-8, through UTF-16. Text that does not convert gives
// an empty string.
std::string ConvertAnsiToUtf8(const char* text);
