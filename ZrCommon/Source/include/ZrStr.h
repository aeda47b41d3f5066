// Bounded string and memory wrappers, case changes and the tokenizer.
// The wrappers return truth values (1 done, 0 refused or truncated), not
// result codes. Sizes count characters and include the terminating zero;
// wide strings are UTF-16 (char16_t).
#pragma once

#include <cstdarg>

#include "ZrApi.h"

// Copies at most dstSize - 1 characters and terminates; truncation is silent.
ZR_API int32_t ZrStrCopy(char* dst, uint32_t dstSize, const char* src);
ZR_API int32_t ZrWcsCopy(char16_t* dst, uint32_t dstSize, const char16_t* src);
// Appends what fits; 0 when dst is already dstSize characters or longer.
ZR_API int32_t ZrStrCat(char* dst, uint32_t dstSize, const char* src);
ZR_API int32_t ZrWcsCat(char16_t* dst, uint32_t dstSize, const char16_t* src);
// 1 when the whole text fitted; on truncation dst holds what fits and 0.
// In the wide forms %s and %ls take a UTF-16 string, %S and %hs a narrow one.
ZR_API int32_t ZrStrPrintf(char* dst, uint32_t dstSize, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
ZR_API int32_t ZrWcsPrintf(char16_t* dst, uint32_t dstSize, const char16_t* format, ...);
ZR_API int32_t ZrStrVPrintf(char* dst, uint32_t dstSize, const char* format, va_list args);
ZR_API int32_t ZrWcsVPrintf(char16_t* dst, uint32_t dstSize, const char16_t* format, va_list args);

ZR_API int32_t ZrMemCopy(void* dst, uint32_t dstSize, const void* src, uint32_t len);
ZR_API int32_t ZrWMemCopy(char16_t* dst, uint32_t dstCount, const char16_t* src, uint32_t count);
ZR_API int32_t ZrMemMove(void* dst, uint32_t dstSize, const void* src, uint32_t len);
ZR_API int32_t ZrWMemMove(char16_t* dst, uint32_t dstCount, const char16_t* src, uint32_t count);

// Case-insensitive (ASCII letters) comparison; 0 when either is null.
ZR_API int32_t ZrStrICmp(const char* a, const char* b);
ZR_API int32_t ZrWcsICmp(const char16_t* a, const char16_t* b);
// Change the case of the first min(maxLen, length) characters in place
// (ASCII letters only); return str.
ZR_API char* ZrStrLower(char* str, uint32_t maxLen);
ZR_API char* ZrStrUpper(char* str, uint32_t maxLen);
ZR_API char16_t* ZrWcsLower(char16_t* str, uint32_t maxLen);
ZR_API char16_t* ZrWcsUpper(char16_t* str, uint32_t maxLen);

// Re-entrant tokenizer: str on the first call, null with the same context
// afterwards. Returns the next token or null.
ZR_API char* ZrStrTok(char* str, const char* delimiters, char** context);

// Copies src to dst replacing every backslash and slash by 'A' (a path made
// usable inside a kernel object name). dst must hold the whole string.
ZR_API void ZrStringReplaceChar(const char* src, char* dst);
