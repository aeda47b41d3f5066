// The running program as Windows gives it to itself: its command line and
// its own file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zr::platform {

// The program's arguments, its own name first (what /proc/self/cmdline
// holds). Empty when it cannot be read.
std::vector<std::string> ProcessArguments();

// Removes the running program's own file. Linux lets a running image go at
// once, so no helper process (and no command interpreter) waits for the
// program to end. 0, or the Windows error; 2 when it is gone already.
uint32_t RemoveOwnImage();

// Ends the running program by turning its process into the program at a
// Windows path, started with the arguments: the same process, so whoever
// waits for this program waits for that one and gets its exit code, and
// this program's file is no longer in use. Returns only on failure, with
// the Windows error.
uint32_t ContinueAsProgram(std::string_view winPath, const std::vector<std::string>& args);

// Makes the folder at a Windows path the process's current folder. 0, or
// the Windows error.
uint32_t SetCurrentFolder(std::string_view winPath);
// The process's current folder as a host path; empty when it cannot be read.
std::string CurrentFolder();

}  // namespace zr::platform
