// Byte and text utilities of the installer build, in narrow and 16-bit form.
// None of these exports can throw (character loops over the caller's
// buffers, no allocation), so none needs zr::Guarded.
#include <cstring>

#include "ZrError.h"
#include "setup/ZrSetupHelpers.h"

namespace {

template <typename Char>
bool IsHexDigit(Char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

template <typename Char>
int32_t IsHexString(const Char* text, int32_t len) {
    if (text == nullptr || len == 0) return 0;
    // A negative len scans up to the terminating zero, so an empty text with len -1 yields 1,
    // while len 0 yields 0 above.
    if (len < 0) {
        for (; *text != 0; ++text) {
            if (!IsHexDigit(*text)) return 0;
        }
        return 1;
    }
    for (int32_t i = 0; i < len; ++i) {
        if (!IsHexDigit(text[i])) return 0;
    }
    return 1;
}

template <typename Char>
const Char* SkipSpace(const Char* text) {
    // The cast to uint32_t makes a signed char byte such as 0xA0 compare as 0xFFFFFFA0, so bytes
    // from 0x80 up are not skipped; only control characters and the blank are.
    if (text == nullptr) return nullptr;
    while (*text != 0 && static_cast<uint32_t>(*text) <= 0x20) ++text;
    return text;
}

template <typename Char>
const Char* FindAny(const Char* text, const Char* set) {
    if (text == nullptr || set == nullptr) return nullptr;
    // Each text character is tested against the whole set, so the result is the earliest match in
    // text, not in set. An empty set never matches.
    for (; *text != 0; ++text) {
        for (const Char* s = set; *s != 0; ++s) {
            if (*s == *text) return text;
        }
    }
    return nullptr;
}

template <typename Char>
uint32_t LineLen(const Char* text) {
    // A null text counts as length 0. For "ab" followed by a carriage return the result is 2.
    if (text == nullptr) return 0;
    uint32_t n = 0;
    while (text[n] != 0 && text[n] != '\r' && text[n] != '\n') ++n;
    return n;
}

}  // namespace

ZR_API uint32_t ZrMemRevCopy(const void* src, void* dst, uint32_t len) {
    // Null pointers return 0 without copying. For len 3 the bytes A B C become C B A.
    if (src == nullptr || dst == nullptr) return 0;
    const auto* s = static_cast<const uint8_t*>(src);
    auto* d = static_cast<uint8_t*>(dst);
    for (uint32_t i = 0; i < len; ++i) d[i] = s[len - 1 - i];
    return len;
}

ZR_API int32_t ZrIsHexStringA(const char* text, int32_t len) {
    return IsHexString(text, len);
}

ZR_API int32_t ZrIsHexStringW(const char16_t* text, int32_t len) {
    return IsHexString(text, len);
}

ZR_API const char* ZrStrSkipSpaceA(const char* text) {
    return SkipSpace(text);
}

ZR_API const char16_t* ZrStrSkipSpaceW(const char16_t* text) {
    return SkipSpace(text);
}

ZR_API const char* ZrStrFindAnyA(const char* text, const char* set) {
    return FindAny(text, set);
}

ZR_API const char16_t* ZrStrFindAnyW(const char16_t* text, const char16_t* set) {
    return FindAny(text, set);
}

ZR_API uint32_t ZrStrLineLenA(const char* text) {
    return LineLen(text);
}

ZR_API uint32_t ZrStrLineLenW(const char16_t* text) {
    return LineLen(text);
}

ZR_API uint32_t ZrStrCopyOut(const char* text, char* out, uint32_t* inoutLen) {
    if (text == nullptr || inoutLen == nullptr) return ZR_ERR_INVALID_PARAM;
    const size_t len = std::strlen(text);
    // Rejecting a length of UINT32_MAX or more keeps need from wrapping to 0.
    if (len >= UINT32_MAX) return ZR_ERR_BAD_DATA;
    const uint32_t need = static_cast<uint32_t>(len) + 1;
    const uint32_t capacity = *inoutLen;
    *inoutLen = need;
    if (out == nullptr) return ZR_OK;
    if (capacity < need) return ZR_ERR_BUFFER_TOO_SMALL;
    std::memcpy(out, text, need);
    return ZR_OK;
}
