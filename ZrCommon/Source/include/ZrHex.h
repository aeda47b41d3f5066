// Hexadecimal text, in a lenient and a strict flavour.
#pragma once

#include "ZrApi.h"

// Lenient: two characters a byte, non-hex characters count as 0, an odd last
// character fills the high half. Returns the bytes written; no capacity check.
ZR_API uint32_t ZrAsc2Hex(const char* text, uint8_t* out);
// Upper-case hex of len bytes plus a zero; returns 2 * len. No capacity check.
ZR_API uint32_t ZrHex2Asc(const uint8_t* data, uint32_t len, char* out);
// As ZrHex2Asc after skipping leading zero bytes; returns the text length.
ZR_API uint32_t ZrHex2AscNoZeroLeading(const uint8_t* data, uint32_t len, char* out);

// Strict: len (u32)-1 means the text's own length; odd lengths and non-hex
// characters are ZR_ERR_BAD_DATA. With inoutLen the output-length
// convention applies (len / 2 bytes).
ZR_API uint32_t ZrAscToHexA(const char* text, uint32_t len, uint8_t* out, uint32_t* inoutLen);
ZR_API uint32_t ZrAscToHexW(const char16_t* text, uint32_t len, uint8_t* out, uint32_t* inoutLen);
// Upper-case hex text and a zero: 2 * len + 1 characters, with the
// output-length convention when inoutLen is given.
ZR_API uint32_t ZrHexToAscA(const uint8_t* data, uint32_t len, char* out, uint32_t* inoutLen);
ZR_API uint32_t ZrHexToAscW(const uint8_t* data, uint32_t len, char16_t* out, uint32_t* inoutLen);
