// The listening socket: loopback only, one port, a small backlog.
#pragma once

#include <cstdint>

namespace zr {

inline constexpr char kListenAddress[] = "127.0.0.1";
inline constexpr uint16_t kListenPort = 12000;
inline constexpr int kListenBacklog = 5;

// 0 with the socket in *sock, or NET_SOCKET_FAILED / NET_BIND_FAILED.
int OpenListenSocket(uint16_t port, int* sock);
// 0 or NET_LISTEN_FAILED.
int StartListening(int sock, int backlog);
// Closes the socket when there is one; returns 0.
int CloseListenSocket(int sock);

}  // namespace zr
