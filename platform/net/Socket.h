// IPv4 sockets for the common library's socket family: TCP clients with a
// bounded connect, UDP with explicit peers and multicast, and the reads
// and writes of both. Errors are the system's error numbers (errno).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zr::platform {

int CreateUdpSocket();
bool SetNonBlocking(int sock, bool on);

enum class ConnectResult { Connected, TimedOut, Failed };
// Connects to ip:port and waits at most `timeoutMs` for it to complete;
// the socket must be non-blocking.
ConnectResult ConnectIPv4(int sock, const char* ip, uint16_t port, int timeoutMs);

// Multicast: loop-back on, the group joined on any interface.
bool JoinMulticastGroup(int sock, const char* groupIp);

// The connected peer's address.
bool PeerAddress(int sock, std::string* ip, uint16_t* port);

enum class SocketTimeout { Receive, Send };
bool SetSocketTimeout(int sock, SocketTimeout which, uint32_t milliseconds);
bool GetSocketTimeout(int sock, SocketTimeout which, uint32_t* milliseconds);

// One send or receive call: the count, 0 for a closed connection (receive),
// or -1 with the error in LastSocketErrorCode().
long SendSome(int sock, const void* data, size_t len);
long ReceiveSome(int sock, void* buf, size_t len);
// Datagrams. ReceiveFrom gives the sender's address and the datagram's
// full length, even when it was longer than `len` (the rest is dropped).
long SendTo(int sock, const void* data, size_t len, const char* ip, uint16_t port);
long ReceiveFrom(int sock, void* buf, size_t len, std::string* ip, uint16_t* port);

// Waits until the socket can be read (or has an error or end of stream);
// timeoutMs 0 waits without limit. False on time-out or failure.
bool WaitReadable(int sock, uint32_t timeoutMs);
// The same for room to send.
bool WaitWritable(int sock, uint32_t timeoutMs);

bool WouldBlock(int error);
int LastSocketErrorCode();

}  // namespace zr::platform
