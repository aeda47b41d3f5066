// Conversions between the system's ANSI code page and UTF-16.
#pragma once

#include "ZrApi.h"

// Windows error values these return besides 0.
#define ZR_WIN_ERROR_INVALID_PARAMETER 87u
#define ZR_WIN_ERROR_INSUFFICIENT_BUFFER 122u
#define ZR_WIN_ERROR_NO_UNICODE_TRANSLATION 1113u

// Converts a zero-terminated ANSI text to UTF-16. *inoutCount: capacity in
// 16-bit units in, units written (the zero included) out. A capacity of 0
// asks for the required count. Returns 0 or a Windows error value.
ZR_API uint32_t ZrChar2WChar(const char* text, char16_t* out, int32_t* inoutCount);
// The reverse, counted in bytes.
ZR_API uint32_t ZrWChar2Char(const char16_t* text, char* out, int32_t* inoutCount);
