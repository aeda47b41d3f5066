// Base64: the standard alphabet with "=" padding, no line breaks.
#pragma once

#include "ZrApi.h"

// Encodes and terminates with a zero; returns 4 * ceil(len / 3), or 0 for a
// null pointer, len 0, or a capacity that cannot hold the text and its zero
// (out is then left as an empty string when it has room for one).
ZR_API uint32_t ZrBase64Encode(const uint8_t* data, uint32_t len, char* out, uint32_t capacity);
// Decodes len characters and writes a zero byte after the data; the caller
// provides 3 * ceil(len / 4) + 1 bytes. Returns the number of bytes, or 0 for
// a null pointer, len 0, or text that is not Base64.
ZR_API uint32_t ZrBase64Decode(const char* text, uint32_t len, uint8_t* out);
