/*
 * Drives one non-blocking server-side TLS connection one step at a time, turning each OpenSSL
 * result into a TlsStep that tells the caller whether to retry once the socket is readable or
 * writable. Attach takes the socket, and Handshake makes the TLS object on its first call. Read,
 * Write and Shutdown then work through that object, while Drain works on the bare socket.
 */
#include "certservice/server/TlsConnection.h"

#include <openssl/err.h>

#include <climits>
#include <utility>

#include "platform/net/Socket.h"
#include "platform/net/TcpSocket.h"

namespace zr {

bool TlsConnection::Attach(SSL_CTX* context, UniqueFd sock) {
    Close();
    // Close comes first, so a reused connection drops its old TLS object and socket; on failure
    // the passed socket is not kept.
    if (context == nullptr || !platform::SetNonBlocking(sock.get(), true)) return false;
    context_ = context;
    sock_ = std::move(sock);
    // Cleared per socket, so Drain ends sending once for each connection.
    sendingEnded_ = false;
    return true;
}

void TlsConnection::Close() {
    ssl_.reset();
    sock_.reset();
}

// Only a positive result counts as Done; a syscall or protocol error, or any other code, is
// Failed.
TlsStep TlsConnection::Outcome(int result) {
    if (result > 0) return TlsStep::Done;
    switch (SSL_get_error(ssl_.get(), result)) {
        case SSL_ERROR_WANT_READ:
            return TlsStep::WantRead;
        case SSL_ERROR_WANT_WRITE:
            return TlsStep::WantWrite;
        case SSL_ERROR_ZERO_RETURN:
            return TlsStep::Closed;
        default:
            return TlsStep::Failed;
    }
}

TlsStep TlsConnection::Handshake() {
    // The TLS object is made only on the first call; later calls resume the same accept.
    if (!ssl_ && sock_) {
        SslPtr ssl(SSL_new(context_));
        if (!ssl || SSL_set_fd(ssl.get(), sock_.get()) != 1) return TlsStep::Failed;
        SSL_set_accept_state(ssl.get());
        ssl_ = std::move(ssl);
    }
    if (!ssl_) return TlsStep::Failed;
    // The error queue is cleared before each call, so SSL_get_error in Outcome sees only this
    // call's errors.
    ERR_clear_error();
    return Outcome(SSL_accept(ssl_.get()));
}

TlsStep TlsConnection::Read(void* buffer, int size, int* n) {
    *n = 0;
    if (!ssl_) return TlsStep::Failed;
    ERR_clear_error();
    const int r = SSL_read(ssl_.get(), buffer, size);
    if (r > 0) {
        *n = r;
        return TlsStep::Done;
    }
    // A close without the closing alert counts as a close as well (the
    // context ignores an unexpected end of stream).
    return Outcome(r);
}

TlsStep TlsConnection::Write(std::string_view data, size_t* written) {
    if (!ssl_) return TlsStep::Failed;
    // Resumes from *written, so after WantWrite the caller passes the same data and counter; each
    // SSL_write is capped at INT_MAX bytes because it takes an int.
    while (*written < data.size()) {
        ERR_clear_error();
        const size_t left = data.size() - *written;
        const int r = SSL_write(ssl_.get(), data.data() + *written,
                                left > INT_MAX ? INT_MAX : static_cast<int>(left));
        if (r <= 0) return Outcome(r);
        *written += static_cast<size_t>(r);
    }
    return TlsStep::Done;
}

TlsStep TlsConnection::Shutdown() {
    if (!ssl_) return TlsStep::Failed;
    ERR_clear_error();
    // 0: the alert went out; the client's is not awaited.
    const int r = SSL_shutdown(ssl_.get());
    // Both 0 (our alert sent) and 1 (both alerts exchanged) are Done; only a negative result is
    // classified.
    return r >= 0 ? TlsStep::Done : Outcome(r);
}

TlsStep TlsConnection::Drain() {
    if (!sock_) return TlsStep::Failed;
    if (!sendingEnded_) {
        platform::ShutdownSending(sock_.get());
        sendingEnded_ = true;
    }
    // Called again on each WantRead until the client has closed.
    return platform::DiscardInput(sock_.get()) ? TlsStep::WantRead : TlsStep::Done;
}

}  // namespace zr
