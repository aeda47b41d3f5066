// Stand-in for regsvr32.exe: loads a component library and calls its
// registration entry, answering with regsvr32's exit codes.
//   <program> --native|--wow64 [/u] [/s] [/n] [/i[:cmdline]] path
// --native stands for the System32 copy (paths seen without file-system
// redirection), --wow64 for the SysWOW64 copy (paths redirected as a 32-bit
// process sees them). The path is in Windows form.
#pragma once

namespace zr::platform {

int Regsvr32Main(int argc, char** argv);

}  // namespace zr::platform
