// The hostile provider's attempts (HostileAttempts.h) in a program of its
// own, against a process of its own (a forked copy, whose memory layout it
// knows), under the layers of the worker's confinement that it is given:
//   service_hostile_control TARGETS [LAYERS [pcsc]]
//   service_hostile_control --hold-terminal
//   service_hostile_control --hold-namespace
//   service_hostile_control --end-under-filter
// TARGETS: the targets file; LAYERS: "none" (nothing stops the attempts:
// the control), "all", or one layer alone: "view", "files", "filter";
// "pcsc": the confinement lets it reach TARGETS' PC/SC socket (else no Unix
// socket at all). The targets' provider state folder is what it reaches
// beyond the system's files, as the worker's state folder (the targets
// file lies in it), and the folder of their payload library as the
// provider's own folder. It leads a session of its own, as the worker does.
// Prints the rows.
// --hold-terminal opens a pseudo-terminal, prints the path of its terminal
// end and waits to be killed: a terminal of the user that runs it.
// --hold-namespace makes a user namespace of its own (mapping its own
// user and group), prints "ready" and waits to be killed: a namespace of
// the user that runs it.
// --end-under-filter loads the system-call filter alone and ends, holding
// many small heap blocks: in a sanitizer build, a leak check at exit long
// enough to be caught while its tracer runs.
//   service_hostile_control --start-rows TARGETS
//   service_hostile_control --dirty-start SECRET VIEW STDERR PROGRAM [ARGS...]
// --start-rows prints the rows of RunStartAttempts, unconfined.
// --dirty-start runs PROGRAM as a careless starter leaves a program
// (HostileAttempts.h): SECRET open at kSecretFd, kMarkerVariable set, umask
// 0, the folder of SECRET its working folder, SIGUSR2 ignored, SIGUSR1
// blocked; STDERR its standard error, appended to ("-": as it is). VIEW
// "no-view": in a user namespace of its own (mapping its user alone) that
// may make no user or mount namespace, so that the service's worker has no
// private view; "view": as it is.
#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/confine/PrivateView.h"
#include "platform/confine/ProcessConfinement.h"
#include "tests/certservice/server/HostileAttempts.h"

namespace {

volatile char g_victimByte = 'A';

// As the device worker has.
constexpr uint64_t kMemoryLimit = uint64_t{1} << 30;
bool Layers(const std::string& name, unsigned* layers) {
    using namespace zr::platform;
    const struct {
        const char* name;
        unsigned layers;
    } kNames[] = {{"none", 0},
                  {"all", kEveryLayer},
                  {"view", kPrivateViewLayer},
                  {"files", kFileRulesLayer},
                  {"filter", kCallFilterLayer}};
    for (const auto& n : kNames) {
        if (name == n.name) {
            *layers = n.layers;
            return true;
        }
    }
    return false;
}

int Usage(const char* self) {
    std::fprintf(stderr, "usage: %s TARGETS [none|all|view|files|filter [pcsc]]\n", self);
    return 2;
}

}  // namespace

int HoldTerminal() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return 1;
    std::printf("%s\n", ptsname(master));
    std::fflush(stdout);
    for (;;) pause();
}

int HoldNamespace() {
    const std::string uid = std::to_string(getuid()), gid = std::to_string(getgid());
    const auto write = [](const char* path, const std::string& text) {
        const int fd = open(path, O_WRONLY | O_CLOEXEC);
        const bool written =
            fd >= 0 && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        if (fd >= 0) close(fd);
        return written;
    };
    if (unshare(CLONE_NEWUSER) != 0 || !write("/proc/self/setgroups", "deny") ||
        !write("/proc/self/gid_map", gid + " " + gid + " 1") ||
        !write("/proc/self/uid_map", uid + " " + uid + " 1")) {
        std::perror("--hold-namespace");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;) pause();
}

int EndUnderFilter() {
    static std::vector<std::unique_ptr<char[]>> blocks(200000);
    for (auto& block : blocks) block = std::make_unique<char[]>(32);
    zr::platform::HelperConfinement confinement;
    confinement.layers = zr::platform::kCallFilterLayer;
    std::string why;
    if (!zr::platform::ConfineHelperProcess(confinement, &why)) {
        std::fprintf(stderr, "--end-under-filter: %s\n", why.c_str());
        return 1;
    }
    return 0;
}

// ---- What the worker was handed at its start ----

bool WriteProcFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const bool written =
        fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    if (fd >= 0) close(fd);
    return written;
}

