#include "platform/net/TcpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zr::platform {

int CreateTcpSocket() {
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    return s < 0 ? kNoSocket : s;
}

bool BindIPv4(int sock, const char* address, uint16_t port) {
    const int one = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &sa.sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    return bind(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
}

bool Listen(int sock, int backlog) {
    return listen(sock, backlog) == 0;
}

AcceptResult Accept(int listenSock, int wakeFd, int* sock) {
    *sock = kNoSocket;
    pollfd p[2] = {{listenSock, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    const int r = poll(p, wakeFd >= 0 ? 2 : 1, -1);
    if (r < 0) return errno == EINTR ? AcceptResult::Woken : AcceptResult::Failed;
    if (wakeFd >= 0 && (p[1].revents & POLLIN)) return AcceptResult::Woken;
    const int s = accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC);
    if (s < 0) return errno == EINTR ? AcceptResult::Woken : AcceptResult::Failed;
    *sock = s;
    return AcceptResult::Accepted;
}

bool SetSocketTimeouts(int sock, int receiveMs, int sendMs) {
    timeval rcv{receiveMs / 1000, (receiveMs % 1000) * 1000};
    timeval snd{sendMs / 1000, (sendMs % 1000) * 1000};
    return setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) == 0 &&
           setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) == 0;
}

void CloseSocket(int sock) {
    if (sock >= 0) close(sock);
}

std::string LastSocketError() {
    return std::strerror(errno);
}

}  // namespace zr::platform
