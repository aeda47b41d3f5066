#include "platform/net/TcpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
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
    // Without it a restarted listener may find its port still taken, which
    // bind then reports; a failure here needs no report of its own.
    (void)setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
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

AcceptResult AcceptNext(int listenSock, UniqueFd* sock) {
    sock->reset(accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC));
    if (sock->valid()) return AcceptResult::Accepted;
    return errno == EINTR ? AcceptResult::Woken : AcceptResult::Failed;
}

PendingResult AcceptPending(int listenSock, UniqueFd* sock) {
    for (;;) {
        sock->reset(accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (sock->valid()) return PendingResult::Accepted;
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? PendingResult::Empty
                                                       : PendingResult::Failed;
    }
}

uint64_t RaiseOpenFileLimit(uint64_t wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    if (limit.rlim_cur < wanted) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY || limit.rlim_max > wanted
                              ? static_cast<rlim_t>(wanted)
                              : limit.rlim_max;
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return limit.rlim_cur == RLIM_INFINITY ? wanted : static_cast<uint64_t>(limit.rlim_cur);
}

void StopListening(int listenSock) {
    // On a listening socket this ends the waits of accept() at once.
    shutdown(listenSock, SHUT_RDWR);
}

bool SetSocketTimeouts(int sock, int receiveMs, int sendMs) {
    timeval rcv{receiveMs / 1000, (receiveMs % 1000) * 1000};
    timeval snd{sendMs / 1000, (sendMs % 1000) * 1000};
    return setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &rcv, sizeof rcv) == 0 &&
           setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &snd, sizeof snd) == 0;
}

WaitResult WaitSocket(int sock, bool forWriting, int timeoutMs, int wakeFd) {
    pollfd p[2] = {{sock, static_cast<short>(forWriting ? POLLOUT : POLLIN), 0},
                   {wakeFd, POLLIN, 0}};
    const int r = poll(p, wakeFd >= 0 ? 2 : 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (r < 0) return errno == EINTR ? WaitResult::Woken : WaitResult::Failed;
    if (r == 0) return WaitResult::TimedOut;
    if (wakeFd >= 0 && (p[1].revents & POLLIN)) return WaitResult::Woken;
    return WaitResult::Ready;
}

void ShutdownSending(int sock) {
    shutdown(sock, SHUT_WR);
}

bool DiscardInput(int sock) {
    char buf[16384];
    for (;;) {
        const ssize_t n = recv(sock, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

bool LoopbackPeerUid(int sock, uint32_t* uid) {
    sockaddr_in local{}, peer{};
    socklen_t localLen = sizeof local, peerLen = sizeof peer;
    if (getsockname(sock, reinterpret_cast<sockaddr*>(&local), &localLen) != 0 ||
        getpeername(sock, reinterpret_cast<sockaddr*>(&peer), &peerLen) != 0 ||
        local.sin_family != AF_INET || peer.sin_family != AF_INET) {
        return false;
    }
    // One diagnostics socket per thread, kept: a connection asks once.
    thread_local UniqueFd diag;
    thread_local uint32_t sequence = 0;
    if (!diag) {
        diag.reset(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
        if (!diag) return false;
        SetSocketTimeouts(diag.get(), 1000, 1000);
    }

    // One exact lookup: the peer's socket is the one whose own end is the
    // peer address and whose other end is ours.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } query{};
    query.header.nlmsg_len = sizeof query;
    query.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    query.header.nlmsg_flags = NLM_F_REQUEST;
    query.header.nlmsg_seq = ++sequence;
    query.request.sdiag_family = AF_INET;
    query.request.sdiag_protocol = IPPROTO_TCP;
    query.request.idiag_states = ~0u;
    inet_diag_sockid& id = query.request.id;
    id.idiag_sport = peer.sin_port;
    id.idiag_dport = local.sin_port;
    id.idiag_src[0] = peer.sin_addr.s_addr;
    id.idiag_dst[0] = local.sin_addr.s_addr;
    id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(diag.get(), &query, sizeof query, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(sizeof query)) {
        return false;
    }
    alignas(nlmsghdr) char reply[8192];
    const ssize_t n = recv(diag.get(), reply, sizeof reply, 0);
    if (n <= 0) {
        diag.reset();  // a late answer must not meet the next question
        return false;
    }
    int left = static_cast<int>(n);
    // NLMSG_OK, with the length's sign made explicit.
    const auto fits = [](const nlmsghdr* h, int left) {
        return left >= static_cast<int>(sizeof(nlmsghdr)) && h->nlmsg_len >= sizeof(nlmsghdr) &&
               h->nlmsg_len <= static_cast<uint32_t>(left);
    };
    for (nlmsghdr* h = reinterpret_cast<nlmsghdr*>(reply); fits(h, left);
         h = NLMSG_NEXT(h, left)) {
        if (h->nlmsg_seq != sequence) continue;  // the answer to an earlier question
        if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
            return false;  // an error message or something unexpected
        }
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        if (m->id.idiag_sport != peer.sin_port || m->id.idiag_dport != local.sin_port ||
            m->id.idiag_src[0] != peer.sin_addr.s_addr) {
            continue;
        }
        *uid = m->idiag_uid;
        return true;
    }
    diag.reset();
    return false;
}

uint32_t CurrentUid() {
    return static_cast<uint32_t>(geteuid());
}

std::string LastSocketError() {
    return std::strerror(errno);
}

bool ParseIPv4Host(const std::string& host, uint8_t out[4]) {
    // The C library's reading of an address in numbers and dots is the one
    // browsers follow (decimal, octal after a 0, hexadecimal after 0x; the
    // last number fills the bytes left); it stops at a blank, which a host
    // never holds.
    in_addr address{};
    if (host.find_first_of(" \t\r\n\v\f") != std::string::npos ||
        inet_aton(host.c_str(), &address) == 0) {
        return false;
    }
    std::memcpy(out, &address.s_addr, 4);  // network order: the bytes as written
    return true;
}

bool ParseIPv6Host(const std::string& text, uint8_t out[16]) {
    in6_addr address{};
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1) return false;
    std::memcpy(out, address.s6_addr, 16);
    return true;
}

}  // namespace zr::platform
