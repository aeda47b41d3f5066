// The listening socket: loopback only, one port.
#pragma once

#include <cstdint>

#include "base/UniqueFd.h"
#include "platform/net/TcpSocket.h"

namespace zr {

inline constexpr char kListenAddress[] = "127.0.0.1";
inline constexpr uint16_t kListenPort = 12000;
inline constexpr int kListenBacklog = platform::kMaxListenBacklog;

// 0 with the socket in *sock, or NET_SOCKET_FAILED / NET_BIND_FAILED.
int OpenListenSocket(uint16_t port, UniqueFd* sock);
// 0 or NET_LISTEN_FAILED.
int StartListening(int sock, int backlog);

}  // namespace zr
