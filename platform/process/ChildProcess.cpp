/*
 * Starts a child with posix_spawn, from file actions and attributes built out of SpawnOptions, and
 * keeps its pid, a pidfd and, when asked, the parent's end of a socket pair. WaitExit polls the
 * pidfd and reaps through waitid on it, Signal sends through the pidfd, and Kill does both. The
 * destructor and move assignment kill a child still running before letting go of it. Free
 * functions read /proc for the executable path and the descriptors held.
 */
#include "platform/process/ChildProcess.h"

#include "platform/journal/ChangeJournal.h"
#include "platform/process/MessageChannel.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

extern char** environ;

namespace zr::platform {

namespace {

class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&fa_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&fa_); }
    posix_spawn_file_actions_t* get() { return &fa_; }

private:
    posix_spawn_file_actions_t fa_;
};

}  // namespace

ChildProcess::~ChildProcess() {
    if (pid_ > 0) Kill();
    Reset();
}

ChildProcess::ChildProcess(ChildProcess&& other) noexcept {
    *this = std::move(other);
}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
    if (this != &other) {
        if (pid_ > 0) Kill();
        Reset();
        pid_ = std::exchange(other.pid_, -1);
        pidfd_ = std::move(other.pidfd_);
        channel_ = std::move(other.channel_);
    }
    return *this;
}

void ChildProcess::Reset() {
    pidfd_.reset();
    channel_.reset();
    pid_ = -1;
}

void ChildProcess::CloseChannel() {
    channel_.reset();
}

bool ChildProcess::Start(const std::vector<std::string>& argv, const SpawnOptions& options,
                         std::string* error) {
    // Refuses an object that already runs a child, an empty argv, and onlyItsDescriptors together
    // with execFd, which would have to outlive the closing of higher descriptors; nothing is
    // created before this check.
    if (pid_ > 0 || argv.empty() || (options.onlyItsDescriptors && options.execFd >= 0)) {
        *error = "bad start request";
        return false;
    }
    UniqueFd parentEnd, childEnd;
    if (options.withChannel) {
        int pair[2] = {-1, -1};
        // Both ends are close-on-exec, so neither reaches the child except through the dup2 onto
        // kChildChannelFd below.
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
            *error = std::string("socketpair: ") + std::strerror(errno);
            return false;
        }
        parentEnd.reset(pair[0]);
        childEnd.reset(pair[1]);
    }
    SpawnActions fa;
    if (options.withChannel) {
        // dup2 clears close-on-exec on the copy; the originals stay closed in the child.
        posix_spawn_file_actions_adddup2(fa.get(), childEnd.get(), kChildChannelFd);
    }
    if (!options.workingDir.empty()) {
        posix_spawn_file_actions_addchdir_np(fa.get(), options.workingDir.c_str());
    }
    // A detached child's standard input is /dev/null; for output and error below, a given
    // descriptor or path still takes precedence over /dev/null.
    if (options.detached) {
        posix_spawn_file_actions_addopen(fa.get(), 0, "/dev/null", O_RDONLY, 0);
    }
    if (options.stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(fa.get(), options.stdoutFd, 1);
    } else if (!options.stdoutPath.empty()) {
        posix_spawn_file_actions_addopen(fa.get(), 1, options.stdoutPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else if (options.detached) {
        posix_spawn_file_actions_addopen(fa.get(), 1, "/dev/null", O_WRONLY, 0);
    }
    if (options.stderrFd >= 0) {
        posix_spawn_file_actions_adddup2(fa.get(), options.stderrFd, 2);
    } else if (!options.stderrPath.empty()) {
        posix_spawn_file_actions_addopen(fa.get(), 2, options.stderrPath.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else if (options.detached) {
        posix_spawn_file_actions_addopen(fa.get(), 2, "/dev/null", O_WRONLY, 0);
    }
    // Last, once the descriptors it keeps are in place.
    if (options.onlyItsDescriptors) {
        // File actions run in the order they were added, so this closing comes after every dup2
        // and open; it keeps 0 to 2 and, with a channel, descriptor 3.
        posix_spawn_file_actions_addclosefrom_np(fa.get(),
                                                 options.withChannel ? kChildChannelFd + 1 : 3);
    }
    // The child starts with default signal handling and an empty mask,
    // whatever the parent (or its own starter) ignores or blocks.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t reset, none;
    sigfillset(&reset);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &reset);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr,
                             static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                (options.detached ? POSIX_SPAWN_SETSID : 0)));

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A program the run waits for writes into the run's journal; one that
    // outlives the run (or has only its own environment) never does.
    const std::string journal =
        options.detached || options.ownEnvironmentOnly ? std::string() : JournalChildVariable();
    const size_t journalPrefix = std::strlen(kJournalVariable) + 1;
    // An extra entry takes the place of the caller's of the same name.
    const auto replaced = [&options](const char* entry) {
        for (const std::string& e : options.extraEnv) {
            // find gives npos for an entry without '=', and npos + 1 wraps to 0, so such an entry
            // replaces nothing; for "PATH=/bin" name is 5, and the first five characters "PATH="
            // are compared with the caller's entry.
            const size_t name = e.find('=') + 1;
            if (name != 0 && std::strncmp(entry, e.c_str(), name) == 0) return true;
        }
        return false;
    };
    std::vector<char*> env;
    for (char** e = environ; !options.ownEnvironmentOnly && *e != nullptr; ++e) {
        const bool isJournal = std::strncmp(*e, kJournalVariable, journalPrefix - 1) == 0 &&
                               (*e)[journalPrefix - 1] == '=';
        if (replaced(*e)) continue;
        // The caller's journal entry is kept only for a child that is not detached and gets no
        // fresh journal entry; a detached child gets none, and otherwise the fresh entry pushed
        // next stands in its place.
        if (!isJournal || (!options.detached && journal.empty())) env.push_back(*e);
    }
    if (!journal.empty()) env.push_back(const_cast<char*>(journal.c_str()));
    for (const auto& e : options.extraEnv) env.push_back(const_cast<char*>(e.c_str()));
    env.push_back(nullptr);

    std::string program = argv[0];
    if (options.execFd >= 0) {
        // dup2 onto itself clears close-on-exec in the child only.
        posix_spawn_file_actions_adddup2(fa.get(), options.execFd, options.execFd);
        // The path is resolved inside the child, where the dup2 keeps the descriptor open, so the
        // program run is the opened file whatever its path now names; argv[0] still reaches the
        // child unchanged.
        program = "/proc/self/fd/" + std::to_string(options.execFd);
    }
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), fa.get(), &attr, args.data(), env.data());
    posix_spawnattr_destroy(&attr);
    // The parent drops the child's end whether the spawn succeeded or failed, so once the child
    // closes its copy, the parent's channel reads end of file.
    childEnd.reset();
    if (rc != 0) {
        *error = "cannot start " + argv[0] + ": " + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    channel_ = std::move(parentEnd);
    // Opened after the spawn, yet still tied to this child: an unreaped child's pid cannot be
    // reused until this parent reaps it.
    pidfd_.reset(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd_) {
        *error = std::string("pidfd_open: ") + std::strerror(errno);
        Kill();
        return false;
    }
    return true;
}

