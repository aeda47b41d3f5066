// What the operating system tells: its version and language, the processor
// architecture, file-system redirection, product settings kept in the
// temporary folder, UUIDs, file versions, tick counts.
#pragma once

#include "ZrApi.h"

// Windows version codes of ZrOsGetVersion (compare as unsigned numbers:
// 0x225 and above is Vista or later).
#define ZR_OS_WIN95 0x95u
#define ZR_OS_WIN98 0x98u
#define ZR_OS_WINNT4 0x104u
#define ZR_OS_WIN2000 0x120u
#define ZR_OS_WINXP 0x121u
#define ZR_OS_WIN2003 0x123u
#define ZR_OS_VISTA 0x225u
#define ZR_OS_WIN2008 0x228u
#define ZR_OS_WIN7 0x229u
#define ZR_OS_WIN8 0x408u
#define ZR_OS_WIN81 0x603u
#define ZR_OS_WIN10 0x1000u
#define ZR_OS_UNKNOWN 0xFFFFFFFFu

// Library language ids of ZrOsGetLanguage.
#define ZR_LANG_CHINESE_SIMPLIFIED 0u
#define ZR_LANG_ENGLISH 1u  // also every language not listed
#define ZR_LANG_CHINESE_OTHER 2u
#define ZR_LANG_FRENCH 3u
#define ZR_LANG_RUSSIAN 4u
#define ZR_LANG_JAPANESE 5u
#define ZR_LANG_INDONESIAN 6u
#define ZR_LANG_GERMAN 7u
#define ZR_LANG_ARABIC 8u
#define ZR_LANG_KOREAN 9u
#define ZR_LANG_KAZAKH 10u

ZR_API uint32_t ZrOsGetVersion(void);
ZR_API uint32_t ZrOsGetLanguage(uint32_t* out);
// 1 on a 64-bit system (x64 or Itanium), else 0.
ZR_API uint32_t ZrOsIs64Bit(void);
// On a 64-bit system: non-zero turns the calling thread's file-system
// redirection off, 0 turns it back; the previous state is kept once for the
// whole process. Non-zero when done; 0 on a 32-bit system.
ZR_API uint32_t ZrOsDisOrRevRedirection(uint32_t disable);

// Two values per product name (type 1 and 2) in a 512-byte file in the
// temporary folder. Get hands the value out as 4 bytes through the
// output-length convention; another type gives ZR_OK and nothing.
ZR_API uint32_t ZrOsGetProductParam(const char* productName, uint32_t type, void* out,
                                    uint32_t* inoutLen);
ZR_API uint32_t ZrOsSetProductParam(const char* productName, uint32_t type, const uint32_t* value,
                                    uint32_t valueLen);

// A new random UUID as 36 lower-case characters and a zero; capacity below
// 37 is ZR_ERR_BUFFER_TOO_SMALL.
ZR_API uint32_t ZrGenUuid(char* out, uint32_t capacity);
// The file version of a module as "major.minor.build.revision" through the
// output-length convention for strings. 1813 when the file has no version
// information, ZR_ERR_INVALID_PARAM when it lacks the fixed version block.
ZR_API uint32_t ZrOsGetFileVersion(const char* path, char* out, uint32_t* inoutLen);

// Milliseconds since the system started.
ZR_API uint32_t ZrOsGetTickCount(void);
ZR_API uint64_t ZrOsGetTickCount64(void);
ZR_API uint32_t ZrOsSleep(uint32_t milliseconds);
