// One accepted connection: the socket and the TLS object over it, owned
// together. The TLS object is freed before its socket is closed, once, by
// Close() or by the destructor, whichever comes first.
//
// The socket does not block: every handshake, read and write waits at most
// until the connection's deadline (or until the service is asked to stop),
// so one slow or silent client holds only its own connection.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <memory>
#include <string_view>

#include "base/UniqueFd.h"

namespace zr {

class TlsConnection {
public:
    using Clock = std::chrono::steady_clock;

    TlsConnection() = default;
    TlsConnection(TlsConnection&&) = default;
    TlsConnection& operator=(TlsConnection&&) = default;

    // Takes the socket and makes the server-side TLS object over it. False
    // (and nothing open) when the TLS object cannot be made.
    bool Attach(SSL_CTX* context, UniqueFd sock);

    bool open() const { return ssl_ != nullptr; }
    SSL* ssl() const { return ssl_.get(); }
    int fd() const { return sock_.get(); }

    // The time by which the current step must be done.
    void SetDeadline(Clock::time_point deadline) { deadline_ = deadline; }
    void SetTimeLimit(int ms) { deadline_ = Clock::now() + std::chrono::milliseconds(ms); }

    // The handshake: 1 done; otherwise what SSL_accept reports for a failure
    // (0 or -1), and -1 when the deadline passed.
    int Handshake();
    // Up to `size` bytes: their number, 0 when the client closed, -1 on a
    // failure or when the deadline passed.
    int Read(void* buffer, int size);
    // The whole of `data` in one TLS write: its size, or what SSL_write
    // reports for a failure (-1 also when the deadline passed).
    int Write(std::string_view data);

    // The client has sent more than the service read (a request refused
    // before its end); see Finish.
    void SetUnreadInput() { unreadInput_ = true; }

    // After an answer: the closing alert, so the client can tell the end of
    // the body from a cut connection. When the client's request was not read
    // to its end, the end of the stream is sent and its remaining data is
    // read and dropped until it closes (or the deadline passes): closing a
    // socket with unread data sends a reset, which can destroy the answer
    // before the client reads it. Then the connection is closed.
    void Finish();

    // Frees the TLS object and closes the socket; nothing is sent.
    void Close();

private:
    template <typename Step>
    int Drive(Step step);
    // Milliseconds until the deadline, at least 0.
    int TimeLeftMs() const;

    struct SslFree {
        void operator()(SSL* s) const { SSL_free(s); }
    };
    UniqueFd sock_;  // declared first, so closed after the TLS object is freed
    std::unique_ptr<SSL, SslFree> ssl_;
    Clock::time_point deadline_ = Clock::time_point::max();
    bool unreadInput_ = false;
};

}  // namespace zr
