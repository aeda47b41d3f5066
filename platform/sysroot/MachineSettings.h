// Settings of the machine the system root stands for, kept in
// <root>/machine.conf as "name = value" lines, so a test can make the
// machine whatever it needs (an administrator's session or not).
#pragma once

#include <string>
#include <string_view>

namespace zr::platform {

// The value of a setting (names compared without regard to case), or
// `fallback` when the file or the line is missing.
std::string MachineSetting(std::string_view name, std::string_view fallback);
// Sets (or adds) one setting; the file is rewritten through a temporary
// file. False when the root or the file cannot be written.
bool SetMachineSetting(std::string_view name, std::string_view value);

// Whether the session runs with administrator rights: the setting
// "Administrator" ("1", "yes" or "true" in any case). An installer on
// Windows is started elevated, so a root without the setting says yes.
bool IsAdministrator();

}  // namespace zr::platform
