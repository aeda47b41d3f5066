// Helpers that only the installer's builds of the common library carry:
// text and byte utilities, the waiting lock of a shared-memory region and
// the XML printer into a caller's buffer. 16-bit text is char16_t.
#pragma once

#include "ZrApi.h"
#include "ZrShareMem.h"
#include "ZrXml.h"

// dst[i] = src[len - 1 - i]; returns len. The two must not overlap.
ZR_API uint32_t ZrMemRevCopy(const void* src, void* dst, uint32_t len);

// 1 when each of the len characters (len -1: up to the zero) is a hex
// digit; 0 for a null text, len 0 or any other character.
ZR_API int32_t ZrIsHexStringA(const char* text, int32_t len);
ZR_API int32_t ZrIsHexStringW(const char16_t* text, int32_t len);

// The first character above 0x20, or the terminating zero.
ZR_API const char* ZrStrSkipSpaceA(const char* text);
ZR_API const char16_t* ZrStrSkipSpaceW(const char16_t* text);

// The first character of text that occurs in set, or null.
ZR_API const char* ZrStrFindAnyA(const char* text, const char* set);
ZR_API const char16_t* ZrStrFindAnyW(const char16_t* text, const char16_t* set);

// Characters before the first carriage return, line feed or zero.
ZR_API uint32_t ZrStrLineLenA(const char* text);
ZR_API uint32_t ZrStrLineLenW(const char16_t* text);

// A zero-terminated string through the output-length convention.
ZR_API uint32_t ZrStrCopyOut(const char* text, char* out, uint32_t* inoutLen);

// Takes the region's lock, waiting without limit.
ZR_API uint32_t ZrShareMemLockWait(ZrShareMem* shm);

// The document printed with four blanks per level and a line feed per
// line. Out null: *inoutLen = length + 1. A capacity below length + 1:
// ZR_ERR_BUFFER_TOO_SMALL and *inoutLen untouched.
ZR_API uint32_t ZrXmlPrintToBuffer(ZrXmlNode* document, char* out, uint32_t* inoutLen);
