// Restarts the machine the system root stands for: ends the programs
// running from the root (asked to end first, killed when they do not),
// performs the renames and deletions left for the next start, then logs the
// user on again, which starts the scheduled tasks that repeat at this
// moment. Exit code 0, or 1 when an operation failed (the list is gone
// either way, as after a real restart).
//   zr-sysroot-reboot        (the root is ZR_SYSROOT)
#include <cstdio>

#include "platform/taskscheduler/TaskScheduler.h"
#include "platform/winfile/PendingFileOps.h"

int main(int argc, char** /*argv*/) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: zr-sysroot-reboot\n");
        return 2;
    }
    const uint32_t rc = zr::platform::RebootSystemRoot();
    if (rc != 0) std::fprintf(stderr, "zr-sysroot-reboot: an operation failed with %u\n", rc);
    const uint32_t tasks = zr::platform::TaskRunAtLogOn();
    if (tasks != 0) std::fprintf(stderr, "zr-sysroot-reboot: a task failed to start: 0x%08X\n", tasks);
    return rc == 0 && tasks == 0 ? 0 : 1;
}
