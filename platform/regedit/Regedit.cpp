// zr-regedit: the stand-in for regedit.exe as a program of its own
// (platform/registry/RegeditTool.h).
#include <cstdio>
#include <cstring>

#include "platform/registry/RegeditTool.h"

// Only a lone --help or -h prints the usage to standard output and exits 0 without touching the
// system root. Any other command line, including --help among other arguments, goes to
// RegeditMain.
int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(
            "zr-regedit: the stand-in for the system's regedit.exe that installers\n"
            "start: it imports a .reg file into the registry of the system root.\n"
            "\n"
            "usage: zr-regedit --native|--wow64 [/s] FILE\n"
            "  --native   as the Windows folder's regedit.exe (the system's own view)\n"
            "  --wow64    as SysWOW64\\regedit.exe (a 32-bit program's view)\n"
            "  /s         say nothing of a file it cannot import\n"
            "  FILE       the .reg file, a Windows path (C:\\...) of the system root; a\n"
            "             path of this host is refused (said even with /s)\n"
            "\n"
            "Environment:\n"
            "  ZR_SYSROOT   the system root (default $XDG_DATA_HOME/zr-sysroot, else\n"
            "               ~/.local/share/zr-sysroot)\n"
            "\n"
            "Exit codes: 0 imported; 1 not imported, or a command line it does not take.\n",
            stdout);
        return 0;
    }
    // RegeditMain checks the view switch and the single path itself and returns 1 for a command
    // line it does not take, so its result is the exit code as it stands.
    return zr::platform::RegeditMain(argc, argv);
}
