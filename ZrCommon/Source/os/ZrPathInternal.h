// Paths as callers of the common library write them (narrow text in the
// ANSI code page, or UTF-16) turned into paths of the host.
#pragma once

#include <string>

namespace zr {

// False when the text cannot be converted or the system root refuses the
// path (see platform/sysroot/SysRoot.h).
bool HostPath(const char* path, std::string* out);
bool HostPath(const char16_t* path, std::string* out);

// Conversions between the host's file names (UTF-8) and the caller's text.
bool FromHostName(const std::string& name, std::string* out);
bool FromHostName(const std::string& name, std::u16string* out);
bool ToHostName(const std::string& text, std::string* out);
bool ToHostName(const std::u16string& text, std::string* out);

}  // namespace zr
