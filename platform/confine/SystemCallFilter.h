// The system-call allow list of a confined helper (ProcessConfinement.h),
// as a seccomp filter.
#pragma once

#include <string>

namespace zr::platform {

// Whether the kernel takes seccomp filters.
bool SystemCallFilterAvailable();

// Loads the filter on every thread of the process, for the rest of its
// life; needs "no new privileges" set first. unixSockets: Unix sockets may
// be made (to reach the PC/SC daemon); without it socket(AF_UNIX) is
// refused. False, with the reason in *why, when the kernel refuses it.
bool LoadSystemCallFilter(bool unixSockets, std::string* why);

}  // namespace zr::platform
