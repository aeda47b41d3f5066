// Listener and TLS routines kept beside the service that its entry never
// uses: a listener on every local address, a plain accept, the printing of
// a peer's certificates and a demonstration connection. The service itself
// listens on the loopback address only (ListenSocket.h).
#pragma once

#include <openssl/ssl.h>

#include <cstdint>

namespace zr {

// The request text the demonstration connection writes back, as it stands
// (its placeholders are never filled).
inline constexpr char kDemoRequestText[] = "POST %s HTTP/1.1\r\nHost: %s\r\n\r\n";
// Room for what the demonstration connection reads, with the NUL.
inline constexpr size_t kDemoReadSize = 4096;

// A TCP socket bound to every local address and the port, listening with a
// backlog of 10. Ends the process when it cannot: no socket exits with 0; a
// failed bind ("can't bind port") or listen ("Can't configure listening
// port") writes the message and the system's error text to standard error
// and aborts.
int OpenListenSocketAnyAddress(uint16_t port);

// Waits for a connection: 0 with the socket in *sock, or NET_ACCEPT_FAILED.
int AcceptConnection(int listenSock, int* sock);

// Prints the peer's certificate subject and issuer to standard output, or
// "No certificates." when the peer sent none.
void ShowPeerCertificates(SSL* ssl);

// Accepts the TLS handshake, reads until the peer stops sending (at most
// kDemoReadSize - 1 bytes), prints what it read and answers with
// kDemoRequestText; then frees the connection object and closes its socket.
void ServeDemoConnection(SSL* ssl);

}  // namespace zr
