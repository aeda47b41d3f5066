/*
 * Implements the printf-style exports: narrow formatting goes to vsnprintf, UTF-16 formatting to
 * FormatU16, which walks the format itself. For each conversion FormatU16 rebuilds a narrow spec
 * and reads the matching argument with va_arg. It then lets snprintf render numbers and pointers,
 * or builds string and character fields itself through AppendField. Both exports cut the text to
 * the caller's buffer and return 1 only when the whole text fit.
 */
#include <cstdio>
#include <string>

#include "ZrStr.h"
#include "core/ZrGuarded.h"
#include "platform/text/TextCodec.h"
#include "text/ZrStrInternal.h"

namespace zr {
namespace {

// Pads a converted string field to its conversion's width.
void AppendField(std::u16string* out, const std::u16string& text, int width, bool left) {
    // No padding when the width is at or below the text length; width 5 with "ab", right-aligned,
    // gives "   ab".
    const size_t pad = width > 0 && static_cast<size_t>(width) > text.size()
                           ? static_cast<size_t>(width) - text.size()
                           : 0;
    if (!left) out->append(pad, u' ');
    out->append(text);
    if (left) out->append(pad, u' ');
}

}  // namespace

// Arguments are read in format order, so each conversion must read exactly the type its spec names
// or every later argument is misread. out is cleared first and holds partial text when false is
// returned.
bool FormatU16(const char16_t* format, va_list args, std::u16string* out) {
    out->clear();
    for (const char16_t* p = format; *p != 0;) {
        if (*p != u'%') {
            out->push_back(*p++);
            continue;
        }
        ++p;
        if (*p == u'%') {
            out->push_back(u'%');
            ++p;
            continue;
        }
        // The narrow spec rebuilt for snprintf, and what string fields need.
        std::string spec = "%";
        bool left = false;
        // Flags are copied into spec as they stand; string fields are padded here rather than by
        // snprintf, so only '-' affects them.
        while (*p == u'-' || *p == u'+' || *p == u' ' || *p == u'#' || *p == u'0') {
            left |= *p == u'-';
            spec.push_back(static_cast<char>(*p++));
        }
        int width = -1;
        if (*p == u'*') {
            width = va_arg(args, int);
            // As in C printf, a negative '*' width means left alignment: -5 becomes width 5 with
            // '-' added to spec.
            if (width < 0) {
                left = true;
                width = -width;
                spec.push_back('-');
            }
            spec += std::to_string(width);
            ++p;
        } else if (*p >= u'0' && *p <= u'9') {
            width = 0;
            while (*p >= u'0' && *p <= u'9') {
                width = width * 10 + (*p - u'0');
                spec.push_back(static_cast<char>(*p++));
            }
        }
        int precision = -1;
        if (*p == u'.') {
            spec.push_back('.');
            ++p;
            // A bare '.' with no digits, as in "%.f", means precision 0.
            precision = 0;
            if (*p == u'*') {
                precision = va_arg(args, int);
                ++p;
            } else {
                while (*p >= u'0' && *p <= u'9') precision = precision * 10 + (*p++ - u'0');
            }
            // A negative '*' precision counts as absent, so the '.' is taken back out of spec.
            if (precision < 0) {
                precision = -1;
                spec.pop_back();
            } else {
                spec += std::to_string(precision);
            }
        }
        // Length modifiers, Windows' I64 included.
        enum { kNone, kShort, kChar, kLong, kLongLong, kSize, kLongDouble } length = kNone;
        if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
            length = kLongLong;
            p += 3;
        } else if (*p == u'h') {
            length = p[1] == u'h' ? kChar : kShort;
            p += length == kChar ? 2 : 1;
        } else if (*p == u'l') {
            length = p[1] == u'l' ? kLongLong : kLong;
            p += length == kLongLong ? 2 : 1;
        } else if (*p == u'w') {
            // 'w' counts as 'l', so %ws is read as UTF-16 like %ls.
            length = kLong;
            ++p;
        } else if (*p == u'z' || *p == u'j' || *p == u't') {
            length = kSize;
            ++p;
        } else if (*p == u'L') {
            length = kLongDouble;
            ++p;
        }
        const char16_t conv = *p;
        // A format that ends after '%' and its modifiers is refused rather than printed as it
        // stands.
        if (conv == 0) return false;
        ++p;
        char buf[512];
        switch (conv) {
            case u's':
            case u'S': {
                // Wide functions: %s and %ls are UTF-16, %S and %hs narrow.
                const bool narrow =
                    (conv == u'S' && length != kLong) || (conv == u's' && length == kShort);
                std::u16string text;
                if (narrow) {
                    const char* s = va_arg(args, const char*);
                    text = platform::AnsiToUtf16(s != nullptr ? s : "(null)");
                } else {
                    const char16_t* s = va_arg(args, const char16_t*);
                    text = s != nullptr ? std::u16string(s) : u"(null)";
                }
                // Precision cuts UTF-16 code units: "%.2s" with "abc" gives "ab".
                if (precision >= 0 && text.size() > static_cast<size_t>(precision)) {
                    text.resize(static_cast<size_t>(precision));
                }
                AppendField(out, text, width, left);
                break;
            }
            case u'c':
            case u'C':
                // Character arguments are promoted to int, so an int is read and cut to one UTF-16
                // unit.
                AppendField(out, std::u16string(1, static_cast<char16_t>(va_arg(args, int))), width,
                            left);
                break;
            case u'd':
            case u'i':
            case u'u':
            case u'o':
            case u'x':
            case u'X': {
                const bool isSigned = conv == u'd' || conv == u'i';
                // Every integer is printed through a long long spec, e.g. "%5x" becomes "%5llx",
                // so the value is read at its declared width and widened first.
                spec += "ll";
                spec.push_back(static_cast<char>(conv));
                long long v = 0;
                switch (length) {
                    case kLongLong:
                        v = va_arg(args, long long);
                        break;
                    case kLong:
                        v = va_arg(args, long);
                        break;
                    case kSize:
                        v = static_cast<long long>(va_arg(args, size_t));
                        break;
                    default:
                        v = va_arg(args, int);
                        break;
                }
                // Narrowing gives the value a C callee would see: -1 for %u prints 4294967295, and
                // 65535 for %hd prints -1.
                if (!isSigned) {
                    // Unsigned conversions see the argument at its own width.
                    if (length == kNone) v = static_cast<unsigned>(v);
                    if (length == kShort) v = static_cast<unsigned short>(v);
                    if (length == kChar) v = static_cast<unsigned char>(v);
                } else {
                    if (length == kShort) v = static_cast<short>(v);
                    if (length == kChar) v = static_cast<signed char>(v);
                }
                // buf is 512 bytes and snprintf cuts longer output; each byte is then widened to
                // one UTF-16 unit.
                std::snprintf(buf, sizeof buf, spec.c_str(), v);
                for (const char* b = buf; *b != 0; ++b) out->push_back(static_cast<char16_t>(*b));
                break;
            }
            case u'p': {
                spec.push_back('p');
                std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, void*));
                for (const char* b = buf; *b != 0; ++b) out->push_back(static_cast<char16_t>(*b));
                break;
            }
            case u'e':
            case u'E':
            case u'f':
            case u'F':
            case u'g':
            case u'G':
            case u'a':
            case u'A': {
                // 'L' reads a long double; otherwise a double is read, since float arguments are
                // promoted to double.
                if (length == kLongDouble) {
                    spec.push_back('L');
                    spec.push_back(static_cast<char>(conv));
                    std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, long double));
                } else {
                    spec.push_back(static_cast<char>(conv));
                    std::snprintf(buf, sizeof buf, spec.c_str(), va_arg(args, double));
                }
                for (const char* b = buf; *b != 0; ++b) out->push_back(static_cast<char16_t>(*b));
                break;
            }
            default:
                // %n and unknown conversions are refused.
                return false;
        }
    }
    return true;
}

}  // namespace zr

