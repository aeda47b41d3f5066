// Runs a test program in network and mount namespaces of its own
// (PrivateNamespaces.h), so that the services it starts on port 12000 run
// side by side with other tests' and with anything else on the machine.
// So do the display servers it starts: a server's socket in a network of
// its own is found there, but it also takes a file in /tmp/.X11-unix
// (whose name the server of another network may take too, and remove when
// it ends), so the test gets an empty /tmp/.X11-unix of its own.
// And a PID namespace of its own, with a /proc of its own: its first
// process waits for the test and ends with it, and the kernel then ends
// every process the test left behind, however the test ended (a crash, a
// failed assertion that skipped its clean-up, CTest's time limit, which
// kills this program: the first process ends with it).
//   zr_private_network PROGRAM [ARGS...]
// Where the kernel refuses the namespaces the test is skipped (exit 77), or
// fails under CI (CI=true), whose machine allows them.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/PrivateNamespaces.h"

namespace {

int ExitCode(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    std::string why;
    if (!zr::test::EnterPrivateNamespaces(&why)) {
        const char* ci = std::getenv("CI");
        const bool inCi = ci != nullptr && std::strcmp(ci, "true") == 0;
        std::printf("%s: no network namespace of our own: %s\n", inCi ? "FAILED" : "SKIP",
                    why.c_str());
        return inCi ? 1 : 77;
    }
    if (access("/tmp/.X11-unix", F_OK) == 0 &&
        !zr::test::HideFolder("/tmp/.X11-unix", &why, "1777")) {
        std::printf("FAILED: %s\n", why.c_str());
        return 1;
    }
    if (unshare(CLONE_NEWPID) != 0) {
        std::perror("FAILED: a PID namespace of our own");
        return 1;
    }
    const pid_t first = fork();
    if (first < 0) {
        std::perror("fork");
        return 1;
    }
    if (first == 0) {
        // It ends with this program; and it sees its own processes.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            std::perror("FAILED: a /proc of our own");
            _exit(1);
        }
        const pid_t test = fork();
        if (test == 0) {
            setenv(zr::test::kPidNamespaceVariable, "1", 1);
            execv(argv[1], argv + 1);
            std::perror(argv[1]);
            _exit(127);
        }
        // Reaps what the test leaves to it, until the test itself ends.
        int status = 0;
        for (pid_t ended; (ended = wait(&status)) != test;) {
            if (ended < 0 && errno != EINTR) _exit(1);
        }
        _exit(ExitCode(status));
    }
    int status = 0;
    while (waitpid(first, &status, 0) < 0 && errno == EINTR) {
    }
    // Without the sanitizers' leak check at exit, whose tracer would start
    // in the new PID namespace, where it cannot reach this process.
    std::fflush(stdout);
    _exit(ExitCode(status));
}
