// Stand-in for regsvr32.exe: loads a component library and calls its
// registration entry, answering with regsvr32's exit codes.
//   <program> --native|--wow64 [/u] [/s] [/n] [/i[:cmdline]] path
// --native stands for the System32 copy (paths seen without file-system
// redirection), --wow64 for the SysWOW64 copy (paths redirected as a 32-bit
// process sees them). The path is a Windows path of the system root
// (MapWindowsPath): a path of the host is never loaded. A path refused so
// is said on standard error even with /s, and the exit code is 3.
#pragma once

#include <string>
#include <vector>

namespace zr::platform {

int Regsvr32Main(int argc, char** argv);

// The arguments (after the view) that regsvr32 reads as paths: every one
// that is no switch of its own (more than one it refuses). A starter holds
// them to the path rule before it starts the tool.
std::vector<std::string> Regsvr32PathArguments(const std::vector<std::string>& args);

}  // namespace zr::platform
