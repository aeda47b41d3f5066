// Length-prefixed messages over a connected stream socket, between a parent
// and the child process it started (ChildProcess with a channel). Receiving
// takes a time limit, so a parent never waits for a child without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zr::platform {

// The child's end of the channel that ChildProcess gives it.
constexpr int kChildChannelFd = 3;

class MessageChannel {
public:
    enum class Result { Message, Timeout, Closed, Interrupted };

    // Does not take ownership of fd.
    explicit MessageChannel(int fd) : fd_(fd) {}

    // Writes the whole message; false when the peer is gone. Never raises SIGPIPE.
    bool Send(const void* data, size_t size);
    // Waits at most timeoutMs (-1: no limit) for one whole message. When
    // wakeFd (if >= 0) becomes readable first, gives Interrupted. A message
    // longer than kMaxMessage or a broken frame gives Closed.
    // Buffer is any byte container with resize() and data() (a wiping one
    // for messages that carry secrets).
    template <typename Buffer>
    Result Receive(Buffer* message, int timeoutMs, int wakeFd = -1) {
        return ReceiveInto(
            [message](size_t n) {
                message->resize(n);
                return reinterpret_cast<uint8_t*>(message->data());
            },
            timeoutMs, wakeFd);
    }

    static constexpr uint32_t kMaxMessage = 64u << 20;

private:
    Result ReceiveInto(const std::function<uint8_t*(size_t)>& resize, int timeoutMs, int wakeFd);

    int fd_;
};

}  // namespace zr::platform
