/*
 * Converts text between the ANSI code page and UTF-16 for C callers, following the Windows count
 * convention. The platform codec first converts into a std string, and Deliver then either reports
 * the needed count or copies the text with its terminator. Counts are in characters of the output
 * type and include the terminating zero.
 */
#include "ZrCodePage.h"

#include <string>

#include "core/ZrGuarded.h"
#include "platform/text/TextCodec.h"
#include "text/ZrStrInternal.h"

namespace {

// The output-length rules of the Windows conversion calls: a capacity of 0
// reports the count, a short buffer is error 122.
template <typename C>
uint32_t Deliver(const std::basic_string<C>& converted, C* out, int32_t* inoutCount) {
    // need counts the terminator, so "abc" converted to 3 characters needs 4.
    const size_t need = converted.size() + 1;
    if (need > INT32_MAX) return ZR_WIN_ERROR_INVALID_PARAMETER;
    // A count of 0 is a size query: out is not touched and may be null.
    if (*inoutCount == 0) {
        *inoutCount = static_cast<int32_t>(need);
        return 0;
    }
    if (out == nullptr || *inoutCount < 0) return ZR_WIN_ERROR_INVALID_PARAMETER;
    // On a short buffer *inoutCount keeps the caller's value; only a query or a successful copy
    // stores need.
    if (static_cast<size_t>(*inoutCount) < need) return ZR_WIN_ERROR_INSUFFICIENT_BUFFER;
    converted.copy(out, converted.size());
    out[converted.size()] = 0;
    *inoutCount = static_cast<int32_t>(need);
    return 0;
}

}  // namespace

ZR_API uint32_t ZrChar2WChar(const char* text, char16_t* out, int32_t* inoutCount) {
    return zr::Guarded([&]() -> uint32_t {
        if (text == nullptr || inoutCount == nullptr) return ZR_WIN_ERROR_INVALID_PARAMETER;
        std::u16string converted;
        // The conversion runs before any buffer check, so text that cannot be converted reports
        // no-translation even on a size query.
        if (!zr::platform::ToUtf16(zr::platform::kCodePageAnsi, text, &converted)) {
            return ZR_WIN_ERROR_NO_UNICODE_TRANSLATION;
        }
        return Deliver(converted, out, inoutCount);
    });
}

ZR_API uint32_t ZrWChar2Char(const char16_t* text, char* out, int32_t* inoutCount) {
    return zr::Guarded([&]() -> uint32_t {
        if (text == nullptr || inoutCount == nullptr) return ZR_WIN_ERROR_INVALID_PARAMETER;
        std::string converted;
        if (!zr::platform::FromUtf16(zr::platform::kCodePageAnsi,
                                     std::u16string_view(text, zr::StrLen(text)), &converted)) {
            return ZR_WIN_ERROR_NO_UNICODE_TRANSLATION;
        }
        return Deliver(converted, out, inoutCount);
    });
}
