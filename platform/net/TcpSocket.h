// The little of TCP that the local service needs: one listening IPv4
// socket, accepting with a way to be woken for shutdown, waiting on a
// connection with a time limit, and who is at the other end of a loopback
// connection. Sockets are owned by UniqueFd.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>

#include "base/UniqueFd.h"

namespace zr::platform {

constexpr int kNoSocket = -1;

// A new TCP stream socket for the caller to own, or kNoSocket.
int CreateTcpSocket();
// Binds to an IPv4 address given as text ("127.0.0.1") and a port.
// Address reuse is allowed so that a restart does not wait for connections
// of the previous run in TIME_WAIT; two listeners on one port still fail.
bool BindIPv4(int sock, const char* address, uint16_t port);
bool Listen(int sock, int backlog);
// As many waiting connections as the system allows.
inline constexpr int kMaxListenBacklog = SOMAXCONN;

enum class AcceptResult { Accepted, Failed, Woken };
// Waits for the next connection; several threads may wait on one socket,
// and each connection wakes one of them. Woken when a signal interrupted
// the wait; Failed also once StopListening was called.
AcceptResult AcceptNext(int listenSock, UniqueFd* sock);
// Stops taking connections: every thread waiting in AcceptNext returns.
void StopListening(int listenSock);
// On a non-blocking listening socket: the next connection that has
// arrived (Accepted, the new socket non-blocking too), Empty when none
// waits, Failed on an error (out of descriptors, say).
enum class PendingResult { Accepted, Empty, Failed };
PendingResult AcceptPending(int listenSock, UniqueFd* sock);

// Raises this process's limit of open descriptors towards `wanted` (as far
// as the hard limit allows); the limit now in force.
uint64_t RaiseOpenFileLimit(uint64_t wanted);

// Time-outs for blocking receives and sends (0: none).
bool SetSocketTimeouts(int sock, int receiveMs, int sendMs);

enum class WaitResult { Ready, TimedOut, Woken, Failed };
// Waits at most timeoutMs (-1: no limit) for the socket to become readable
// (or writable); Woken when wakeFd (if >= 0) becomes readable first.
WaitResult WaitSocket(int sock, bool forWriting, int timeoutMs, int wakeFd);

// Sends the end of the stream (FIN) while the socket can still receive.
void ShutdownSending(int sock);
// Reads and throws away what has arrived on a non-blocking socket; false
// once the peer has closed its side (or the socket failed).
bool DiscardInput(int sock);

// The user that owns the other end of an accepted loopback TCP connection:
// the owner of the peer's socket, as the kernel's socket diagnostics report
// it (what `ss -tep` shows). False when it cannot be found.
bool LoopbackPeerUid(int sock, uint32_t* uid);
// The effective user of this process.
uint32_t CurrentUid();

// A web origin's host as an address. IPv4: every spelling that browsers
// read as an address ("127.1", "0x7f.0.0.1", "2130706433", "0177.0.0.1"),
// to its 4 bytes. IPv6: the text between the brackets, in any of its
// forms ("::ffff:7f00:1", "0:0:0:0:0:ffff:127.0.0.1"), to its 16 bytes.
// False for anything else (a name).
bool ParseIPv4Host(const std::string& host, uint8_t out[4]);
bool ParseIPv6Host(const std::string& text, uint8_t out[16]);

// The last system error as text, for start-up diagnostics.
std::string LastSocketError();

}  // namespace zr::platform
