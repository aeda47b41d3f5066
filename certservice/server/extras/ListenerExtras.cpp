/*
 * Standalone listener and TLS helpers: opening a listening socket on every local address,
 * accepting one connection into a plain descriptor, printing a peer certificate's subject and
 * issuer, and running one demonstration TLS exchange. Failures while opening the listener end the
 * process instead of returning. The demonstration takes ownership of the TLS object it is given
 * and frees it, with its socket, before returning.
 */
#include "certservice/server/extras/ListenerExtras.h"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/OsslPtr.h"
#include "base/UniqueFd.h"
#include "certservice/server/RequestContext.h"
#include "platform/net/TcpSocket.h"

namespace zr {
namespace {

constexpr char kAnyAddress[] = "0.0.0.0";
constexpr int kAnyAddressBacklog = 10;

// Prints the failing step with the platform's last socket error text, then aborts; callers need no
// error path after it.
[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, platform::LastSocketError().c_str());
    std::abort();
}

void PrintName(const char* label, const X509_NAME* name) {
    // With a null buffer, X509_NAME_oneline allocates the text, which the smart pointer frees; a
    // null result prints as an empty name.
    const OsslTextPtr text(X509_NAME_oneline(name, nullptr, 0));
    std::printf("%s: %s\n", label, text ? text.get() : "");
}

}  // namespace

int OpenListenSocketAnyAddress(uint16_t port) {
    const int sock = platform::CreateTcpSocket();
    if (sock == platform::kNoSocket) std::exit(0);
    if (!platform::BindIPv4(sock, kAnyAddress, port)) Fail("can't bind port");
    if (!platform::Listen(sock, kAnyAddressBacklog)) Fail("Can't configure listening port");
    return sock;
}

int AcceptConnection(int listenSock, int* sock) {
    if (sock == nullptr) return NET_ACCEPT_FAILED;
    // The accepted descriptor is owned here until success, when release hands it to the caller; a
    // failed accept leaves *sock untouched.
    UniqueFd accepted;
    if (platform::AcceptNext(listenSock, &accepted) != platform::AcceptResult::Accepted) {
        return NET_ACCEPT_FAILED;
    }
    *sock = accepted.release();
    return 0;
}

void ShowPeerCertificates(SSL* ssl) {
    // SSL_get1_peer_certificate returns a counted reference, which X509Ptr releases on every path;
    // a null ssl is handled like a peer that sent no certificate.
    const X509Ptr cert(ssl != nullptr ? SSL_get1_peer_certificate(ssl) : nullptr);
    if (!cert) {
        std::printf("No certificates.\n");
        std::fflush(stdout);
        return;
    }
    std::printf("Server certificates:\n");
    PrintName("Subject", X509_get_subject_name(cert.get()));
    PrintName("Issuer", X509_get_issuer_name(cert.get()));
    std::fflush(stdout);
}

void ServeDemoConnection(SSL* ssl) {
    // Taking ownership before the null check frees the TLS object on every return path, including
    // a failed handshake.
    SslPtr owned(ssl);
    if (ssl == nullptr) return;
    if (SSL_accept(ssl) == 1) {
        char text[kDemoReadSize] = {};
        size_t used = 0;
        // The text stays within its buffer: a peer that sends more is cut off.
        while (used < sizeof text - 1) {
            // Each read asks only for the room left before the final NUL, and the NUL is rewritten
            // after each read, so the text stays terminated however the loop ends.
            const int n = SSL_read(ssl, text + used, static_cast<int>(sizeof text - 1 - used));
            if (n <= 0) break;
            used += static_cast<size_t>(n);
            text[used] = '\0';
        }
        // Nothing read means the peer closed or the first read failed; the OpenSSL error queue is
        // printed instead of a message.
        if (used > 0) {
            std::printf("Client msg: \"%s\"\n", text);
            std::fflush(stdout);
            SSL_write(ssl, kDemoRequestText, static_cast<int>(std::strlen(kDemoRequestText)));
        } else {
            ERR_print_errors_fp(stderr);
        }
    } else {
        ERR_print_errors_fp(stderr);
    }
    // The socket outlives the TLS object by a moment: SSL_free may still
    // send its close alert on it.
    UniqueFd sock(SSL_get_fd(ssl));
    owned.reset();
}

}  // namespace zr
