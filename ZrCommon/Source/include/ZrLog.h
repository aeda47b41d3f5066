// Log entry points. The installer build of the library writes each call as
// one record into the shared-memory log ring; every other build keeps the
// entry points and does nothing in them.
#pragma once

#include "ZrApi.h"

#define ZR_LOG_TRACE 1u
#define ZR_LOG_RESULT 2u  // a failure code: "u4Result = %08X"
#define ZR_LOG_ERROR 3u

// Formats into at most 4096 bytes (longer text is cut) and logs it with the
// caller's source file (its last 127 characters) and line.
ZR_API void ZrLogEx(uint32_t level, const char* file, uint32_t line, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
// Formats UTF-16 (%s is UTF-16, %S narrow) and logs it in the ANSI code page.
ZR_API void ZrLogExW(uint32_t level, const char* file, uint32_t line, const char16_t* format, ...);
// Logs the bytes as upper-case hex, one record per 2048 bytes; a length of
// 0 gives one record with an empty message.
ZR_API void ZrLogByteArrayEx(uint32_t level, const char* file, uint32_t line, const uint8_t* data,
                             uint32_t len);
