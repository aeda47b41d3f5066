/*
 * Runs a program with its standard output sent into a pipe, reads the pipe until end of file or a
 * deadline, then waits for the exit with whatever time is left. Both phases share one deadline, so
 * timeoutMs bounds reading and waiting together. Any early return leaves ran false.
 */
#include "platform/process/RunProgram.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "base/UniqueFd.h"
#include "platform/process/ChildProcess.h"

namespace zr::platform {

namespace {

// Owns both ends of a close-on-exec pipe; ok() is false when pipe2 failed and both ends stay
// invalid.
class Pipe {
public:
    Pipe() {
        int fds[2] = {-1, -1};
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        read_.reset(fds[0]);
        write_.reset(fds[1]);
    }
    bool ok() const { return read_.valid(); }
    int read() const { return read_.get(); }
    int write() const { return write_.get(); }
    void CloseWrite() { write_.reset(); }

private:
    UniqueFd read_;
    UniqueFd write_;
};

}  // namespace

ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
    ProgramResult result;
    Pipe out;
    if (!out.ok()) return result;
    ChildProcess child;
    SpawnOptions options;
    options.stdoutFd = out.write();
    std::string error;
    if (!child.Start(argv, options, &error)) return result;
    // The parent's copy of the write end must close, or read never sees end of file and the loop
    // runs until the deadline.
    out.CloseWrite();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return result;  // the child is killed with `child`
        pollfd p{out.read(), POLLIN, 0};
        const int r = poll(&p, 1, static_cast<int>(left));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return result;
        const ssize_t n = ::read(out.read(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // end of output: the child closed it or ended
        // Once the cap is reached, room is 0 and reading goes on, dropping bytes so the child
        // never blocks on a full pipe; e.g. 1048000 bytes held plus n = 4096 appends 576.
        const size_t room = kMaxProgramOutput - result.out.size();
        result.out.append(buf, std::min(room, static_cast<size_t>(n)));
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    int code = -1;
    // The leftover time is clamped at 0, so a deadline already passed never gives WaitExit a
    // negative timeout.
    if (!child.WaitExit(static_cast<int>(std::max<long long>(left, 0)), &code)) return result;
    result.ran = true;
    result.exitCode = code;
    return result;
}

}  // namespace zr::platform