ZR_API int32_t ZrStrVPrintf(char* dst, uint32_t dstSize, const char* format, va_list args) {
    return zr::GuardedOr<int32_t>(0, [&]() -> int32_t {
        // dstSize must be from 1 to 0x7FFFFFFF; anything else returns 0 without writing.
        if (dst == nullptr || format == nullptr || dstSize == 0 || dstSize >= 0x80000000u) return 0;
        const int n = std::vsnprintf(dst, dstSize, format, args);
        // An error from vsnprintf leaves an empty string.
        if (n < 0) {
            dst[0] = 0;
            return 0;
        }
        // n is the full length vsnprintf needed, so n >= dstSize means the text was cut; dst still
        // holds the cut text, e.g. dstSize 4 with "hello" leaves "hel" and returns 0.
        return static_cast<uint32_t>(n) < dstSize ? 1 : 0;
    });
}

// Only passes its arguments on to the guarded ZrStrVPrintf: cannot throw.
ZR_API int32_t ZrStrPrintf(char* dst, uint32_t dstSize, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t r = ZrStrVPrintf(dst, dstSize, format, args);
    va_end(args);
    return r;
}

ZR_API int32_t ZrWcsVPrintf(char16_t* dst, uint32_t dstSize, const char16_t* format, va_list args) {
    return zr::GuardedOr<int32_t>(0, [&]() -> int32_t {
        if (dst == nullptr || format == nullptr || dstSize == 0 || dstSize >= 0x80000000u) return 0;
        std::u16string text;
        va_list copy;
        // FormatU16 reads from a copy, so this call never advances the caller's va_list.
        va_copy(copy, args);
        const bool ok = zr::FormatU16(format, copy, &text);
        va_end(copy);
        // A refused format leaves an empty string.
        if (!ok) {
            dst[0] = 0;
            return 0;
        }
        // At most dstSize - 1 units are copied so the zero always fits: dstSize 4 and a 6-unit
        // text copy 3.
        const size_t n = text.size() < dstSize ? text.size() : dstSize - 1;
        text.copy(dst, n);
        dst[n] = 0;
        return text.size() < dstSize ? 1 : 0;
    });
}

// Only passes its arguments on to the guarded ZrWcsVPrintf: cannot throw.
ZR_API int32_t ZrWcsPrintf(char16_t* dst, uint32_t dstSize, const char16_t* format, ...) {
    va_list args;
    va_start(args, format);
    const int32_t r = ZrWcsVPrintf(dst, dstSize, format, args);
    va_end(args);
    return r;
}
