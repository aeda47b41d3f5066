// Text conversion between the code pages the system uses and UTF-16.
// UTF-16 is char16_t on Linux (wchar_t is 32 bits there). Every conversion
// of the tree goes through here, over iconv.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zr::platform {

// Windows code-page numbers, kept because callers and scripts name them.
inline constexpr uint32_t kCodePageAnsi = 0;  // the process's "ANSI code page"
inline constexpr uint32_t kCodePageGbk = 936;
inline constexpr uint32_t kCodePageUtf16Le = 1200;
inline constexpr uint32_t kCodePageGb2312 = 20936;
inline constexpr uint32_t kCodePageGb18030 = 54936;
inline constexpr uint32_t kCodePageUtf8 = 65001;

// The code page that "ANSI" text is in: UTF-8 unless set to 936 (GBK) where
// the data needs it. The environment variable ZR_ANSI_CODEPAGE sets the
// starting value.
uint32_t AnsiCodePage();
void SetAnsiCodePage(uint32_t codePage);

// True when the code page is one this layer converts.
bool IsSupportedCodePage(uint32_t codePage);

// False for an unsupported code page or input that is not valid in it;
// *out is then unspecified.
bool ToUtf16(uint32_t codePage, std::string_view in, std::u16string* out);
bool FromUtf16(uint32_t codePage, std::u16string_view in, std::string* out);
bool ConvertCodePage(uint32_t from, uint32_t to, std::string_view in, std::string* out);

// Shorthands for the common cases.
std::u16string AnsiToUtf16(std::string_view in);  // empty on invalid input
std::string Utf16ToAnsi(std::u16string_view in);  // empty on invalid input
std::u16string Utf8ToUtf16(std::string_view in);
std::string Utf16ToUtf8(std::u16string_view in);

}  // namespace zr::platform
