#include "tests/support/PrivateNamespaces.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zr::test {
namespace {

bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

// Root maps the user and group 65534 as well. Only a process outside the
// new namespace may map more than its own id: a helper forked before
// unshare writes the maps once the namespace exists.
bool MapNobodyToo(pid_t parent, int ready) {
    char go = 0;
    if (read(ready, &go, 1) != 1) return false;
    const std::string proc = "/proc/" + std::to_string(parent);
    return WriteProcFile((proc + "/uid_map").c_str(), "0 0 1\n65534 65534 1") &&
           WriteProcFile((proc + "/gid_map").c_str(), "0 0 1\n65534 65534 1");
}

}  // namespace

bool EnterPrivateNamespaces(std::string* why) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const bool root = uid == 0 && gid == 0;
    int ready[2] = {-1, -1};
    pid_t helper = -1;
    if (root) {
        if (pipe2(ready, O_CLOEXEC) != 0) {
            *why = Errno("pipe");
            return false;
        }
        const pid_t parent = getpid();
        helper = fork();
        if (helper < 0) {
            *why = Errno("fork");
            return false;
        }
        if (helper == 0) {
            close(ready[1]);
            _exit(MapNobodyToo(parent, ready[0]) ? 0 : 1);
        }
        close(ready[0]);
    }
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) != 0) {
        *why = Errno("unshare");
        if (root) close(ready[1]), waitpid(helper, nullptr, 0);
        return false;
    }
    bool mapped = false;
    if (root) {
        int status = 0;
        mapped = write(ready[1], "g", 1) == 1 && waitpid(helper, &status, 0) == helper &&
                 WIFEXITED(status) && WEXITSTATUS(status) == 0;
        close(ready[1]);
    } else {
        // The same user inside as outside, so that files keep their owners.
        mapped = WriteProcFile("/proc/self/setgroups", "deny") &&
                 WriteProcFile("/proc/self/uid_map",
                               std::to_string(uid) + " " + std::to_string(uid) + " 1") &&
                 WriteProcFile("/proc/self/gid_map",
                               std::to_string(gid) + " " + std::to_string(gid) + " 1");
    }
    if (!mapped) {
        *why = Errno("user namespace maps");
        return false;
    }
    // Mounts made here stay here.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = Errno("private mounts");
        return false;
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *why = Errno("socket");
        return false;
    }
    ifreq ifr{};
    std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags = static_cast<short>(ifr.ifr_flags | IFF_UP);
    up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    if (!up) *why = Errno("loopback up");
    close(s);
    return up;
}

bool HideFolder(const std::string& path, std::string* why) {
    if (mount("none", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0) {
        *why = Errno(("hiding " + path).c_str());
        return false;
    }
    return true;
}

}  // namespace zr::test
