#include "certservice/server/TlsConnection.h"

#include <openssl/err.h>

#include <climits>
#include <utility>

#include "platform/net/Socket.h"
#include "platform/net/TcpSocket.h"
#include "platform/process/StopSignal.h"

namespace zr {

bool TlsConnection::Attach(SSL_CTX* context, UniqueFd sock) {
    Close();
    std::unique_ptr<SSL, SslFree> ssl(SSL_new(context));
    if (!ssl || !platform::SetNonBlocking(sock.get(), true) ||
        SSL_set_fd(ssl.get(), sock.get()) != 1) {
        return false;
    }
    SSL_set_accept_state(ssl.get());
    sock_ = std::move(sock);
    ssl_ = std::move(ssl);
    unreadInput_ = false;
    return true;
}

void TlsConnection::Close() {
    ssl_.reset();
    sock_.reset();
}

int TlsConnection::TimeLeftMs() const {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    if (left.count() <= 0) return 0;
    return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

// Runs one TLS step until it completes or fails, waiting on the socket in
// between for as long as the deadline allows.
template <typename Step>
int TlsConnection::Drive(Step step) {
    if (!ssl_) return -1;
    for (;;) {
        ERR_clear_error();
        const int r = step();
        if (r > 0) return r;
        const int error = SSL_get_error(ssl_.get(), r);
        if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) return r;
        const int left = TimeLeftMs();
        if (left == 0 || platform::WaitSocket(sock_.get(), error == SSL_ERROR_WANT_WRITE, left,
                                              platform::StopFd()) != platform::WaitResult::Ready) {
            return -1;
        }
    }
}

int TlsConnection::Handshake() {
    return Drive([this] { return SSL_accept(ssl_.get()); });
}

int TlsConnection::Read(void* buffer, int size) {
    const int n = Drive([&] { return SSL_read(ssl_.get(), buffer, size); });
    return n < 0 ? -1 : n;
}

int TlsConnection::Write(std::string_view data) {
    return Drive([&] { return SSL_write(ssl_.get(), data.data(), static_cast<int>(data.size())); });
}

void TlsConnection::Finish() {
    if (!ssl_) return;
    // 0 from SSL_shutdown: the alert went out; the client's is not awaited.
    Drive([this] {
        const int r = SSL_shutdown(ssl_.get());
        return r >= 0 ? 1 : r;
    });
    if (unreadInput_) {
        platform::ShutdownSending(sock_.get());
        while (platform::DiscardInput(sock_.get())) {
            const int left = TimeLeftMs();
            if (left == 0 || platform::WaitSocket(sock_.get(), false, left, platform::StopFd()) !=
                                 platform::WaitResult::Ready) {
                break;
            }
        }
    }
    Close();
}

}  // namespace zr
