// Stand-in for regedit.exe as installers use it: importing a .reg file.
//   <program> --native|--wow64 [/s] path
// --native stands for the Windows folder's copy (the system's own registry
// view, paths seen without redirection), --wow64 for the SysWOW64 copy (a
// 32-bit program's view). The path is a Windows path of the system root
// (MapWindowsPath), or a sealed memory file of the program that started
// this one (OpenStartersSealedFile: the installer hands over the checked
// bytes of its payload so); a file of the host is never read. Exit code 0
// when the file was imported, 1 otherwise; a refused path is said on
// standard error even with /s.
#pragma once

#include <string>
#include <vector>

namespace zr::platform {

int RegeditMain(int argc, char** argv);

// The arguments (after the view) that regedit reads as paths: every one
// that is not /s (more than one it refuses). A starter holds them to the
// path rule before it starts the tool.
std::vector<std::string> RegeditPathArguments(const std::vector<std::string>& args);

}  // namespace zr::platform