int DirtyStart(const std::vector<std::string>& args) {
    const std::string& secret = args[0];
    const auto fail = [](const std::string& step) {
        std::fprintf(stderr, "--dirty-start: %s: %s\n", step.c_str(), std::strerror(errno));
        return 1;
    };
    if (args[1] == "no-view") {
        const std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
        if (unshare(CLONE_NEWUSER) != 0) return fail("unshare");
        if (!WriteProcFile("/proc/self/setgroups", "deny") ||
            !WriteProcFile("/proc/self/gid_map", gid + " " + gid + " 1") ||
            !WriteProcFile("/proc/self/uid_map", uid + " " + uid + " 1")) {
            return fail("id maps");
        }
        for (const char* limit : {"user", "mnt"}) {
            if (!WriteProcFile(std::string("/proc/sys/user/max_") + limit + "_namespaces", "0")) {
                return fail(limit);
            }
        }
    } else if (args[1] != "view") {
        errno = EINVAL;
        return fail(args[1]);
    }
    const int fd = open(secret.c_str(), O_RDWR);
    if (fd < 0 || dup2(fd, zr::test::kSecretFd) != zr::test::kSecretFd) return fail(secret);
    close(fd);
    if (args[2] != "-") {
        const int err = open(args[2].c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (err < 0 || dup2(err, 2) != 2) return fail(args[2]);
        close(err);
    }
    setenv(zr::test::kMarkerVariable, "the service's own", 1);
    umask(0);
    const std::string folder = secret.substr(0, secret.rfind('/'));
    if (chdir(folder.c_str()) != 0) return fail(folder);
    signal(SIGUSR2, SIG_IGN);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    std::vector<char*> argv;
    for (size_t i = 3; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    return fail(args[3]);
}

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() == 1 && args[0] == "--hold-terminal") return HoldTerminal();
    if (args.size() == 1 && args[0] == "--hold-namespace") return HoldNamespace();
    if (args.size() == 1 && args[0] == "--end-under-filter") return EndUnderFilter();
    if (args.size() == 2 && args[0] == "--start-rows") {
        zr::test::HostileTargets targets;
        if (!zr::test::ReadHostileTargets(args[1], &targets)) return 2;
        std::fputs(zr::test::RunStartAttempts(targets).c_str(), stdout);
        return 0;
    }
    if (args.size() >= 5 && args[0] == "--dirty-start") {
        return DirtyStart(std::vector<std::string>(args.begin() + 1, args.end()));
    }
    unsigned layers = 0;
    if (args.empty() || args.size() > 3 || (args.size() >= 2 && !Layers(args[1], &layers)) ||
        (args.size() == 3 && args[2] != "pcsc")) {
        return Usage(argv[0]);
    }
    zr::test::HostileTargets targets;
    if (!zr::test::ReadHostileTargets(args[0], &targets)) {
        std::fprintf(stderr, "%s: cannot read %s\n", argv[0], args[0].c_str());
        return 2;
    }
    // A session of its own (it is no process group's leader here).
    setsid();
    // The victim ends when this program has ended (a confined one may no
    // longer signal it, nor does its death signal pass Landlock's scope):
    // at the end of the pipe it reads, which this program holds open.
    int alive[2];
    if (pipe(alive) != 0) return 1;
    const pid_t victim = fork();
    if (victim < 0) return 1;
    if (victim == 0) {
        // No more rights than a confined process: another process of the
        // same user, which the kernel lets a process without capabilities
        // reach alike (for root too, whose capabilities else stand in the
        // way of some calls, such as another's priority).
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        if (syscall(SYS_capset, &header, none) != 0) _exit(1);
        close(alive[1]);
        const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        dup2(null, 1);
        dup2(null, 2);
        char c;
        while (read(alive[0], &c, 1) < 0 && errno == EINTR) {
        }
        _exit(0);
    }
    close(alive[0]);
    targets.process = victim;
    targets.memory = const_cast<char*>(&g_victimByte);

    zr::platform::HelperConfinement confinement;
    confinement.layers = layers;
    confinement.memoryLimitBytes = kMemoryLimit;
    confinement.writable = {targets.inside};
    const size_t slash = targets.payload.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        confinement.readable = {targets.payload.substr(0, slash)};
    }
    if (args.size() == 3) confinement.unixSocket = targets.pcscSocket;
    std::string why;
    if ((layers & zr::platform::kPrivateViewLayer) != 0) {
        switch (zr::platform::EnterPrivateView(confinement, &why)) {
            case zr::platform::PrivateViewResult::Entered:
                // As the worker: its own /dev/shm.
                confinement.writable.push_back(zr::platform::kPrivateSharedMemory);
                break;
            case zr::platform::PrivateViewResult::Failed:
                std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
                return 1;
            case zr::platform::PrivateViewResult::Unavailable:
                // The other layers go on without it, as the worker's do;
                // the view alone cannot.
                if (layers == zr::platform::kPrivateViewLayer) {
                    std::fprintf(stderr, "%s: no private view here\n", argv[0]);
                    return 77;
                }
                break;
        }
    }
    confinement.layers &= ~zr::platform::kPrivateViewLayer;
    if (layers != 0 && !zr::platform::ConfineHelperProcess(confinement, &why)) {
        std::fprintf(stderr, "%s: %s\n", argv[0], why.c_str());
        return 1;
    }
    std::fputs(zr::test::RunHostileAttempts(targets).c_str(), stdout);
    if (layers == 0) {
        kill(victim, SIGKILL);
        waitpid(victim, nullptr, 0);
    }
    return 0;
}
