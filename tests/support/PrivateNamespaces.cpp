#include "tests/support/PrivateNamespaces.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <net/if.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

extern char** environ;

namespace zr::test {
namespace {

bool WriteProcFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    close(fd);
    return ok;
}

std::string Errno(const char* what) {
    return std::string(what) + ": " + std::strerror(errno);
}

struct IdRange {
    unsigned long inside = 0, outside = 0, count = 0;
};

// The lines of /proc/<pid>/uid_map or gid_map ("inside outside count").
std::vector<IdRange> ReadIdMap(const std::string& path) {
    std::vector<IdRange> ranges;
    std::ifstream in(path);
    for (IdRange r; in >> r.inside >> r.outside >> r.count;) ranges.push_back(r);
    return ranges;
}

bool RunTool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The first subordinate range of the user in /etc/subuid or /etc/subgid
// (both list users: "name:start:count" or "uid:start:count").
bool SubordinateRange(const char* file, uid_t uid, IdRange* range) {
    std::string name;
    if (const passwd* pw = getpwuid(uid)) name = pw->pw_name;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string who, start, count;
        if (!std::getline(fields, who, ':') || !std::getline(fields, start, ':') ||
            !std::getline(fields, count)) {
            continue;
        }
        if (who != name && who != std::to_string(uid)) continue;
        char* end = nullptr;
        range->inside = range->outside = std::strtoul(start.c_str(), &end, 10);
        if (*end != '\0') return false;
        range->count = std::strtoul(count.c_str(), &end, 10);
        return *end == '\0' && range->count > 0;
    }
    return false;
}

// Maps the ids of `pid`'s new user namespace from outside it, where only a
// writer with the right to set ids may map more than its own id. Run as
// root: every id this namespace has, as it is. Otherwise the own id and
// the subordinate ids, through newuidmap and newgidmap.
bool MapFromOutside(pid_t pid, uid_t uid, gid_t gid) {
    const std::string proc = "/proc/" + std::to_string(pid);
    if (geteuid() == 0) {
        for (const char* which : {"uid_map", "gid_map"}) {
            std::string map;
            for (const IdRange& r : ReadIdMap(std::string("/proc/self/") + which)) {
                map += std::to_string(r.inside) + " " + std::to_string(r.inside) + " " +
                       std::to_string(r.count) + "\n";
            }
            if (map.empty() || !WriteProcFile(proc + "/" + which, map)) return false;
        }
        return true;
    }
    IdRange users, groups;
    if (!SubordinateRange("/etc/subuid", uid, &users) ||
        !SubordinateRange("/etc/subgid", uid, &groups)) {
        return false;
    }
    const auto args = [&](const char* tool, unsigned long own, const IdRange& r) {
        return std::vector<std::string>{
            tool, std::to_string(pid),      std::to_string(own),       std::to_string(own),
            "1",  std::to_string(r.inside), std::to_string(r.outside), std::to_string(r.count)};
    };
    return RunTool(args("newgidmap", gid, groups)) && RunTool(args("newuidmap", uid, users));
}

// A test that is not root in its namespace loses its rights there when it
// starts a program (zr_private_network starts the test); the rights to
// switch user and group stay, as ambient capabilities, so that it can run a
// step as one of the other users mapped.
bool KeepSwitchingUsersAcrossExec() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    for (const int cap : {CAP_SETUID, CAP_SETGID}) data[0].inheritable |= 1u << cap;
    if (syscall(SYS_capset, &header, data) != 0) return false;
    for (const int cap : {CAP_SETUID, CAP_SETGID}) {
        if (prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, cap, 0, 0) != 0) return false;
    }
    return true;
}

}  // namespace

