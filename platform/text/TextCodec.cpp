/*
 * Converts text between the supported code pages and UTF-16 by mapping each code-page number to an
 * iconv encoding name and running iconv over byte buffers. The ANSI code page (0) is a
 * process-wide atomic setting, read once from ZR_ANSI_CODEPAGE on first use and otherwise UTF-8,
 * and IconvName resolves 0 to it at every call. UTF-16 strings are packed into and unpacked from
 * little-endian bytes by hand. The shorthands turn any failure into an empty string.
 */
#include "platform/text/TextCodec.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace zr::platform {
namespace {

uint32_t StartingAnsiCodePage() {
    const char* env = std::getenv("ZR_ANSI_CODEPAGE");
    if (env != nullptr) {
        // A value that is not a number parses as 0 and is rejected. The cp != kCodePageAnsi test
        // runs first, so IsSupportedCodePage never has to resolve 0 through AnsiCodePage while
        // this setting is still being initialized.
        const auto cp = static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
        if (cp != kCodePageAnsi && IsSupportedCodePage(cp)) return cp;
    }
    return kCodePageUtf8;
}

std::atomic<uint32_t>& AnsiSetting() {
    // A function-local static, so it is initialized once, on the first call.
    static std::atomic<uint32_t> cp{StartingAnsiCodePage()};
    return cp;
}

const char* IconvName(uint32_t codePage) {
    // Resolved on each call, so a later SetAnsiCodePage changes every later ANSI conversion.
    if (codePage == kCodePageAnsi) codePage = AnsiCodePage();
    switch (codePage) {
        case kCodePageGbk:
            return "CP936";
        case kCodePageUtf16Le:
            return "UTF-16LE";
        case kCodePageGb2312:
            return "GB2312";
        case kCodePageGb18030:
            return "GB18030";
        case kCodePageUtf8:
            return "UTF-8";
        default:
            return nullptr;
    }
}

// Converts `in` (len bytes) from one iconv encoding to another; false on
// invalid or incomplete input.
bool Iconv(const char* to, const char* from, const char* in, size_t len, std::string* out) {
    out->clear();
    if (to == nullptr || from == nullptr) return false;
    if (len == 0) return true;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    // The buffer is sized for the worst expansion plus slack (3 bytes give 28). If it still fills,
    // iconv reports E2BIG and the loop drains it and goes on.
    std::vector<char> buf(len * 4 + 16);
    char* src = const_cast<char*>(in);
    size_t srcLeft = len;
    bool ok = true;
    while (srcLeft > 0) {
        char* dst = buf.data();
        size_t dstLeft = buf.size();
        const size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        // Output converted before an error is appended too, which is why *out is unspecified on
        // failure.
        out->append(buf.data(), buf.size() - dstLeft);
        // Any error other than a full buffer (invalid or incomplete input) ends the conversion as
        // a failure.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) {
            ok = false;
            break;
        }
    }
    iconv_close(cd);
    return ok;
}

}  // namespace

uint32_t AnsiCodePage() {
    return AnsiSetting().load();
}

void SetAnsiCodePage(uint32_t codePage) {
    // Unsupported values and 0 are ignored. Storing 0 would make IconvName resolve ANSI to itself.
    if (codePage != kCodePageAnsi && IsSupportedCodePage(codePage)) AnsiSetting() = codePage;
}

bool IsSupportedCodePage(uint32_t codePage) {
    return IconvName(codePage) != nullptr;
}

bool ToUtf16(uint32_t codePage, std::string_view in, std::u16string* out) {
    std::string bytes;
    if (!Iconv("UTF-16LE", IconvName(codePage), in.data(), in.size(), &bytes)) return false;
    out->resize(bytes.size() / 2);
    for (size_t i = 0; i < out->size(); ++i) {
        (*out)[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                          static_cast<uint8_t>(bytes[2 * i + 1]) << 8);
    }
    return true;
}

bool FromUtf16(uint32_t codePage, std::u16string_view in, std::string* out) {
    // Each unit is split low byte first, matching the "UTF-16LE" name given to iconv.
    std::string bytes(in.size() * 2, '\0');
    for (size_t i = 0; i < in.size(); ++i) {
        bytes[2 * i] = static_cast<char>(in[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<char>(in[i] >> 8);
    }
    return Iconv(IconvName(codePage), "UTF-16LE", bytes.data(), bytes.size(), out);
}

bool ConvertCodePage(uint32_t from, uint32_t to, std::string_view in, std::string* out) {
    return Iconv(IconvName(to), IconvName(from), in.data(), in.size(), out);
}

std::u16string AnsiToUtf16(std::string_view in) {
    std::u16string out;
    // A failure gives the same empty result as empty input.
    return ToUtf16(kCodePageAnsi, in, &out) ? out : std::u16string();
}

std::string Utf16ToAnsi(std::u16string_view in) {
    std::string out;
    return FromUtf16(kCodePageAnsi, in, &out) ? out : std::string();
}

std::u16string Utf8ToUtf16(std::string_view in) {
    std::u16string out;
    return ToUtf16(kCodePageUtf8, in, &out) ? out : std::u16string();
}

std::string Utf16ToUtf8(std::u16string_view in) {
    std::string out;
    return FromUtf16(kCodePageUtf8, in, &out) ? out : std::string();
}

}  // namespace zr::platform
