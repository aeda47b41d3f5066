// Bounded string and memory operations on the caller's buffers. None of
// these exports can throw (no allocation, character loops and memmove
// only), so none needs zr::Guarded.
#include "ZrStr.h"

#include <cstring>
#include <string>

#include "ZrError.h"
#include "ZrMem.h"
#include "text/ZrStrInternal.h"

namespace zr {

// Counts code units before the zero; the explicit instantiations below supply the char and
// char16_t versions that other modules use through the declaration alone.
template <typename C>
size_t StrLen(const C* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

template size_t StrLen<char>(const char*);
template size_t StrLen<char16_t>(const char16_t*);

namespace {

template <typename C>
int32_t Copy(C* dst, uint32_t dstSize, const C* src) {
    if (dst == nullptr || src == nullptr || dstSize == 0) return 0;
    size_t n = 0;
    // Stops at dstSize - 1 characters, so a longer src is cut short but still returns 1: dstSize 4
    // with "hello" gives "hel". Only null or zero-size arguments give 0.
    while (n + 1 < dstSize && src[n] != 0) {
        dst[n] = src[n];
        ++n;
    }
    dst[n] = 0;
    return 1;
}

template <typename C>
int32_t Cat(C* dst, uint32_t dstSize, const C* src) {
    if (dst == nullptr || src == nullptr || dstSize == 0) return 0;
    size_t have = 0;
    while (have < dstSize && dst[have] != 0) ++have;
    // No zero within dstSize means dst is not a string of that size, so nothing is written and 0
    // is returned.
    if (have >= dstSize) return 0;
    // The room passed on starts at the old terminator: dstSize 8 holding "abc" leaves 5, enough
    // for 4 more characters.
    return Copy(dst + have, static_cast<uint32_t>(dstSize - have), src);
}

template <typename C>
int32_t ICmp(const C* a, const C* b) {
    // A null on either side compares as equal.
    if (a == nullptr || b == nullptr) return 0;
    for (;; ++a, ++b) {
        const auto ca = static_cast<uint32_t>(AsciiLower(*a));
        const auto cb = static_cast<uint32_t>(AsciiLower(*b));
        // Compares ASCII-lowered code units as unsigned values, so "abc" sorts before "ABD", and a
        // string sorts before a longer one it prefixes because its zero is smallest.
        if (ca != cb) return ca < cb ? -1 : 1;
        if (ca == 0) return 0;
    }
}

template <typename C, C (*Change)(C)>
C* ChangeCase(C* str, uint32_t maxLen) {
    if (str == nullptr) return nullptr;
    // Stops at maxLen or the first zero, whichever comes first, and returns str itself.
    for (uint32_t i = 0; i < maxLen && str[i] != 0; ++i) str[i] = Change(str[i]);
    return str;
}

}  // namespace
}  // namespace zr

ZR_API int32_t ZrStrCopy(char* dst, uint32_t dstSize, const char* src) {
    return zr::Copy(dst, dstSize, src);
}
ZR_API int32_t ZrWcsCopy(char16_t* dst, uint32_t dstSize, const char16_t* src) {
    return zr::Copy(dst, dstSize, src);
}
ZR_API int32_t ZrStrCat(char* dst, uint32_t dstSize, const char* src) {
    return zr::Cat(dst, dstSize, src);
}
ZR_API int32_t ZrWcsCat(char16_t* dst, uint32_t dstSize, const char16_t* src) {
    return zr::Cat(dst, dstSize, src);
}

ZR_API int32_t ZrMemCopy(void* dst, uint32_t dstSize, const void* src, uint32_t len) {
    // ZR_OK from ZrMemCpy becomes 1; any other status becomes 0.
    return ZrMemCpy(dst, dstSize, src, len) == ZR_OK ? 1 : 0;
}

ZR_API int32_t ZrWMemCopy(char16_t* dst, uint32_t dstCount, const char16_t* src, uint32_t count) {
    // Counts are in char16_t units; these limits keep count * 2 within uint32_t.
    if (dstCount > UINT32_MAX / 2 || count > UINT32_MAX / 2) return 0;
    return ZrMemCopy(dst, dstCount * 2, src, count * 2);
}

ZR_API int32_t ZrMemMove(void* dst, uint32_t dstSize, const void* src, uint32_t len) {
    // A zero length succeeds even with null pointers; memmove handles overlapping regions.
    if (len == 0) return 1;
    if (dst == nullptr || src == nullptr || dstSize < len) return 0;
    std::memmove(dst, src, len);
    return 1;
}

ZR_API int32_t ZrWMemMove(char16_t* dst, uint32_t dstCount, const char16_t* src, uint32_t count) {
    if (dstCount > UINT32_MAX / 2 || count > UINT32_MAX / 2) return 0;
    return ZrMemMove(dst, dstCount * 2, src, count * 2);
}

ZR_API int32_t ZrStrICmp(const char* a, const char* b) {
    return zr::ICmp(a, b);
}
ZR_API int32_t ZrWcsICmp(const char16_t* a, const char16_t* b) {
    return zr::ICmp(a, b);
}

ZR_API char* ZrStrLower(char* str, uint32_t maxLen) {
    return zr::ChangeCase<char, zr::AsciiLower<char>>(str, maxLen);
}
ZR_API char* ZrStrUpper(char* str, uint32_t maxLen) {
    return zr::ChangeCase<char, zr::AsciiUpper<char>>(str, maxLen);
}
ZR_API char16_t* ZrWcsLower(char16_t* str, uint32_t maxLen) {
    return zr::ChangeCase<char16_t, zr::AsciiLower<char16_t>>(str, maxLen);
}
ZR_API char16_t* ZrWcsUpper(char16_t* str, uint32_t maxLen) {
    return zr::ChangeCase<char16_t, zr::AsciiUpper<char16_t>>(str, maxLen);
}

ZR_API char* ZrStrTok(char* str, const char* delimiters, char** context) {
    if (delimiters == nullptr || context == nullptr) return nullptr;
    // A 256-bit set with one bit per byte value: byte c is bit c & 7 of set[c >> 3], so ',' (44)
    // is bit 4 of set[5].
    uint8_t set[32] = {};
    for (const char* d = delimiters; *d != 0; ++d) {
        const auto c = static_cast<uint8_t>(*d);
        set[c >> 3] = static_cast<uint8_t>(set[c >> 3] | (1u << (c & 7)));
    }
    auto isDelimiter = [&set](char ch) {
        const auto c = static_cast<uint8_t>(ch);
        return (set[c >> 3] & (1u << (c & 7))) != 0;
    };
    // A null str resumes from *context; *context is the only state kept, so separate strings can
    // be split in turns.
    char* p = str != nullptr ? str : *context;
    if (p == nullptr) return nullptr;
    while (*p != 0 && isDelimiter(*p)) ++p;
    // When only delimiters remain, *context is left on the terminator, so later calls keep
    // returning null.
    if (*p == 0) {
        *context = p;
        return nullptr;
    }
    char* token = p;
    while (*p != 0 && !isDelimiter(*p)) ++p;
    // The delimiter that ends the token is overwritten with 0 and skipped; a token at the end of
    // the string leaves *context on the terminator.
    if (*p != 0) *p++ = 0;
    *context = p;
    return token;
}

ZR_API void ZrStringReplaceChar(const char* src, char* dst) {
    if (src == nullptr || dst == nullptr) return;
    // dst must hold strlen(src) + 1 characters; each backslash and slash becomes 'A', and the copy
    // ends with a zero.
    for (; *src != 0; ++src, ++dst) *dst = (*src == '\\' || *src == '/') ? 'A' : *src;
    *dst = 0;
}
