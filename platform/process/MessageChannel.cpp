/*
 * Frames each message as a 4-byte big-endian length followed by the bytes. Send writes both parts
 * in full. ReceiveInto reads the length, asks its callback for a buffer of that size and fills it,
 * all against one deadline.
 */
#include "platform/process/MessageChannel.h"

#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace zr::platform {

namespace {

int64_t NowMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

bool MessageChannel::Send(const void* data, size_t size) {
    if (size > kMaxMessage) return false;
    const uint32_t n = static_cast<uint32_t>(size);
    // A 300-byte message gives the head 00 00 01 2C.
    const uint8_t head[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                             static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    struct Part {
        const uint8_t* p;
        size_t n;
    };
    for (Part part : {Part{head, 4}, Part{static_cast<const uint8_t*>(data), size}}) {
        size_t done = 0;
        while (done < part.n) {
            // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of SIGPIPE; a write of
            // zero bytes also counts as failure.
            const ssize_t w = send(fd_, part.p + done, part.n - done, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            done += static_cast<size_t>(w);
        }
    }
    return true;
}

MessageChannel::Result MessageChannel::ReceiveInto(const std::function<uint8_t*(size_t)>& resize,
                                                   int timeoutMs, int wakeFd) {
    // One deadline covers the whole message, so each partial read shortens the time left instead
    // of restarting it.
    const int64_t deadline = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    uint8_t head[4];
    size_t got = 0;
    size_t want = sizeof head;
    bool inBody = false;
    uint8_t* body = nullptr;
    for (;;) {
        if (got == want) {
            if (inBody) return Result::Message;
            const uint32_t n = (uint32_t{head[0]} << 24) | (uint32_t{head[1]} << 16) |
                               (uint32_t{head[2]} << 8) | head[3];
            // An oversize length cannot be skipped on a stream, so the channel is reported as
            // closed.
            if (n > kMaxMessage) return Result::Closed;
            body = resize(n);
            inBody = true;
            got = 0;
            want = n;
            // An empty message needs no read of its body.
            if (n == 0) return Result::Message;
            continue;
        }
        int wait = -1;
        if (deadline >= 0) {
            const int64_t left = deadline - NowMs();
            if (left <= 0) return Result::Timeout;
            wait = static_cast<int>(left);
        }
        pollfd p[2] = {{fd_, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int r = poll(p, wakeFd >= 0 ? 2 : 1, wait);
        if (r < 0) {
            if (errno == EINTR) continue;
            return Result::Closed;
        }
        if (r == 0) return Result::Timeout;
        // The wake descriptor is checked first, so Interrupted wins even when data is also
        // waiting; the part of the message read so far is dropped.
        if (wakeFd >= 0 && (p[1].revents & POLLIN)) return Result::Interrupted;
        uint8_t* dst = inBody ? body : head;
        const ssize_t n = recv(fd_, dst + got, want - got, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) return Result::Closed;
        got += static_cast<size_t>(n);
    }
}

}  // namespace zr::platform
