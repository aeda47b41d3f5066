#include "platform/process/RootProcesses.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/UniqueFd.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/sysroot/TrustedFolders.h"

namespace zr::platform {
namespace {

// The root's folder of records (RootProcesses.h).
constexpr char kRecordFolder[] = "processes";

std::string RealPath(const std::string& path) {
    char* real = realpath(path.c_str(), nullptr);
    if (real == nullptr) return path;
    std::string out = real;
    std::free(real);
    return out;
}

// "<root>/drive_", with the root's own links resolved as the kernel
// resolves an executable's path.
std::string DrivePrefix() {
    const std::string root = SystemRoot();
    if (root.empty()) return {};
    return RealPath(root) + "/drive_";
}

// The link's target; empty where the kernel does not show it (another
// user's process, or one that is not dumpable, to a process that may not
// trace it) or the process is gone.
std::string LinkTarget(const std::string& link) {
    char buf[PATH_MAX];
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
}

std::string ExecutableOf(pid_t pid) {
    return LinkTarget("/proc/" + std::to_string(pid) + "/exe");
}

bool InsideRoot(const std::string& exe, const std::string& prefix) {
    // <prefix><letter>/...
    return !prefix.empty() && exe.size() > prefix.size() + 2 &&
           exe.compare(0, prefix.size(), prefix) == 0 && exe[prefix.size()] >= 'a' &&
           exe[prefix.size()] <= 'z' && exe[prefix.size() + 1] == '/';
}

UniqueFd PidFd(pid_t pid) {
    return UniqueFd(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
}

// The name of this process's own record, once kept: this process never
// opens it again (closing that descriptor would end its lock).
std::string g_ownRecord;

// A record's whole-file write lock, as F_GETLK tells it.
struct flock WholeFile(short type) {
    struct flock l {};
    l.l_type = type;
    l.l_whence = SEEK_SET;
    return l;
}

struct Recorded {
    pid_t pid = 0;  // the lock's holder as this process numbers it; 0: out of reach
    std::string exe;
};

// The executable a record names (its first line).
std::string RecordedExe(int fd) {
    char buf[PATH_MAX + 1];
    const ssize_t n = pread(fd, buf, sizeof buf, 0);
    if (n <= 0) return {};
    const std::string text(buf, static_cast<size_t>(n));
    const size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(0, end);
}

// The records of the programs of the root that run now. A record that no
// process holds is removed: its program has ended.
std::vector<Recorded> ReadRecords() {
    std::vector<Recorded> out;
    const std::string prefix = DrivePrefix();
    const std::string folder = RootSubPath(kRecordFolder);
    if (prefix.empty() || folder.empty()) return out;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return out;
    const uid_t self = geteuid();
    bool removed = false;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == ".." || name == g_ownRecord) continue;
        const UniqueFd fd(
            openat(dirfd(dir), name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat st {};
        if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            (st.st_uid != self && st.st_uid != 0)) {
            continue;
        }
        struct flock held = WholeFile(F_WRLCK);
        if (fcntl(fd.get(), F_GETLK, &held) != 0) continue;
        if (held.l_type == F_UNLCK) {
            // Removed under a lock of our own: a program that has just made
            // its record and not yet locked it finds the file gone once it
            // holds the lock, and makes another (KeepRootProcessRecord).
            struct flock take = WholeFile(F_WRLCK);
            if (fcntl(fd.get(), F_SETLK, &take) == 0 && unlinkat(dirfd(dir), name.c_str(), 0) == 0) {
                removed = true;
            }
            continue;
        }
        // Only a write lock is a program's: anyone who may read the file
        // could take a read lock.
        if (held.l_type != F_WRLCK) continue;
        Recorded r;
        r.pid = held.l_pid;
        r.exe = RecordedExe(fd.get());
        if (InsideRoot(r.exe, prefix)) out.push_back(std::move(r));
    }
    closedir(dir);
    // The folder goes with its last record (a program that makes one makes
    // the folder again).
    if (removed) rmdir(folder.c_str());
    return out;
}

}  // namespace

std::vector<RootProcess> ProcessesInSystemRoot() {
    std::vector<RootProcess> out;
    const std::string prefix = DrivePrefix();
    if (prefix.empty()) return out;
    const auto add = [&out, &prefix](pid_t pid, std::string exe) {
        RootProcess p;
        p.pid = pid;
        p.winExe = UnmapPath(SystemRoot() + "/" + exe.substr(prefix.size() - 6));
        p.hostExe = std::move(exe);
        out.push_back(std::move(p));
    };
    std::set<pid_t> seen;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* e = readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(e->d_name, &end, 10);
            if (pid <= 0 || *end != 0 || pid == getpid()) continue;
            std::string exe = ExecutableOf(static_cast<pid_t>(pid));
            if (!InsideRoot(exe, prefix)) continue;
            seen.insert(static_cast<pid_t>(pid));
            add(static_cast<pid_t>(pid), std::move(exe));
        }
        closedir(proc);
    }
    // What /proc does not show: the programs that cannot be looked into.
    for (Recorded& r : ReadRecords()) {
        if (r.pid == getpid() || (r.pid != 0 && seen.count(r.pid) != 0)) continue;
        add(r.pid, std::move(r.exe));
    }
    return out;
}

