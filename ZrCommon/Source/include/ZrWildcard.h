// Glob-style wildcard matching: * ? [class] [^class] and backslash escapes.
#pragma once

#include "ZrApi.h"

// 1 when the string matches the pattern, else 0 (also for a null pointer).
// noCase compares after ASCII lower-casing.
ZR_API int32_t ZrStrMatchLen(const char* pattern, uint32_t patternLen, const char* string,
                             uint32_t stringLen, int32_t noCase);
ZR_API int32_t ZrStrMatch(const char* pattern, const char* string, int32_t noCase);
