/*
 * Keeps one text as a UTF-16 master copy plus an ANSI copy and a copy in a chosen code page, all
 * built with the duplicate helpers here. Every change goes through Append or Replace. These form
 * the complete new UTF-16 text and hand it to Rebuild. Rebuild clears the object, converts the
 * text to the ANSI page and the encoded page, and keeps all three copies only if both conversions
 * succeed. SetCodePage re-encodes only the third copy from the master. Narrow input is first
 * widened with ZrMultiByteToWideDup.
 */
#include "Modules/ZrSetupBase/source/ZrString.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/text/TextCodec.h"

namespace zr::setup {
namespace {

// The code pages the text layer converts; anything else fails like an
// unknown page on Windows.
bool ToPlatformPage(int codePage, uint32_t* out) {
    // Negative numbers are rejected before the cast so they cannot wrap into large unsigned page
    // numbers.
    if (codePage < 0) return false;
    *out = static_cast<uint32_t>(codePage);
    return platform::IsSupportedCodePage(*out);
}

size_t WideLength(const char16_t* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

std::unique_ptr<char16_t[]> WideCopy(std::u16string_view s) {
    // nothrow makes a failed allocation yield a null pointer, which callers read as failure
    // instead of catching an exception.
    auto p = std::unique_ptr<char16_t[]>(new (std::nothrow) char16_t[s.size() + 1]);
    if (p) {
        std::copy(s.begin(), s.end(), p.get());
        p[s.size()] = 0;
    }
    return p;
}

}  // namespace

int ZrWideToMultiByteDup(const char16_t* text, int codePage, char** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    if (text == nullptr || *text == 0) return 0;
    uint32_t page = 0;
    std::string converted;
    if (!ToPlatformPage(codePage, &page) ||
        !platform::FromUtf16(page, std::u16string_view(text, WideLength(text)), &converted) ||
        converted.empty()) {
        return 0;
    }
    // The trailing () zero-fills the buffer, so the extra byte after the copied bytes is the
    // terminator.
    char* buf = new (std::nothrow) char[converted.size() + 1]();
    if (buf == nullptr) return 0;
    std::memcpy(buf, converted.data(), converted.size());
    *out = buf;
    return 1;
}

int ZrMultiByteToWideDup(const char* text, int codePage, char16_t** out) {
    if (out == nullptr) return 0;
    *out = nullptr;
    if (text == nullptr || *text == 0) return 0;
    uint32_t page = 0;
    std::u16string converted;
    if (!ToPlatformPage(codePage, &page) || !platform::ToUtf16(page, text, &converted) ||
        converted.empty()) {
        return 0;
    }
    *out = WideCopy(converted).release();
    // WideCopy returns null when allocation fails; *out is then null and the call reports 0.
    return *out != nullptr ? 1 : 0;
}

int ZrScanInt(const char* text, int defaultValue) {
    if (text == nullptr) return defaultValue;
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text, &end, 10);
    // end == text means strtol consumed no digits: "abc" gives defaultValue, while "12x" gives 12.
    if (end == text) return defaultValue;
    // long may be wider than int, so "99999999999" returns INT_MAX instead of a truncated value.
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

CZrString::CZrString() = default;

CZrString::CZrString(const char* text, int sourceCodePage, int encodedCodePage) {
    Append(text, sourceCodePage, encodedCodePage);
}

CZrString::CZrString(const char16_t* text, int encodedCodePage) {
    Append(text, encodedCodePage);
}

CZrString::CZrString(int value) {
    // Sixteen bytes hold the longest int, "-2147483648", plus its terminator.
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    Append(text, kCpAcp, kCpUtf8);
}

CZrString::CZrString(const CZrString& other) {
    Append(other);
}

CZrString& CZrString::operator=(const char* text) {
    Clear();
    Append(text, kCpAcp, kCpUtf8);
    return *this;
}

CZrString& CZrString::operator=(const char16_t* text) {
    Clear();
    Append(text, kCpUtf8);
    return *this;
}

CZrString& CZrString::operator=(const CZrString& other) {
    // Without this check Clear would empty other before Append read it.
    if (this != &other) {
        Clear();
        Append(other);
    }
    return *this;
}

CZrString& CZrString::operator+=(const char* text) {
    Append(text, kCpAcp, kCpUtf8);
    return *this;
}

CZrString& CZrString::operator+=(const char16_t* text) {
    Append(text, kCpUtf8);
    return *this;
}

CZrString& CZrString::operator+=(const CZrString& other) {
    Append(other);
    return *this;
}

void CZrString::Append(const char* text, int sourceCodePage, int encodedCodePage) {
    if (text == nullptr || *text == 0) return;
    char16_t* converted = nullptr;
    // A text the source page cannot convert leaves the string unchanged.
    if (!ZrMultiByteToWideDup(text, sourceCodePage, &converted)) return;
    std::unique_ptr<char16_t[]> owned(converted);
    Append(owned.get(), encodedCodePage);
}

void CZrString::Append(const char16_t* text, int encodedCodePage) {
    if (text == nullptr) return;
    // Built from a copy of the current text because Rebuild clears this object before it stores
    // the result.
    std::u16string joined = Wide();
    joined += text;
    if (joined.empty()) return;
    // If the ANSI or encoded page cannot hold the joined text, Rebuild leaves the string empty, so
    // the earlier text is lost as well.
    Rebuild(WideCopy(joined), encodedCodePage);
}

void CZrString::Append(const CZrString& other) {
    // A copy first: other may be this string.
    const std::u16string text = other.Wide();
    Append(text.c_str(), other.CodePage());
}

void CZrString::Clear() {
    ansi_.reset();
    wide_.reset();
    encoded_.reset();
    codePage_ = kCpUtf8;
}

void CZrString::Rebuild(std::unique_ptr<char16_t[]> wide, int encodedCodePage) {
    Clear();
    if (!wide) return;
    char* ansi = nullptr;
    char* encoded = nullptr;
    // && stops at the first failure, so encoded stays null when the ANSI conversion fails.
    const bool ok = ZrWideToMultiByteDup(wide.get(), kCpAcp, &ansi) &&
                    ZrWideToMultiByteDup(wide.get(), encodedCodePage, &encoded);
    // Both buffers are wrapped before the check, so whichever ones were made are freed on the
    // failure path.
    std::unique_ptr<char[]> ownedAnsi(ansi);
    std::unique_ptr<char[]> ownedEncoded(encoded);
    if (!ok) return;  // the three copies would not agree: empty
    wide_ = std::move(wide);
    ansi_ = std::move(ownedAnsi);
    encoded_ = std::move(ownedEncoded);
    codePage_ = encodedCodePage;
}

int CZrString::SetCodePage(int codePage) {
    if (!wide_) return 0;
    // Same page: the encoded copy already matches, so nothing is converted.
    if (codePage == codePage_) return 1;
    char* encoded = nullptr;
    if (!ZrWideToMultiByteDup(wide_.get(), codePage, &encoded)) return 0;
    encoded_.reset(encoded);
    codePage_ = codePage;
    return 1;
}

void CZrString::Replace(const char16_t* find, const char16_t* with) {
    if (find == nullptr || *find == 0 || !wide_) return;
    const std::u16string from = find;
    const std::u16string to = with != nullptr ? with : u"";
    std::u16string text = wide_.get();
    size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::u16string::npos) {
        text.replace(pos, from.size(), to);
        // Skipping past the inserted text stops it from being matched again. For example, "aaa"
        // with a→ba finds positions 0, 2 and 4 and ends as "bababa".
        pos += to.size();
    }
    // The string is rebuilt even when nothing matched, and the current encoded page is kept.
    Rebuild(WideCopy(text), codePage_);
}

void CZrString::Replace(const char* find, const char* with) {
    char16_t* f = nullptr;
    char16_t* w = nullptr;
    const bool ok =
        ZrMultiByteToWideDup(find, kCpAcp, &f) && ZrMultiByteToWideDup(with, kCpAcp, &w);
    std::unique_ptr<char16_t[]> ownedFind(f);
    std::unique_ptr<char16_t[]> ownedWith(w);
    if (ok) Replace(f, w);
}

void CZrString::Replace(const CZrString& find, const CZrString& with) {
    // Copied first because find or with may be this string, whose buffer Rebuild frees.
    const std::u16string f = find.Wide();
    const std::u16string w = with.Wide();
    Replace(f.c_str(), w.c_str());
}

}  // namespace zr::setup
