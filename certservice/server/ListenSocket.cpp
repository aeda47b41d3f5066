#include "certservice/server/ListenSocket.h"

#include "certservice/server/RequestContext.h"
#include "platform/net/TcpSocket.h"

namespace zr {

int OpenListenSocket(uint16_t port, UniqueFd* sock) {
    // *sock is emptied first and filled only on success, so a failed bind closes the new socket.
    sock->reset();
    UniqueFd s(platform::CreateTcpSocket());
    if (!s) return NET_SOCKET_FAILED;
    if (!platform::BindIPv4(s.get(), kListenAddress, port)) return NET_BIND_FAILED;
    *sock = std::move(s);
    return 0;
}

int StartListening(int sock, int backlog) {
    return platform::Listen(sock, backlog) ? 0 : NET_LISTEN_FAILED;
}

}  // namespace zr
