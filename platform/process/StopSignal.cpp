#include "platform/process/StopSignal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

namespace zr::platform {

namespace {

volatile sig_atomic_t g_stop = 0;
int g_pipe[2] = {-1, -1};

extern "C" void OnStopSignal(int) {
    const int saved = errno;
    g_stop = 1;
    if (g_pipe[1] >= 0) {
        const char c = 1;
        (void)!write(g_pipe[1], &c, 1);
    }
    errno = saved;
}

}  // namespace

void IgnoreBrokenPipe() {
    (void)signal(SIGPIPE, SIG_IGN);  // fails only for an invalid signal
}

bool InstallStopSignals() {
    IgnoreBrokenPipe();
    if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no SA_RESTART: blocking calls return EINTR
    if (sigaction(SIGINT, &sa, nullptr) != 0 || sigaction(SIGTERM, &sa, nullptr) != 0 ||
        sigaction(SIGHUP, &sa, nullptr) != 0) {
        return false;
    }
    // A starter may have blocked them (the mask passes through exec): a
    // stop that came before now, and every later one, reaches the handler.
    sigset_t stops;
    sigemptyset(&stops);
    for (int signo : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, signo);
    return pthread_sigmask(SIG_UNBLOCK, &stops, nullptr) == 0;
}

bool StopRequested() {
    return g_stop != 0;
}

int StopFd() {
    return g_pipe[0];
}

void IgnoreTerminalStop() {
    IgnoreBrokenPipe();
    (void)signal(SIGINT, SIG_IGN);  // fails only for an invalid signal
}

}  // namespace zr::platform
