#include "platform/process/RootProcesses.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "base/UniqueFd.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {
namespace {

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

std::string ExecutableOf(pid_t pid) {
    char buf[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    const ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<size_t>(n));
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

}  // namespace

std::vector<RootProcess> ProcessesInSystemRoot() {
    std::vector<RootProcess> out;
    const std::string prefix = DrivePrefix();
    if (prefix.empty()) return out;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return out;
    while (dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != 0 || pid == getpid()) continue;
        std::string exe = ExecutableOf(static_cast<pid_t>(pid));
        if (!InsideRoot(exe, prefix)) continue;
        RootProcess p;
        p.pid = static_cast<pid_t>(pid);
        p.winExe = UnmapPath(SystemRoot() + "/" + exe.substr(prefix.size() - 6));
        p.hostExe = std::move(exe);
        out.push_back(std::move(p));
    }
    closedir(proc);
    return out;
}

std::string ResolvedHostPath(std::string_view winPath) {
    std::string host;
    if (!MapRootPath(winPath, &host) || host.empty()) return {};
    return RealPath(host);
}

std::string RootProcessExecutable(pid_t pid) {
    const std::string exe = ExecutableOf(pid);
    return InsideRoot(exe, DrivePrefix()) ? exe : std::string();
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
    if (pid <= 0 || pid == getpid()) return kErrInvalidParameter;
    const UniqueFd fd = PidFd(pid);
    if (fd.get() < 0) return kErrInvalidParameter;
    // Checked after the pidfd is open: the id now stays with this process.
    const std::string exe = RootProcessExecutable(pid);
    if (exe.empty() || (!hostExe.empty() && exe != hostExe)) return kErrInvalidParameter;
    if (graceMs > 0 && SignalAndWait(fd.get(), SIGTERM, graceMs) == kErrSuccess) {
        return kErrSuccess;
    }
    return SignalAndWait(fd.get(), SIGKILL, waitMs);
}

}  // namespace zr::platform
