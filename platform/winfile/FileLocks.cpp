/*
 * Tells whether a host file is busy. A regular file is kHeld when a non-blocking shared flock is
 * refused because another descriptor holds an exclusive one. Otherwise it is kImage when the
 * executable or a mapping of a process in the system root has its device and inode. The held test
 * runs first because it is the stricter state. HoldFileOpen takes that exclusive flock and gives
 * the descriptor to the caller.
 */
#include "platform/winfile/FileLocks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <fstream>

#include "base/UniqueFd.h"
#include "platform/process/RootProcesses.h"

namespace zr::platform {
namespace {

bool Held(const std::string& hostPath) {
    // The descriptor's end drops the shared lock taken for the test.
    const UniqueFd fd(open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    // A file that cannot be opened counts as not held.
    if (!fd) return false;
    // A granted shared lock means no exclusive holder. It is dropped again when fd closes.
    return flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

// A line of /proc/<pid>/maps: "start-end perms offset major:minor inode path".
bool MapsName(const std::string& line, const struct stat& st) {
    unsigned maj = 0;
    unsigned min = 0;
    uintmax_t inode = 0;
    // Device numbers are hexadecimal in maps: "08:01" gives 8 and 1.
    if (std::sscanf(line.c_str(), "%*s %*s %*s %x:%x %ju", &maj, &min, &inode) != 3) return false;
    return inode == st.st_ino && maj == major(st.st_dev) && min == minor(st.st_dev);
}

bool Image(const struct stat& st) {
    for (const auto& p : ProcessesInSystemRoot()) {
        const std::string proc = "/proc/" + std::to_string(p.pid);
        struct stat exe {};
        // If exe cannot be read, the process's maps are still searched.
        if (stat((proc + "/exe").c_str(), &exe) == 0 && exe.st_dev == st.st_dev &&
            exe.st_ino == st.st_ino) {
            return true;
        }
        std::ifstream maps(proc + "/maps");
        for (std::string line; std::getline(maps, line);) {
            if (MapsName(line, st)) return true;
        }
    }
    return false;
}

}  // namespace

FileBusy FileBusyState(const std::string& hostPath) {
    struct stat st {};
    if (lstat(hostPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return FileBusy::kFree;
    if (Held(hostPath)) return FileBusy::kHeld;
    return Image(st) ? FileBusy::kImage : FileBusy::kFree;
}

int HoldFileOpen(const std::string& hostPath) {
    UniqueFd fd(open(hostPath.c_str(), O_RDONLY | O_CLOEXEC));
    // On failure UniqueFd closes the descriptor. LOCK_NB also fails when any other lock is held.
    if (!fd || flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return -1;
    // Ownership passes to the caller, whose close releases the lock.
    return fd.release();
}

}  // namespace zr::platform
