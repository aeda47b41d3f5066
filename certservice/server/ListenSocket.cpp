#include "certservice/server/ListenSocket.h"

#include "certservice/device/RequestContext.h"
#include "platform/net/TcpSocket.h"

namespace zr {

int OpenListenSocket(uint16_t port, int* sock) {
    *sock = platform::kNoSocket;
    const int s = platform::CreateTcpSocket();
    if (s == platform::kNoSocket) return NET_SOCKET_FAILED;
    if (!platform::BindIPv4(s, kListenAddress, port)) {
        platform::CloseSocket(s);
        return NET_BIND_FAILED;
    }
    *sock = s;
    return 0;
}

int StartListening(int sock, int backlog) {
    return platform::Listen(sock, backlog) ? 0 : NET_LISTEN_FAILED;
}

int CloseListenSocket(int sock) {
    if (sock != platform::kNoSocket) platform::CloseSocket(sock);
    return 0;
}

}  // namespace zr
