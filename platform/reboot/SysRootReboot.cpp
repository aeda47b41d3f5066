// Restarts the machine the system root stands for: ends the programs
// running from the root (asked to end first, killed when they do not),
// performs the renames and deletions left for the next start, then logs the
// user on again, which starts the scheduled tasks that repeat at this
// moment. A path of the list is one of the system root: a file of the
// host is never touched (the operation fails, named on standard error).
// Exit code 0, or 1 when a program could not be ended or an operation
// failed (the list is gone either way, as after a real restart).
//   zr-sysroot-reboot        (the root is ZR_SYSROOT)
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/sysroot/SysRoot.h"
#include "platform/taskscheduler/TaskScheduler.h"
#include "platform/winfile/PendingFileOps.h"

namespace {

constexpr char kUsage[] =
    "zr-sysroot-reboot: restarts the machine that the system root stands for.\n"
    "It ends the programs running from the root (asked to end, killed after 5\n"
    "seconds), performs the renames and deletions an installer left for the\n"
    "next start, and logs the user on again, which starts each scheduled task\n"
    "whose trigger repeats at that moment (the installed TarvelCertSrv's does).\n"
    "Each path of those operations is a Windows path of the system root; one\n"
    "of this host is refused and named, and its file is left alone.\n"
    "\n"
    "usage: zr-sysroot-reboot\n"
    "       zr-sysroot-reboot --help\n"
    "\n"
    "Environment:\n"
    "  ZR_SYSROOT   the system root (default $XDG_DATA_HOME/zr-sysroot, else\n"
    "               ~/.local/share/zr-sysroot)\n"
    "\n"
    "Exit codes: 0 done; 1 a program could not be ended, or an operation or a\n"
    "task failed (said on standard error; the list of operations is gone\n"
    "either way, as after a real restart); 2 usage.\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 1) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::printf("Restarting the machine of the system root %s\n",
                zr::platform::SystemRoot().c_str());
    std::vector<std::string> stillRunning;
    std::vector<std::string> failed;
    const uint32_t rc = zr::platform::RebootSystemRoot(&stillRunning, &failed);
    for (const std::string& program : stillRunning) {
        std::fprintf(stderr, "zr-sysroot-reboot: could not end %s\n", program.c_str());
    }
    for (const std::string& f : failed) {
        std::fprintf(stderr, "zr-sysroot-reboot: not done: %s\n", f.c_str());
    }
    if (rc != 0 && stillRunning.empty() && failed.empty()) {
        std::fprintf(stderr, "zr-sysroot-reboot: an operation failed with %u\n", rc);
    }
    const uint32_t tasks = zr::platform::TaskRunAtLogOn();
    if (tasks != 0) std::fprintf(stderr, "zr-sysroot-reboot: a task failed to start: 0x%08X\n", tasks);
    return rc == 0 && tasks == 0 ? 0 : 1;
}
