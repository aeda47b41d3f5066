/*
 * Thin IPv4 wrappers over the socket calls. One helper parses dotted text into a sockaddr_in and
 * another prints it back, every poll is retried after EINTR, and failures leave their reason in
 * errno, which LastSocketErrorCode returns.
 */
#include "platform/net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/net/TcpSocket.h"

namespace zr::platform {
namespace {

bool Address(const char* ip, uint16_t port, sockaddr_in* sa) {
    *sa = sockaddr_in{};
    sa->sin_family = AF_INET;
    sa->sin_port = htons(port);
    // A null or unparsable address sets errno to EINVAL, so callers read the cause the same way as
    // for a failed system call.
    if (ip == nullptr || inet_pton(AF_INET, ip, &sa->sin_addr) != 1) {
        errno = EINVAL;
        return false;
    }
    return true;
}

void AddressText(const sockaddr_in& sa, std::string* ip, uint16_t* port) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &sa.sin_addr, text, sizeof text);
    *ip = text;
    *port = ntohs(sa.sin_port);
}

// Any value other than Receive selects the send option.
int Option(SocketTimeout which) {
    return which == SocketTimeout::Receive ? SO_RCVTIMEO : SO_SNDTIMEO;
}

}  // namespace

int CreateUdpSocket() {
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    return s < 0 ? kNoSocket : s;
}

bool SetNonBlocking(int sock, bool on) {
    const int flags = fcntl(sock, F_GETFL);
    if (flags < 0) return false;
    return fcntl(sock, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK) == 0;
}

ConnectResult ConnectIPv4(int sock, const char* ip, uint16_t port, int timeoutMs) {
    sockaddr_in sa{};
    if (!Address(ip, port, &sa)) return ConnectResult::Failed;
    // A non-blocking connect usually returns EINPROGRESS; the outcome is then found by polling for
    // writability and reading SO_ERROR.
    if (connect(sock, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0) {
        return ConnectResult::Connected;
    }
    if (errno != EINPROGRESS) return ConnectResult::Failed;
    pollfd p{sock, POLLOUT, 0};
    int r = 0;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // poll gives 0 once timeoutMs has passed; a negative timeoutMs waits without limit.
    if (r == 0) return ConnectResult::TimedOut;
    int error = 0;
    socklen_t len = sizeof error;
    if (r < 0 || getsockopt(sock, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
        return ConnectResult::Failed;
    }
    if (error != 0) {
        errno = error;
        return ConnectResult::TimedOut;
    }
    return ConnectResult::Connected;
}

bool JoinMulticastGroup(int sock, const char* groupIp) {
    // IP_MULTICAST_LOOP takes an unsigned char; with it on, this host's own sends to the group
    // come back to its sockets. The group is joined only if this option is set.
    const unsigned char loop = 1;
    ip_mreq m{};
    if (groupIp == nullptr || inet_pton(AF_INET, groupIp, &m.imr_multiaddr) != 1) {
        errno = EINVAL;
        return false;
    }
    m.imr_interface.s_addr = htonl(INADDR_ANY);
    return setsockopt(sock, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop) == 0 &&
           setsockopt(sock, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) == 0;
}

bool PeerAddress(int sock, std::string* ip, uint16_t* port) {
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (getpeername(sock, reinterpret_cast<sockaddr*>(&sa), &len) != 0) return false;
    AddressText(sa, ip, port);
    return true;
}

bool SetSocketTimeout(int sock, SocketTimeout which, uint32_t milliseconds) {
    // Example: 2500 ms becomes 2 s and 500000 µs. A value of 0 turns the timeout off.
    timeval tv{static_cast<time_t>(milliseconds / 1000),
               static_cast<suseconds_t>(milliseconds % 1000) * 1000};
    return setsockopt(sock, SOL_SOCKET, Option(which), &tv, sizeof tv) == 0;
}

bool GetSocketTimeout(int sock, SocketTimeout which, uint32_t* milliseconds) {
    timeval tv{};
    socklen_t len = sizeof tv;
    if (getsockopt(sock, SOL_SOCKET, Option(which), &tv, &len) != 0) return false;
    *milliseconds = static_cast<uint32_t>(tv.tv_sec * 1000 + tv.tv_usec / 1000);
    return true;
}

long SendSome(int sock, const void* data, size_t len) {
    // MSG_NOSIGNAL: sending to a closed peer gives -1 with EPIPE instead of raising SIGPIPE.
    return static_cast<long>(send(sock, data, len, MSG_NOSIGNAL));
}

long ReceiveSome(int sock, void* buf, size_t len) {
    return static_cast<long>(recv(sock, buf, len, 0));
}

long SendTo(int sock, const void* data, size_t len, const char* ip, uint16_t port) {
    sockaddr_in sa{};
    if (!Address(ip, port, &sa)) return -1;
    return static_cast<long>(
        sendto(sock, data, len, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

long ReceiveFrom(int sock, void* buf, size_t len, std::string* ip, uint16_t* port) {
    sockaddr_in sa{};
    socklen_t saLen = sizeof sa;
    const ssize_t n = recvfrom(sock, buf, len, MSG_TRUNC, reinterpret_cast<sockaddr*>(&sa), &saLen);
    // On failure ip and port keep their previous values.
    if (n >= 0) AddressText(sa, ip, port);
    return static_cast<long>(n);
}

namespace {

bool WaitFor(int sock, short events, uint32_t timeoutMs) {
    pollfd p{sock, events, 0};
    int r = 0;
    do {
        // The caller's 0 becomes poll's -1, the wait without limit.
        r = poll(&p, 1, timeoutMs == 0 ? -1 : static_cast<int>(timeoutMs));
    } while (r < 0 && errno == EINTR);
    // Any readiness counts, including POLLERR and POLLHUP, which poll reports without being asked.
    return r > 0;
}

}  // namespace

bool WaitReadable(int sock, uint32_t timeoutMs) {
    return WaitFor(sock, POLLIN, timeoutMs);
}

bool WaitWritable(int sock, uint32_t timeoutMs) {
    return WaitFor(sock, POLLOUT, timeoutMs);
}

bool WouldBlock(int error) {
    // Both are checked because POSIX lets EAGAIN and EWOULDBLOCK differ.
    return error == EAGAIN || error == EWOULDBLOCK;
}

int LastSocketErrorCode() {
    return errno;
}

}  // namespace zr::platform