bool EnterPrivateNamespaces(std::string* why) {
    const uid_t uid = getuid();
    const gid_t gid = getgid();
    const pid_t self = getpid();
    // The helper that maps the ids waits outside until the namespace exists.
    int go[2];
    if (pipe2(go, O_CLOEXEC) != 0) {
        *why = Errno("pipe");
        return false;
    }
    const pid_t helper = fork();
    if (helper < 0) {
        *why = Errno("fork");
        return false;
    }
    if (helper == 0) {
        close(go[1]);
        char c;
        const bool entered = read(go[0], &c, 1) == 1;
        _exit(entered && MapFromOutside(self, uid, gid) ? 0 : 1);
    }
    close(go[0]);
    const bool entered = unshare(CLONE_NEWUSER | CLONE_NEWNET | CLONE_NEWNS) == 0;
    const int unshareErrno = errno;
    if (entered) {
        const ssize_t sent = write(go[1], "x", 1);
        (void)sent;
    }
    close(go[1]);
    int status = 0;
    while (waitpid(helper, &status, 0) < 0 && errno == EINTR) {
    }
    if (!entered) {
        errno = unshareErrno;
        *why = Errno("unshare");
        return false;
    }
    // Where the helper could not map them: the same user inside as outside
    // (the one id a process may map for itself), so that files keep their
    // owners.
    if (ReadIdMap("/proc/self/gid_map").empty() &&
        (!WriteProcFile("/proc/self/setgroups", "deny") ||
         !WriteProcFile("/proc/self/gid_map",
                        std::to_string(gid) + " " + std::to_string(gid) + " 1"))) {
        *why = Errno("user namespace maps");
        return false;
    }
    if (ReadIdMap("/proc/self/uid_map").empty() &&
        !WriteProcFile("/proc/self/uid_map",
                       std::to_string(uid) + " " + std::to_string(uid) + " 1")) {
        *why = Errno("user namespace maps");
        return false;
    }
    if (uid != 0 && ReadIdMap("/proc/self/uid_map").size() > 1 && !KeepSwitchingUsersAcrossExec()) {
        *why = Errno("ambient capabilities");
        return false;
    }
    // Mounts made here stay here.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        *why = Errno("private mounts");
        return false;
    }
    // The named kernel objects of the test and of the programs it starts
    // are its own, and go with them: one that a killed program leaves (a
    // 160 MiB log ring among them) would otherwise stay in memory until
    // the machine restarts, its name never opened again.
    if (mount("none", "/dev/shm", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0) {
        *why = Errno("a /dev/shm of our own");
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

namespace {

// A file of /proc (this file is linked without the test support's readers).
std::string ReadSmallFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::map<pid_t, pid_t> ProcessParents() {
    std::map<pid_t, pid_t> parents;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return parents;
    while (const dirent* e = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (*end != '\0' || pid <= 0) continue;
        // pid (command) state ppid ...: the command may hold blanks, not ')'.
        const std::string stat = ReadSmallFile("/proc/" + std::string(e->d_name) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        long parent = 0;
        rest >> state >> parent;
        if (state != "Z") parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(parent);
    }
    closedir(proc);
    return parents;
}

std::vector<std::string> EndOrphans() {
    std::vector<std::string> ended;
    if (std::getenv(kPidNamespaceVariable) == nullptr || getppid() != 1) return ended;
    const pid_t self = getpid();
    for (const auto& [pid, parent] : ProcessParents()) {
        if (parent != 1 || pid == self) continue;
        // By a pidfd: the signal reaches this process, whatever takes its id.
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) continue;
        std::string command = ReadSmallFile("/proc/" + std::to_string(pid) + "/cmdline");
        for (char& c : command) c = c == '\0' ? ' ' : c;
        syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
        pollfd p{fd, POLLIN, 0};
        poll(&p, 1, 10000);
        close(fd);
        ended.push_back(std::to_string(pid) + " " + command);
    }
    return ended;
}

bool HideFolder(const std::string& path, std::string* why, const char* mode) {
    const std::string options = std::string("size=64k,mode=") + mode;
    if (mount("none", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        *why = Errno(("hiding " + path).c_str());
        return false;
    }
    return true;
}

namespace {

// An id of the map other than `own`: `preferred` where mapped, else the
// first other one.
bool OtherId(const std::string& path, unsigned long own, unsigned long preferred,
             unsigned long* id) {
    bool found = false;
    for (const IdRange& r : ReadIdMap(path)) {
        if (preferred != own && preferred >= r.inside && preferred - r.inside < r.count) {
            *id = preferred;
            return true;
        }
        if (!found && (r.inside != own || r.count > 1)) {
            *id = r.inside != own ? r.inside : r.inside + 1;
            found = true;
        }
    }
    return found;
}

// Whether this process may take on other user and group ids: the two
// capabilities in its effective set (root's, or those a namespace of its
// own gives).
bool MaySwitchUsers() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        const unsigned long long caps = std::strtoull(line.c_str() + 7, nullptr, 16);
        const unsigned long long needed = (1ull << CAP_SETUID) | (1ull << CAP_SETGID);
        return (caps & needed) == needed;
    }
    return false;
}

// The user's name, or the number where it has none.
std::string UserName(uid_t uid) {
    const passwd* pw = getpwuid(uid);
    return pw != nullptr ? pw->pw_name : std::to_string(uid);
}

// Whether a program is found on PATH (as posix_spawnp finds it).
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Why this namespace maps no second user, in what the user lacks, and how
// to give the tests one.
std::string NoSecondUser() {
    const uid_t uid = getuid();
    if (uid == 0) {
        return "no second user to act as: the user namespace the tests run in maps one user "
               "id only (as `unshare -r` and rootless containers without subordinate ids do); "
               "give it the subordinate ids of the user who makes it (`unshare --map-root-user "
               "--map-auto`, once /etc/subuid and /etc/subgid give that user a range)";
    }
    const std::string name = UserName(uid);
    IdRange range;
    const bool users = SubordinateRange("/etc/subuid", uid, &range);
    const bool groups = SubordinateRange("/etc/subgid", uid, &range);
    if (!users || !groups) {
        const std::string files = !users && !groups ? "/etc/subuid and /etc/subgid"
                                  : !users          ? "/etc/subuid"
                                                    : "/etc/subgid";
        return "no second user to act as: no subordinate ids in " + files + " for " + name +
               ": add a range with usermod --add-subuids 100000-165535 --add-subgids "
               "100000-165535 " +
               name;
    }
    if (!OnPath("newuidmap") || !OnPath("newgidmap")) {
        return "no second user to act as: " + name +
               " has subordinate ids, but newuidmap and newgidmap, which map them, are "
               "missing: install package uidmap";
    }
    const std::string refused = "no second user to act as: newuidmap or newgidmap did not map ";
    return refused + "the subordinate ids of " + name + " into the tests' user namespace";
}

}  // namespace

bool FindOtherUser(OtherUser* user, std::string* why) {
    constexpr unsigned long kNobody = 65534;
    unsigned long uid = 0, gid = 0;
    if (!OtherId("/proc/self/uid_map", getuid(), kNobody, &uid) ||
        !OtherId("/proc/self/gid_map", getgid(), kNobody, &gid)) {
        *why = NoSecondUser();
        return false;
    }
    if (!MaySwitchUsers()) {
        *why = "needs root to act as another user: the test runs as user " + UserName(getuid()) +
               " outside a user namespace of its own, where only root takes another user's id";
        return false;
    }
    user->uid = static_cast<uid_t>(uid);
    user->gid = static_cast<gid_t>(gid);
    return true;
}

CommandResult RunAsUser(const OtherUser& user, const std::function<std::string()>& step) {
    CommandResult result;
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        result.err = Errno("pipe");
        return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        close(err[0]);
        const auto say = [](int fd, const std::string& text) {
            for (size_t done = 0; done < text.size();) {
                const ssize_t n = write(fd, text.data() + done, text.size() - done);
                if (n <= 0) return;
                done += static_cast<size_t>(n);
            }
        };
        uid_t r = 0, e = 0, s = 0;
        if (setgroups(0, nullptr) != 0 || setresgid(user.gid, user.gid, user.gid) != 0 ||
            setresuid(user.uid, user.uid, user.uid) != 0 || getresuid(&r, &e, &s) != 0 ||
            r != user.uid || e != user.uid || s != user.uid) {
            say(err[1], Errno(("becoming user " + std::to_string(user.uid)).c_str()));
            _exit(2);
        }
        say(out[1], step());
        _exit(0);
    }
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        result.err = Errno("fork");
        return result;
    }
    for (const auto& [fd, sink] :
         {std::pair{out[0], &result.out}, std::pair{err[0], &result.err}}) {
        char buf[4096];
        for (ssize_t n; (n = read(fd, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            sink->append(buf, static_cast<size_t>(n));
        }
        close(fd);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool OutOfReachCommand(std::vector<std::string>* words, std::string* why) {
    *words = {"unshare", "--pid", "--fork", "--mount-proc"};
    if (geteuid() != 0) words->insert(words->begin() + 1, "--map-current-user");
    std::vector<std::string> probe = *words;
    probe.push_back("true");
    const CommandResult r = Run(probe);
    if (r.exitCode != 0) {
        *why = "no PID namespace of its own for a program: " + r.err;
        return false;
    }
    return true;
}

bool CopyForOtherUser(const std::vector<std::string>& files, const std::string& folder,
                      std::string* why) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(folder, fs::perms(0755), ec);
    if (ec) {
        *why = "opening " + folder + " to other users: " + ec.message();
        return false;
    }
    for (fs::path p = fs::absolute(folder);; p = p.parent_path()) {
        struct stat st {};
        if (stat(p.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) {
            char mode[8];
            std::snprintf(mode, sizeof mode, "%04o", st.st_mode & 07777);
            *why = "another user cannot reach " + folder + ": " + p.string() + " (mode " + mode +
                   ") is closed to other users; set TMPDIR to a folder every user can enter, "
                   "such as /tmp";
            return false;
        }
        if (p == p.parent_path()) break;
    }
    for (const std::string& file : files) {
        const fs::path to = fs::path(folder) / fs::path(file).filename();
        fs::copy_file(file, to, fs::copy_options::overwrite_existing, ec);
        if (!ec) fs::permissions(to, fs::status(file).permissions(), ec);
        if (ec) {
            *why = "copying " + file + " for another user: " + ec.message();
            return false;
        }
    }
    return true;
}

}  // namespace zr::test
