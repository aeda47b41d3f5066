// Stand-in for regedit.exe as installers use it: importing a .reg file.
//   <program> --native|--wow64 [/s] path
// --native stands for the Windows folder's copy (the system's own registry
// view, paths seen without redirection), --wow64 for the SysWOW64 copy (a
// 32-bit program's view). The path is in Windows form. Exit code 0 when
// the file was imported, 1 otherwise.
#pragma once

namespace zr::platform {

int RegeditMain(int argc, char** argv);

}  // namespace zr::platform