bool KeepRootProcessRecord(std::string* why) {
    if (!g_ownRecord.empty()) return true;
    const std::string exe = LinkTarget("/proc/self/exe");
    if (!InsideRoot(exe, DrivePrefix())) return true;
    const std::string content = exe + "\n";
    // A few tries: a reader may take a record that is not yet locked for a
    // stale one and remove it (ReadRecords), or the folder with it.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string folder = RootSubPath(kRecordFolder);
        if (folder.empty()) {
            *why = "the system root's folder " + std::string(kRecordFolder) + " is refused: " +
                   LastPathRefusal();
            return false;
        }
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            *why = "cannot make " + folder + ": " + std::strerror(errno);
            return false;
        }
        if (const uint32_t rc = CheckTrustedFolder(folder); rc == kErrPathNotFound) {
            continue;
        } else if (rc != kErrSuccess) {
            *why = "the folder " + folder + " is refused: " + LastPathRefusal();
            return false;
        }
        uint64_t random = 0;
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            *why = std::string("no random name: ") + std::strerror(errno);
            return false;
        }
        char name[64];
        std::snprintf(name, sizeof name, "%ld.%016llx", static_cast<long>(getpid()),
                      static_cast<unsigned long long>(random));
        const std::string path = folder + "/" + name;
        UniqueFd fd(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd) {
            if (errno == ENOENT || errno == EEXIST) continue;
            *why = "cannot make " + path + ": " + std::strerror(errno);
            return false;
        }
        // Written before it is locked: a locked record is always whole.
        if (pwrite(fd.get(), content.data(), content.size(), 0) !=
            static_cast<ssize_t>(content.size())) {
            *why = "cannot write " + path + ": " + std::strerror(errno);
            unlink(path.c_str());
            return false;
        }
        struct flock take = WholeFile(F_WRLCK);
        struct stat st {};
        if (fcntl(fd.get(), F_SETLK, &take) != 0 || fstat(fd.get(), &st) != 0 || st.st_nlink == 0) {
            continue;  // a reader took it for a stale record
        }
        // Held for the rest of the process's life.
        g_ownRecord = name;
        fd.release();
        return true;
    }
    *why = "cannot keep a record in " + RootSubPath(kRecordFolder) + ": it kept being removed";
    return false;
}

std::string ResolvedHostPath(std::string_view winPath) {
    std::string host;
    if (!MapRootPath(winPath, &host) || host.empty()) return {};
    return RealPath(host);
}

std::string RootProcessExecutable(pid_t pid) {
    const std::string prefix = DrivePrefix();
    const std::string exe = ExecutableOf(pid);
    if (!exe.empty()) return InsideRoot(exe, prefix) ? exe : std::string();
    // Not shown to this process: the record it holds, if any.
    for (Recorded& r : ReadRecords()) {
        if (r.pid == pid) return std::move(r.exe);
    }
    return {};
}

namespace {

// Sends the signal and waits up to waitMs for the process to end.
uint32_t SignalAndWait(int pidfd, int signo, int waitMs) {
    if (syscall(SYS_pidfd_send_signal, pidfd, signo, nullptr, 0) != 0) {
        return errno == ESRCH ? kErrSuccess : kErrAccessDenied;
    }
    pollfd p{pidfd, POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, waitMs);
        if (r > 0) return kErrSuccess;
        if (r == 0) return kErrWaitTimeout;
        if (errno != EINTR) return SysErrorFromErrno(errno);
    }
}

}  // namespace

uint32_t EndRootProcess(pid_t pid, const std::string& hostExe, int waitMs, int graceMs) {
    if (pid == 0) return kErrAccessDenied;
    if (pid < 0 || pid == getpid()) return kErrInvalidParameter;
    const UniqueFd fd = PidFd(pid);
    if (fd.get() < 0) return kErrInvalidParameter;
    // Checked after the pidfd is open: the id now stays with this process
    // while it lives.
    const std::string exe = RootProcessExecutable(pid);
    if (exe.empty() || (!hostExe.empty() && exe != hostExe)) return kErrInvalidParameter;
    // Still alive (or not yet reaped), so the process checked above is the
    // one the pidfd names.
    if (syscall(SYS_pidfd_send_signal, fd.get(), 0, nullptr, 0) != 0) {
        return errno == ESRCH ? kErrInvalidParameter : kErrAccessDenied;
    }
    if (graceMs > 0 && SignalAndWait(fd.get(), SIGTERM, graceMs) == kErrSuccess) {
        return kErrSuccess;
    }
    return SignalAndWait(fd.get(), SIGKILL, waitMs);
}

std::string EndRootProcessFailure(pid_t pid, uint32_t result) {
    if (pid == 0) {
        return "it runs in a PID namespace that this process cannot see into, so it cannot be "
               "ended from here";
    }
    switch (result) {
        case kErrAccessDenied:
            return "this process may not end it (it runs as another user)";
        case kErrWaitTimeout:
            return "it still runs after it was killed";
        default:
            return "waiting for its end failed (error " + std::to_string(result) + ")";
    }
}

}  // namespace zr::platform
