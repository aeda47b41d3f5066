/*
 * Creates a pipe whose read end does not block, plus an eventfd for waking. Read polls both. When
 * the pipe cannot be made, ok() is false and Read gives Ended.
 */
#include "platform/process/OutputPipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace zr::platform {

OutputPipe::OutputPipe() : wake_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    int fds[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    read_.reset(fds[0]);
    write_.reset(fds[1]);
    // Only the parent's end reads without blocking: the child's writes wait
    // while the pipe is full.
    const int flags = fcntl(read_.get(), F_GETFL);
    if (flags < 0 || fcntl(read_.get(), F_SETFL, flags | O_NONBLOCK) != 0) read_.reset();
}

OutputPipe::Result OutputPipe::Read(std::string* out, size_t max, bool wait) {
    if (!read_) return Result::Ended;
    if (wait) {
        pollfd p[2] = {{read_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
        const int r = poll(p, 2, -1);
        // A signal during the wait gives Empty, so the caller simply reads again.
        if (r < 0) return errno == EINTR ? Result::Empty : Result::Ended;
        if ((p[1].revents & POLLIN) != 0) return Result::Woken;
    }
    const size_t had = out->size();
    // The string grows by max and then shrinks back to what was read, so Empty and Ended leave it
    // as it was.
    out->resize(had + max);
    const ssize_t n = read(read_.get(), &(*out)[had], max);
    out->resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    if (n > 0) return Result::Data;
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return Result::Empty;
    return Result::Ended;
}

void OutputPipe::Wake() {
    // The eventfd counter is never read back, so it stays readable and every later wait also
    // returns Woken.
    const uint64_t one = 1;
    (void)!write(wake_.get(), &one, sizeof one);
}

}  // namespace zr::platform