bool ChildProcess::WaitExit(int timeoutMs, int* exitCode) {
    if (pid_ <= 0) return false;
    pollfd p{pidfd_.get(), POLLIN, 0};
    for (;;) {
        const int r = poll(&p, 1, timeoutMs);
        // EINTR restarts the poll with the full timeout; a timeout or any other error returns
        // false with the child unreaped and the object unchanged.
        if (r > 0) break;
        if (r == 0) return false;
        if (errno != EINTR) return false;
    }
    siginfo_t info{};
    while (waitid(P_PIDFD, static_cast<id_t>(pidfd_.get()), &info, WEXITED) != 0) {
        if (errno != EINTR) return false;
    }
    // For a child ended by a signal, si_status holds the signal number, so SIGKILL (9) gives 137.
    if (exitCode != nullptr) {
        *exitCode = info.si_code == CLD_EXITED ? info.si_status : 128 + info.si_status;
    }
    pidfd_.reset();
    pid_ = -1;
    return true;
}

void ChildProcess::Signal(int signo) {
    if (pidfd_) syscall(SYS_pidfd_send_signal, pidfd_.get(), signo, nullptr, 0);
}

void ChildProcess::Kill() {
    if (pid_ <= 0) return;
    Signal(SIGKILL);
    WaitExit(-1);
}

std::string CurrentExecutablePath() {
    char buf[PATH_MAX];
    // readlink adds no terminating null and gets one byte less than the buffer; the returned
    // length alone bounds the string.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::string();
    return std::string(buf, static_cast<size_t>(n));
}

void EndWithParent() {
    (void)prctl(PR_SET_PDEATHSIG, SIGKILL);  // fails only for an invalid signal
}

std::vector<int> DescriptorsAbove(int highest) {
    std::vector<int> held;
    DIR* dir = opendir("/proc/self/fd");
    if (dir == nullptr) return held;
    while (const dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        // Skips "." and "..", where strtol parses nothing, and the descriptor that opendir itself
        // holds for the listing.
        if (end == e->d_name || *end != '\0' || fd <= highest || fd == dirfd(dir)) continue;
        held.push_back(static_cast<int>(fd));
    }
    closedir(dir);
    std::sort(held.begin(), held.end());
    return held;
}

}  // namespace zr::platform
