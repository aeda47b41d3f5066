// CZrString: one text kept three ways at once: in the system's ANSI code
// page (narrow calls), in UTF-16 (the master copy, for wide calls) and in
// one chosen code page (UTF-8 by default; the setup script's page and the
// log). Either all three copies are present and agree, or the string is
// empty and every reader sees "".
#pragma once

#include <memory>

namespace zr::setup {

// Code-page numbers as Windows names them.
inline constexpr int kCpAcp = 0;  // the ANSI code page
inline constexpr int kCpGbk = 936;
inline constexpr int kCpUtf8 = 65001;

// Duplicates a text into a new[] buffer (freed by the caller with
// delete[]) in the other form. 1, or 0 for a null out, a null or empty
// text, or a text the code page cannot hold.
int ZrWideToMultiByteDup(const char16_t* text, int codePage, char** out);
int ZrMultiByteToWideDup(const char* text, int codePage, char16_t** out);

// A number read as "%d" reads it: blanks, a sign and decimal digits up to
// the first other character (clamped to the int range); defaultValue when
// no digit comes first.
int ZrScanInt(const char* text, int defaultValue);

class CZrString {
public:
    CZrString();
    CZrString(const char* text, int sourceCodePage, int encodedCodePage);
    CZrString(const char16_t* text, int encodedCodePage);
    explicit CZrString(int value);
    CZrString(const CZrString& other);
    ~CZrString() = default;

    // Narrow text is taken from the ANSI code page; narrow and wide text
    // leave the encoded page at UTF-8, a CZrString brings its own.
    CZrString& operator=(const char* text);
    CZrString& operator=(const char16_t* text);
    CZrString& operator=(const CZrString& other);
    CZrString& operator+=(const char* text);
    CZrString& operator+=(const char16_t* text);
    CZrString& operator+=(const CZrString& other);

    void Append(const char* text, int sourceCodePage, int encodedCodePage);
    void Append(const char16_t* text, int encodedCodePage);
    void Append(const CZrString& other);

    // Empties the string; the encoded page returns to UTF-8.
    void Clear();
    // A new encoded copy in codePage. 0 for an empty string or a text the
    // page cannot hold (nothing changes then), else 1.
    int SetCodePage(int codePage);
    // Replaces every occurrence of find, left to right, without searching
    // inserted text again; letter case counts. The narrow overload takes
    // ANSI text.
    void Replace(const char16_t* find, const char16_t* with);
    void Replace(const char* find, const char* with);
    void Replace(const CZrString& find, const CZrString& with);

    const char* Ansi() const { return ansi_ ? ansi_.get() : ""; }
    const char16_t* Wide() const { return wide_ ? wide_.get() : u""; }
    const char* Encoded() const { return encoded_ ? encoded_.get() : ""; }
    int CodePage() const { return codePage_; }
    bool IsEmpty() const { return !wide_; }

private:
    void Rebuild(std::unique_ptr<char16_t[]> wide, int encodedCodePage);

    std::unique_ptr<char[]> ansi_;
    std::unique_ptr<char16_t[]> wide_;
    std::unique_ptr<char[]> encoded_;
    int codePage_ = kCpUtf8;
};

}  // namespace zr::setup
