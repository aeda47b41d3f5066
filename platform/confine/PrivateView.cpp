#include "platform/confine/PrivateView.h"

#include <fcntl.h>
#include <linux/mount.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/UniqueFd.h"
#include "platform/confine/DeviceNodes.h"
#include "platform/confine/SystemFiles.h"
#include "platform/confine/WorldReadable.h"

namespace zr::platform {

namespace {

constexpr unsigned long kNamespaces = CLONE_NEWUSER | CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWNET |
                                      CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWCGROUP;

// Where the view is built: a tmpfs laid over /tmp (in the view's own mount
// namespace) becomes the root for a moment, with the machine's root below
// it at kOld and the view's root at kNew; kOld is then let go, and kNew
// becomes the root.
constexpr char kBase[] = "/tmp";
constexpr char kOld[] = "/oldroot";
constexpr char kNew[] = "/newroot";
// An empty file and folder laid over what the view hides.
constexpr char kEmptyFile[] = "/empty-file";
constexpr char kEmptyFolder[] = "/empty-folder";

// How a bound path may be used.
constexpr uint64_t kReadOnlyMount = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV;
constexpr uint64_t kWritableMount = MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC;
constexpr uint64_t kDeviceMount = MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NOEXEC;
constexpr uint64_t kSocketMount = kReadOnlyMount | MOUNT_ATTR_NOEXEC;

// A new process in new namespaces, as fork makes one: 0 in the child.
pid_t CloneInto(unsigned long namespaces) {
    return static_cast<pid_t>(
        syscall(SYS_clone, namespaces | SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// The kernel's answers to a process that may not make namespaces.
bool IsRefusal(int err) {
    return err == EPERM || err == EACCES || err == EINVAL || err == ENOSPC || err == EUSERS;
}

std::string Parent(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

bool WriteFile(const std::string& path, const std::string& text) {
    const UniqueFd fd(open(path.c_str(), O_WRONLY | O_CLOEXEC));
    return fd && write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// Builds the view in the new process, step by step; the first failure
// stops it, and says whether the kernel refused the namespaces themselves.
class ViewBuilder {
public:
    bool refused = false;
    std::string error;

    // The user namespace maps this process's user and group alone, as they
    // are outside (the one id a process may map for itself; its other
    // groups keep counting for its rights, unnamed). A process writes its
    // own maps only while it is dumpable (the files of one that is not are
    // root's): for that moment it is. A tracer still attached after it
    // fails the view; one that attached and left again, or a memory file
    // of the process opened then, is not seen: a process of the same user
    // may take that moment, and what it plants then runs in the
    // worker later, secrets and all.
    bool MapOwnIds(uid_t uid, gid_t gid) {
        const bool dumpable = prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 1;
        if (!dumpable && prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0) return Fail("dumpable", "");
        const bool mapped =
            Check(WriteFile("/proc/self/setgroups", "deny") &&
                      WriteFile("/proc/self/gid_map",
                                std::to_string(gid) + " " + std::to_string(gid) + " 1") &&
                      WriteFile("/proc/self/uid_map",
                                std::to_string(uid) + " " + std::to_string(uid) + " 1"),
                  "user namespace map", "", true);
        if (!dumpable && prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) return Fail("not dumpable", "");
        if (!dumpable && Traced()) {
            errno = EPERM;
            return Fail("a tracer attached while the ids were mapped", "");
        }
        return mapped;
    }

    // Mounts made from here on stay in this namespace; a tmpfs over kBase.
    bool MountBase() {
        return Check(mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0,
                     "private mounts", "/", true) &&
               Check(mount("tmpfs", kBase, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") == 0,
                     "tmpfs", kBase, true);
    }

    // The mounts the view needs, tried where nothing is made: the base and
    // a /proc of the new PID namespace over it.
    bool Probe() {
        return MountBase() &&
               Check(mount("proc", kBase, "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0,
                     "proc", "/proc", true);
    }

    // The base becomes the root, with the old one below it at kOld and an
    // empty tmpfs for the view's root at kNew.
    bool EnterBase() {
        return MountBase() && MakeFolder(std::string(kBase) + kOld) &&
               MakeFolder(std::string(kBase) + kNew) &&
               Check(syscall(SYS_pivot_root, kBase, (std::string(kBase) + kOld).c_str()) == 0,
                     "pivot_root", kBase) &&
               Check(chdir("/") == 0, "chdir", "/") &&
               Check(mount("tmpfs", kNew, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=1m") == 0,
                     "tmpfs", kNew) &&
               MakeEmptyFile(kEmptyFile) && MakeFolder(kEmptyFolder);
    }

    // The machine's `path`, at the same path in the view.
    bool Bind(const std::string& path, uint64_t attrs) {
        const std::string from = kOld + path;
        struct stat st {};
        if (stat(from.c_str(), &st) != 0) return errno == ENOENT || Fail("stat", path);
        const std::string to = kNew + path;
        if (!MakeMountPoint(to, S_ISDIR(st.st_mode))) return false;
        return Check(mount(from.c_str(), to.c_str(), nullptr, MS_BIND | MS_REC, nullptr) == 0,
                     "bind", path) &&
               Restrict(to, attrs, true);
    }

    // A symbolic link of the machine (/lib -> usr/lib) as it is; a folder
    // bound read-only.
    bool BindSystemFolder(const std::string& path) {
        const std::string from = kOld + path;
        struct stat st {};
        if (lstat(from.c_str(), &st) != 0) return errno == ENOENT || Fail("lstat", path);
        if (!S_ISLNK(st.st_mode)) return Bind(path, kReadOnlyMount);
        char target[4096];
        const ssize_t n = readlink(from.c_str(), target, sizeof target - 1);
        if (n <= 0) return Fail("readlink", path);
        return Check(symlink(std::string(target, static_cast<size_t>(n)).c_str(),
                             (kNew + path).c_str()) == 0,
                     "symlink", path);
    }

    // `path` read-only, with what not every user may read below it
    // (`hidden`, found before the view was begun) laid over by empty files
    // and folders.
    bool BindWorldReadable(const std::string& path, const std::vector<std::string>& hidden) {
        if (!Bind(path, 0)) return false;
        for (const std::string& entry : hidden) {
            const std::string to = kNew + entry;
            struct stat st {};
            if (lstat(to.c_str(), &st) != 0) continue;
            const char* empty = S_ISDIR(st.st_mode) ? kEmptyFolder : kEmptyFile;
            if (!Check(mount(empty, to.c_str(), nullptr, MS_BIND, nullptr) == 0, "hide", entry)) {
                return false;
            }
        }
        return Restrict(kNew + path, kReadOnlyMount, true);
    }

    // A tmpfs of its own at `path` (mode and size in `options`).
    bool Tmpfs(const std::string& path, const char* options, unsigned long flags) {
        const std::string to = kNew + path;
        return MakeFolder(to) &&
               Check(mount("tmpfs", to.c_str(), "tmpfs", flags, options) == 0, "tmpfs", path);
    }

    // The /proc of the new PID namespace: the kernel refuses it where the
    // machine's /proc has parts hidden (in some containers), as it refuses
    // the namespaces.
    bool Proc() {
        const std::string to = std::string(kNew) + "/proc";
        return MakeFolder(to) && Check(mount("proc", to.c_str(), "proc",
                                             MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0,
                                       "proc", "/proc", true);
    }

    // No user namespace may be made inside this one (where this process
    // made it: the limit is then this namespace's own).
    bool NoMoreUserNamespaces() {
        return Check(WriteFile(std::string(kNew) + "/proc/sys/user/max_user_namespaces", "0"),
                     "limit", "/proc/sys/user/max_user_namespaces");
    }

    bool Restrict(const std::string& path, uint64_t attrs, bool recursive) {
        if (attrs == 0) return true;
        mount_attr attr{};
        attr.attr_set = attrs;
        if (syscall(SYS_mount_setattr, AT_FDCWD, path.c_str(), recursive ? AT_RECURSIVE : 0, &attr,
                    sizeof attr) == 0) {
            return true;
        }
        if (errno != ENOSYS) return Fail("mount_setattr", path);
        // Kernels before 5.12: the top mount alone, keeping the flags the
        // kernel locks on it (a bind must keep its source's).
        struct statvfs sv {};
        if (statvfs(path.c_str(), &sv) != 0) return Fail("statvfs", path);
        unsigned long flags = MS_REMOUNT | MS_BIND;
        for (const auto& [have, keep] :
             {std::pair{ST_NOSUID, MS_NOSUID}, std::pair{ST_NODEV, MS_NODEV},
              std::pair{ST_NOEXEC, MS_NOEXEC}, std::pair{ST_NOATIME, MS_NOATIME},
              std::pair{ST_NODIRATIME, MS_NODIRATIME}, std::pair{ST_RELATIME, MS_RELATIME}}) {
            if ((sv.f_flag & have) != 0) flags |= keep;
        }
        if ((attrs & MOUNT_ATTR_RDONLY) != 0) flags |= MS_RDONLY;
        if ((attrs & MOUNT_ATTR_NOSUID) != 0) flags |= MS_NOSUID;
        if ((attrs & MOUNT_ATTR_NODEV) != 0) flags |= MS_NODEV;
        if ((attrs & MOUNT_ATTR_NOEXEC) != 0) flags |= MS_NOEXEC;
        return Check(mount(nullptr, path.c_str(), nullptr, flags, nullptr) == 0, "remount", path);
    }

    // Lets the machine's root go, and makes kNew the root, read-only.
    bool Enter() {
        return Check(umount2(kOld, MNT_DETACH) == 0, "umount", kOld) &&
               Check(chdir(kNew) == 0, "chdir", kNew) &&
               Check(syscall(SYS_pivot_root, ".", ".") == 0, "pivot_root", kNew) &&
               Check(umount2(".", MNT_DETACH) == 0, "umount", kBase) &&
               Check(chdir("/") == 0, "chdir", "/") && Restrict("/", kReadOnlyMount, false);
    }

private:
    static bool Traced() {
        const UniqueFd fd(open("/proc/self/status", O_RDONLY | O_CLOEXEC));
        char text[4096];
        const ssize_t n = fd ? read(fd.get(), text, sizeof text - 1) : -1;
        if (n <= 0) return true;
        text[n] = '\0';
        const char* tracer = std::strstr(text, "TracerPid:");
        return tracer == nullptr || std::strtol(tracer + 10, nullptr, 10) != 0;
    }
    bool Check(bool ok, const char* step, const std::string& path, bool kernelMayRefuse = false) {
        if (ok) return true;
        refused = kernelMayRefuse && IsRefusal(errno);
        return Fail(step, path);
    }
    bool Fail(const char* step, const std::string& path) {
        error = std::string(step) + (path.empty() ? "" : " " + path) + ": " + std::strerror(errno);
        return false;
    }
    bool MakeFolder(const std::string& path) {
        if (mkdir(path.c_str(), 0755) == 0 || errno == EEXIST) return true;
        if (errno != ENOENT) return Fail("mkdir", path);
        return MakeFolder(Parent(path)) && Check(mkdir(path.c_str(), 0755) == 0, "mkdir", path);
    }
    bool MakeEmptyFile(const std::string& path) {
        const UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0));
        return Check(fd.valid(), "create", path);
    }
    // A folder or file to mount on; one already there (below a folder
    // bound before) serves as it is.
    bool MakeMountPoint(const std::string& path, bool folder) {
        struct stat st {};
        if (lstat(path.c_str(), &st) == 0) return true;
        if (folder) return MakeFolder(path);
        return MakeFolder(Parent(path)) && MakeEmptyFile(path);
    }
};

// The paths of `confinement` each once, a path below another of the same
// list left out (its folder brings it), in the order they are bound.
std::vector<std::string> Outermost(std::vector<std::string> paths) {
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> kept;
    for (const std::string& p : paths) {
        if (p.empty() || p[0] != '/') continue;
        if (kept.empty() || !PathWithin(p, kept.back())) kept.push_back(p);
    }
    return kept;
}

bool BuildView(const HelperConfinement& c, bool ownUserNamespace, uid_t uid, gid_t gid,
               ViewBuilder& view) {
    // As the machine has them now (its files are below /oldroot once the
    // view is being made). The file rules hide the same entries of /etc.
    const std::vector<std::string> tokenNodes = TokenDeviceNodes();
    const std::vector<std::string>& hidden = NotWorldReadable(kSystemSettings);
    if (ownUserNamespace && !view.MapOwnIds(uid, gid)) return false;
    if (!view.EnterBase() || !view.Proc()) return false;
    for (const char* system : kSystemFolders) {
        if (!view.BindSystemFolder(system)) return false;
    }
    if (!view.BindWorldReadable(kSystemSettings, hidden)) return false;
    for (const char* info : kDeviceInformation) {
        if (!view.Bind(info, kReadOnlyMount)) return false;
    }
    // Devices: a /dev of its own, read-only but for the nodes bound in it,
    // and a /dev/shm of its own for the named semaphores and shared memory
    // of a vendor's library (POSIX's shm_open and sem_open).
    if (!view.Tmpfs("/dev", "mode=0755,size=64k", MS_NOSUID | MS_NOEXEC)) return false;
    for (const DeviceNode& node : kEveryProcessNodes) {
        if (!view.Bind(node.path, kDeviceMount)) return false;
    }
    for (const std::string& node : tokenNodes) {
        if (!view.Bind(node, kDeviceMount)) return false;
    }
    if (!view.Tmpfs("/dev/shm", "mode=1777,size=1m", MS_NOSUID | MS_NODEV | MS_NOEXEC) ||
        !view.Restrict(std::string(kNew) + "/dev", MOUNT_ATTR_RDONLY, false)) {
        return false;
    }
    for (const std::string& path : Outermost(c.readable)) {
        if (!view.Bind(path, kReadOnlyMount)) return false;
    }
    for (const std::string& path : Outermost(c.writable)) {
        if (!view.Bind(path, kWritableMount)) return false;
    }
    if (!c.unixSocket.empty() && !view.Bind(c.unixSocket, kSocketMount)) return false;
    if (ownUserNamespace && !view.NoMoreUserNamespaces()) return false;
    return view.Enter();
}

// A process in the namespaces of the view (without a user namespace of its
// own where root may not make one but holds the right to make the others),
// or -1 with errno.
pid_t CloneForView(bool* ownUserNamespace) {
    *ownUserNamespace = true;
    pid_t pid = CloneInto(kNamespaces);
    if (pid < 0 && IsRefusal(errno) && geteuid() == 0) {
        *ownUserNamespace = false;
        pid = CloneInto(kNamespaces & ~static_cast<unsigned long>(CLONE_NEWUSER));
    }
    return pid;
}

int ExitCodeOf(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

bool PrivateViewAvailable(std::string* why) {
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    UniqueFd readEnd(report[0]), writeEnd(report[1]);
    bool ownUserNamespace = false;
    const pid_t child = CloneForView(&ownUserNamespace);
    if (child < 0) {
        *why = std::string("namespaces: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) {
        // The steps the kernel may refuse, but the ids (this process is a
        // copy of the caller, which may hold secrets: it never becomes
        // dumpable, and without ids of its own it makes no file).
        ViewBuilder view;
        if (!view.Probe()) {
            (void)!write(writeEnd.get(), view.error.data(), view.error.size());
            _exit(1);
        }
        _exit(0);
    }
    writeEnd.reset();
    char text[512];
    ssize_t n;
    while ((n = read(readEnd.get(), text, sizeof text)) < 0 && errno == EINTR) {
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    *why = n > 0 ? std::string(text, static_cast<size_t>(n)) : "the namespaces' first step failed";
    return false;
}

PrivateViewResult EnterPrivateView(const HelperConfinement& confinement, std::string* why) {
    if (!PrepareHelperFolders(confinement, why)) return PrivateViewResult::Failed;
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        *why = std::string("pipe: ") + std::strerror(errno);
        return PrivateViewResult::Failed;
    }
    UniqueFd readEnd(report[0]), writeEnd(report[1]);
    UniqueFd self(static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0)));
    if (!self) {
        *why = std::string("pidfd_open: ") + std::strerror(errno);
        return PrivateViewResult::Failed;
    }
    // What is buffered is written once, not by both processes.
    std::fflush(nullptr);
    bool ownUserNamespace = false;
    const pid_t child = CloneForView(&ownUserNamespace);
    if (child < 0) {
        if (IsRefusal(errno)) return PrivateViewResult::Unavailable;
        *why = std::string("namespaces: ") + std::strerror(errno);
        return PrivateViewResult::Failed;
    }
    if (child == 0) {
        // It ends with the process that made it. Its parent is outside its
        // PID namespace (getppid says 0): the parent's pidfd tells whether
        // it ended before the death signal was set.
        pollfd ended{self.get(), POLLIN, 0};
        if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || poll(&ended, 1, 0) != 0) _exit(1);
        readEnd.reset();
        self.reset();
        ViewBuilder view;
        const bool built = BuildView(confinement, ownUserNamespace, uid, gid, view);
        // "E": entered; "R" and the step: the kernel refused the
        // namespaces; "F" and the step: another failure.
        const std::string text = built ? "E" : (view.refused ? "R" : "F") + view.error;
        const bool told =
            write(writeEnd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (!built || !told) _exit(1);
        return PrivateViewResult::Entered;
    }
    writeEnd.reset();
    std::string text;
    char buf[512];
    for (ssize_t n; (n = read(readEnd.get(), buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    if (text != "E") {
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        if (!text.empty() && text[0] == 'R') return PrivateViewResult::Unavailable;
        *why =
            "private view: " + (text.empty() ? std::string("its process ended") : text.substr(1));
        return PrivateViewResult::Failed;
    }
    // The new process goes on; this one holds nothing of it.
    (void)syscall(SYS_close_range, 3u, ~0u, 0u);
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    _exit(ExitCodeOf(status));
}

}  // namespace zr::platform
