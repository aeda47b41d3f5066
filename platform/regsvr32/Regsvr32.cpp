// zr-regsvr32: the stand-in for regsvr32.exe as a program of its own
// (platform/dynlib/Regsvr32Tool.h).
#include <cstdio>
#include <cstring>

#include "platform/dynlib/Regsvr32Tool.h"

// Only a command line that is exactly one --help or -h is answered here: the usage goes to
// standard output and the exit code is 0. Any other command line, including one where -h sits
// among other arguments, goes unchanged to Regsvr32Main.
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(
            "zr-regsvr32: the stand-in for the system's regsvr32.exe that installers\n"
            "start: it loads a component library and calls its registration entry.\n"
            "\n"
            "usage: zr-regsvr32 --native|--wow64 [/u] [/s] [/n] [/i[:CMDLINE]] FILE\n"
            "  --native   as System32\\regsvr32.exe (paths without redirection)\n"
            "  --wow64    as SysWOW64\\regsvr32.exe (paths as a 32-bit program sees them)\n"
            "  /u         unregister; /i[:CMDLINE] call DllInstall; /n without\n"
            "             DllRegisterServer; /s say nothing\n"
            "  FILE       the library, a Windows path (C:\\...) of the system root; a\n"
            "             path of this host is refused (said even with /s, exit 3)\n"
            "\n"
            "Environment:\n"
            "  ZR_SYSROOT   the system root (default $XDG_DATA_HOME/zr-sysroot, else\n"
            "               ~/.local/share/zr-sysroot)\n"
            "\n"
            "Exit codes: regsvr32's own: 0 done; 1 a command line it does not take;\n"
            "3 the library cannot be loaded; 4 it lacks the entry; 5 the entry failed.\n",
            stdout);
        return 0;
    }
    // argv is passed on whole, with the --native or --wow64 flag still in it, so Regsvr32Main does
    // all the parsing itself; its return value becomes the process exit code.
    return zr::platform::Regsvr32Main(argc, argv);
}
