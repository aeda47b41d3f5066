// The files a confined helper (ProcessConfinement.h) may reach, as a
// Landlock rule set.
#pragma once

#include <string>

#include "platform/confine/ProcessConfinement.h"

namespace zr::platform {

// The kernel's Landlock version, 0 without Landlock.
int LandlockAbi();

// Restricts this process (every thread made from now on as well) to the
// system's files and the given folders; needs "no new privileges" set first.
bool RestrictFileAccess(int abi, const HelperConfinement& folders, std::string* why);

}  // namespace zr::platform
