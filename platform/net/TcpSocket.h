// The little of TCP that the local service needs: one listening IPv4
// socket, accepting with a way to be woken for shutdown, per-socket
// time-outs and closing.
#pragma once

#include <cstdint>
#include <string>

namespace zr::platform {

constexpr int kNoSocket = -1;

// A new TCP stream socket, or kNoSocket.
int CreateTcpSocket();
// Binds to an IPv4 address given as text ("127.0.0.1") and a port.
// Address reuse is allowed so that a restart does not wait for connections
// of the previous run in TIME_WAIT; two listeners on one port still fail.
bool BindIPv4(int sock, const char* address, uint16_t port);
bool Listen(int sock, int backlog);

enum class AcceptResult { Accepted, Failed, Woken };
// Waits for the next connection; Woken when wakeFd (if >= 0) becomes readable.
AcceptResult Accept(int listenSock, int wakeFd, int* sock);

// Time-outs for blocking receives and sends (0: none).
bool SetSocketTimeouts(int sock, int receiveMs, int sendMs);
void CloseSocket(int sock);

// The last system error as text, for start-up diagnostics.
std::string LastSocketError();

}  // namespace zr::platform
