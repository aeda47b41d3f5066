// Character helpers shared by the string modules.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "base/AsciiCase.h"

namespace zr {

template <typename C>
size_t StrLen(const C* s);

// Formats a UTF-16 text with Windows wide-printf rules (%s is a UTF-16
// string, %S a narrow one). False for a format this formatter rejects.
bool FormatU16(const char16_t* format, va_list args, std::u16string* out);

}  // namespace zr
