// The files that the running code was loaded from.
#pragma once

#include <string>

namespace zr::platform {

// The running executable's full path; empty when it cannot be read.
std::string ExecutablePath();

// The full path of the executable or shared library that holds `address`;
// empty when none does.
std::string ModulePathOf(const void* address);

}  // namespace zr::platform
