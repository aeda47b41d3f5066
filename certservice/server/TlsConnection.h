// One accepted connection: the socket and the TLS object over it, owned
// together. The TLS object is freed before its socket is closed, once, by
// Close() or by the destructor, whichever comes first.
//
// The socket never blocks: each step does what it can now and says what it
// waits for (the socket becoming readable or writable), so that one thread
// serves many connections and a slow or silent client holds only itself.
#pragma once

#include <openssl/ssl.h>

#include <cstddef>
#include <memory>
#include <string_view>

#include "base/OsslPtr.h"
#include "base/UniqueFd.h"

namespace zr {

enum class TlsStep {
    Done,       // the step is complete (a read: some bytes arrived)
    WantRead,   // call again once the socket is readable
    WantWrite,  // call again once the socket is writable
    Closed,     // a read: the client closed the connection
    Failed,
};

class TlsConnection {
public:
    TlsConnection() = default;
    TlsConnection(TlsConnection&&) = default;
    TlsConnection& operator=(TlsConnection&&) = default;

    // Takes the socket (non-blocking from now on); the server-side TLS
    // object over it is made by the first step of the handshake. False (and
    // nothing open) when that fails.
    bool Attach(SSL_CTX* context, UniqueFd sock);

    int fd() const { return sock_.get(); }

    // Call once the client's first bytes are there: a connection that has
    // sent nothing yet holds no TLS object and none of its buffers.
    TlsStep Handshake();
    // Up to `size` bytes: Done with *n > 0, or Closed.
    TlsStep Read(void* buffer, int size, int* n);
    // Writes from `data`, adding what went out to *written; Done when all
    // of it has.
    TlsStep Write(std::string_view data, size_t* written);
    // The closing alert, so the client can tell the end of the body from a
    // cut connection (the client's own alert is not awaited).
    TlsStep Shutdown();
    // After a request that was not read to its end: the end of the stream
    // is sent (once), then the client's remaining data is read and dropped:
    // closing a socket with unread data sends a reset, which can destroy
    // the answer before the client reads it. Done once the client closed;
    // WantRead while it still may send.
    TlsStep Drain();

    // Frees the TLS object and closes the socket; nothing is sent.
    void Close();

private:
    TlsStep Outcome(int result);

    SSL_CTX* context_ = nullptr;
    UniqueFd sock_;  // declared first, so closed after the TLS object is freed
    SslPtr ssl_;
    bool sendingEnded_ = false;
};

}  // namespace zr
