// The socket family over platform/net. Each side keeps its transport type
// and UDP peer process-wide, as the interface promises its callers.
#include "ZrComm.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "ZrError.h"
#include "base/UniqueFd.h"
#include "core/ZrGuarded.h"
#include "platform/net/Socket.h"
#include "platform/net/TcpSocket.h"

namespace zr {
namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr size_t kDatagramMax = 32768;

// Per-side settings under one mutex: the transport type chosen at init and, for UDP, the peer that
// sends go to; each UDP receive replaces the peer with the last sender.
struct Side {
    std::mutex lock;
    uint32_t type = ZR_COMM_TCP;
    std::string peerIp;
    uint16_t peerPort = 0;

    void Set(uint32_t t) {
        std::lock_guard<std::mutex> hold(lock);
        type = t;
    }
    void SetPeer(const std::string& ip, uint16_t port) {
        std::lock_guard<std::mutex> hold(lock);
        peerIp = ip;
        peerPort = port;
    }
    uint32_t Type() {
        std::lock_guard<std::mutex> hold(lock);
        return type;
    }
    void Peer(std::string* ip, uint16_t* port) {
        std::lock_guard<std::mutex> hold(lock);
        *ip = peerIp;
        *port = peerPort;
    }
};

// The client and server sides are separate function-local statics shared by every socket of that
// side, so a second init changes the type and peer used by earlier sockets.
Side& Client() {
    static Side side;
    return side;
}

Side& Server() {
    static Side side;
    return side;
}

// The system's error number as the result; never ZR_OK for a failure.
uint32_t SystemError(int error) {
    return error != 0 ? static_cast<uint32_t>(error) : ZR_ERR_FAILED;
}
uint32_t LastError() {
    return SystemError(platform::LastSocketErrorCode());
}

uint32_t ConnectTcp(const ZrCommAddr& addr, ZrSocket* out) {
    UniqueFd s(platform::CreateTcpSocket());
    if (!s) return LastError();
    // A failure to make the socket non-blocking is only printed; the connect still goes ahead.
    if (!platform::SetNonBlocking(s.get(), true)) {
        std::printf("ioctlsocket failed with error: %ld\n",
                    static_cast<long>(platform::LastSocketErrorCode()));
    }
    // Any outcome other than Connected returns ZR_ERR_TIMEOUT, and UniqueFd closes the socket.
    if (platform::ConnectIPv4(s.get(), addr.ip, addr.port, kConnectTimeoutMs) !=
        platform::ConnectResult::Connected) {
        return ZR_ERR_TIMEOUT;
    }
    *out = s.release();
    return ZR_OK;
}

uint32_t PeerInfo(ZrSocket sock, ZrCommPeerInfo* info) {
    if (sock < 0 || info == nullptr || info->ip == nullptr) return ZR_ERR_INVALID_PARAM;
    std::string ip;
    uint16_t port = 0;
    if (!platform::PeerAddress(sock, &ip, &port)) return LastError();
    // The address text is cut to ZR_COMM_IP_TEXT bytes, zero included.
    std::snprintf(info->ip, ZR_COMM_IP_TEXT, "%s", ip.c_str());
    info->port = port;
    return ZR_OK;
}

bool Which(uint32_t which, platform::SocketTimeout* out) {
    // Only the receive and send time-outs are handled; any other value of which is an invalid
    // parameter.
    if (which != ZR_COMM_RECV_TIMEOUT && which != ZR_COMM_SEND_TIMEOUT) return false;
    *out = which == ZR_COMM_RECV_TIMEOUT ? platform::SocketTimeout::Receive
                                         : platform::SocketTimeout::Send;
    return true;
}

uint32_t SetParam(ZrSocket sock, uint32_t which, const uint32_t* seconds) {
    platform::SocketTimeout t{};
    if (sock < 0 || seconds == nullptr || !Which(which, &t)) return ZR_ERR_INVALID_PARAM;
    // Seconds become milliseconds in 64 bits and are clamped: 5,000,000 s would be 5,000,000,000
    // ms and is set as 4,294,967,295.
    const uint64_t ms = std::min<uint64_t>(static_cast<uint64_t>(*seconds) * 1000, UINT32_MAX);
    return platform::SetSocketTimeout(sock, t, static_cast<uint32_t>(ms)) ? ZR_OK : LastError();
}

uint32_t GetParam(ZrSocket sock, uint32_t which, uint32_t* seconds) {
    platform::SocketTimeout t{};
    uint32_t ms = 0;
    if (sock < 0 || seconds == nullptr || !Which(which, &t)) return ZR_ERR_INVALID_PARAM;
    if (!platform::GetSocketTimeout(sock, t, &ms)) return LastError();
    *seconds = ms / 1000;
    return ZR_OK;
}

uint32_t SendData(Side& side, ZrSocket sock, const uint8_t* data, uint32_t len, bool otherIsOk) {
    if (sock < 0 || data == nullptr) return ZR_ERR_INVALID_PARAM;
    const uint32_t type = side.Type();
    if (type == ZR_COMM_TCP) {
        // TCP sends until all len bytes are out, each partial send advancing sent.
        for (uint32_t sent = 0; sent < len;) {
            const long n = platform::SendSome(sock, data + sent, len - sent);
            if (n > 0) {
                sent += static_cast<uint32_t>(n);
                continue;
            }
            const int error = platform::LastSocketErrorCode();
            // The client socket is non-blocking: a full send buffer waits for
            // room up to the socket's send time-out.
            if (n < 0 && platform::WouldBlock(error)) {
                // ms stays 0 when the send time-out cannot be read.
                uint32_t ms = 0;
                platform::GetSocketTimeout(sock, platform::SocketTimeout::Send, &ms);
                if (platform::WaitWritable(sock, ms)) continue;
            }
            // A send that returned 0, failed with another error, or found no room in time ends the
            // call with the system error, or ZR_ERR_FAILED when there is none.
            return SystemError(n < 0 ? error : 0);
        }
        return ZR_OK;
    }
    if (type == ZR_COMM_UDP) {
        std::string ip;
        uint16_t port = 0;
        side.Peer(&ip, &port);
        // UDP sends the whole buffer once to the side's stored peer; a zero-length datagram counts
        // as sent.
        const long n = platform::SendTo(sock, data, len, ip.c_str(), port);
        return n > 0 || (n == 0 && len == 0) ? ZR_OK : LastError();
    }
    // Another type is accepted by the server side and refused by the client side.
    return otherIsOk ? ZR_OK : ZR_ERR_INVALID_PARAM;
}

// Reads until `wanted` bytes are in, or the peer closes after some. A
// receive that would block waits for data up to the socket's receive
// time-out (none set: without limit).
uint32_t ReceiveTcp(ZrSocket sock, uint8_t* out, int32_t* inoutSize) {
    const auto wanted = static_cast<size_t>(*inoutSize);
    *inoutSize = 0;
    size_t got = 0;
    while (got < wanted) {
        // Each receive asks for at most 32768 bytes, so wanting 100000 takes at least four
        // receives.
        const long n = platform::ReceiveSome(sock, out + got, std::min(wanted - got, kDatagramMax));
        if (n > 0) {
            got += static_cast<size_t>(n);
            *inoutSize = static_cast<int32_t>(got);
            continue;
        }
        if (n == 0) return ZR_OK;  // closed: what arrived, perhaps nothing
        const int error = platform::LastSocketErrorCode();
        if (platform::WouldBlock(error)) {
            uint32_t ms = 0;
            platform::GetSocketTimeout(sock, platform::SocketTimeout::Receive, &ms);
            if (platform::WaitReadable(sock, ms)) continue;
            // When the wait ends without data, bytes already read count as success; with none, the
            // would-block error is returned.
            return got > 0 ? ZR_OK : SystemError(error);
        }
        return SystemError(error);
    }
    return ZR_OK;
}

uint32_t ReceiveUdp(Side& side, ZrSocket sock, uint8_t* out, int32_t* inoutSize) {
    // The datagram is read into a fixed 32768-byte buffer before the caller's room is checked.
    std::vector<uint8_t> work(kDatagramMax);
    std::string ip;
    uint16_t port = 0;
    const long n = platform::ReceiveFrom(sock, work.data(), work.size(), &ip, &port);
    if (n < 0) return LastError();
    // The sender becomes the side's peer, so a following send replies to it.
    side.SetPeer(ip, port);
    // The datagram's whole length: more than the work buffer or the
    // caller's room is refused, never copied in part.
    const auto size = static_cast<size_t>(n);
    if (size > kDatagramMax) return ZR_ERR_BAD_DATA;
    // *inoutSize then holds the length needed.
    if (size > static_cast<size_t>(*inoutSize)) {
        *inoutSize = static_cast<int32_t>(size);
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    if (size > 0) std::memcpy(out, work.data(), size);
    *inoutSize = static_cast<int32_t>(size);
    return ZR_OK;
}

uint32_t RecvData(Side& side, ZrSocket sock, uint8_t* out, int32_t* inoutSize) {
    // A null buffer is allowed only with a size of 0.
    if (sock <= 0 || inoutSize == nullptr || *inoutSize < 0 || (out == nullptr && *inoutSize > 0)) {
        return ZR_ERR_INVALID_PARAM;
    }
    // Any type other than UDP is read as TCP.
    return side.Type() == ZR_COMM_UDP ? ReceiveUdp(side, sock, out, inoutSize)
                                      : ReceiveTcp(sock, out, inoutSize);
}

uint32_t Release(ZrSocket* sock) {
    if (sock == nullptr) return ZR_ERR_INVALID_PARAM;
    // The temporary UniqueFd takes the descriptor and closes it at once.
    UniqueFd(*sock).reset();
    *sock = ZR_INVALID_SOCKET;
    return ZR_OK;
}

}  // namespace
}  // namespace zr

using namespace zr;

ZR_API uint32_t ZrCommClientInit(uint32_t type, const ZrCommAddr* addr, ZrSocket* out) {
    if (addr == nullptr || addr->ip == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
    return Guarded([&] {
        // The type is stored before it is checked, so an unknown type still replaces the client's
        // type.
        Client().Set(type);
        if (type == ZR_COMM_TCP) return ConnectTcp(*addr, out);
        if (type != ZR_COMM_UDP) return ZR_ERR_INVALID_PARAM;
        Client().SetPeer(addr->ip, addr->port);
        UniqueFd s(platform::CreateUdpSocket());
        if (!s) return LastError();
        // The UDP client binds every local address at the peer's port, so it receives on the port
        // it sends to.
        if (!platform::BindIPv4(s.get(), "0.0.0.0", addr->port)) return LastError();
        *out = s.release();
        return ZR_OK;
    });
}

ZR_API uint32_t ZrCommClientMulticast(ZrSocket sock, const char* groupIp) {
    if (sock < 0 || groupIp == nullptr) return ZR_ERR_INVALID_PARAM;
    return Guarded([&] {
        if (!platform::JoinMulticastGroup(sock, groupIp)) return LastError();
        std::string ip;
        uint16_t port = 0;
        Client().Peer(&ip, &port);
        // Sends now go to the group address at the port kept from init.
        Client().SetPeer(groupIp, port);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrCommClientGetServerInfo(ZrSocket sock, ZrCommPeerInfo* info) {
    return Guarded([&] { return PeerInfo(sock, info); });
}

ZR_API uint32_t ZrCommClientSetParam(ZrSocket sock, uint32_t which, const uint32_t* seconds) {
    return zr::Guarded([&]() -> uint32_t { return SetParam(sock, which, seconds); });
}

ZR_API uint32_t ZrCommClientGetParam(ZrSocket sock, uint32_t which, uint32_t* seconds) {
    return zr::Guarded([&]() -> uint32_t { return GetParam(sock, which, seconds); });
}

ZR_API uint32_t ZrCommClientSendData(ZrSocket sock, const uint8_t* data, uint32_t len) {
    return Guarded([&] { return SendData(Client(), sock, data, len, false); });
}

ZR_API uint32_t ZrCommClientRecvData(ZrSocket sock, uint8_t* out, int32_t* inoutSize) {
    return Guarded([&] { return RecvData(Client(), sock, out, inoutSize); });
}

ZR_API uint32_t ZrCommClientRelease(ZrSocket* sock) {
    return zr::Guarded([&]() -> uint32_t { return Release(sock); });
}

ZR_API uint32_t ZrCommServerInit(uint32_t type, const ZrCommServerParam* param, ZrSocket* out) {
    if (param == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
    return Guarded([&] {
        Server().Set(type);
        if (type == ZR_COMM_UDP) {
            if (param->ip == nullptr) return ZR_ERR_INVALID_PARAM;
            Server().SetPeer(param->ip, param->port);
            // The UDP server socket is returned unbound; its sends go to the peer given in param.
            const int s = platform::CreateUdpSocket();
            if (s == platform::kNoSocket) return LastError();
            *out = s;
            return ZR_OK;
        }
        if (type != ZR_COMM_TCP) return ZR_ERR_INVALID_PARAM;
        UniqueFd s(platform::CreateTcpSocket());
        if (!s) return LastError();
        if (!platform::BindIPv4(s.get(), "0.0.0.0", param->port) ||
            !platform::Listen(s.get(),
                              static_cast<int>(std::min<uint32_t>(param->backlog, INT32_MAX)))) {
            return LastError();
        }
        *out = s.release();
        return ZR_OK;
    });
}

ZR_API uint32_t ZrCommServerWaitConnect(ZrSocket listenSock, ZrSocket* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (out == nullptr) return ZR_ERR_INVALID_PARAM;
        UniqueFd s;
        // A failed accept or a negative listening socket still returns ZR_OK, with kNoSocket in
        // *out.
        if (listenSock < 0 ||
            platform::AcceptNext(listenSock, &s) != platform::AcceptResult::Accepted) {
            s.reset();
        }
        *out = s ? s.release() : platform::kNoSocket;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrCommServerGetClientInfo(ZrSocket sock, ZrCommPeerInfo* info) {
    return Guarded([&] { return PeerInfo(sock, info); });
}

ZR_API uint32_t ZrCommServerSetParam(ZrSocket sock, uint32_t which, const uint32_t* seconds) {
    return zr::Guarded([&]() -> uint32_t { return SetParam(sock, which, seconds); });
}

ZR_API uint32_t ZrCommServerGetParam(ZrSocket sock, uint32_t which, uint32_t* seconds) {
    return zr::Guarded([&]() -> uint32_t { return GetParam(sock, which, seconds); });
}

ZR_API uint32_t ZrCommServerSendData(ZrSocket sock, const uint8_t* data, uint32_t len) {
    return Guarded([&] { return SendData(Server(), sock, data, len, true); });
}

ZR_API uint32_t ZrCommServerRecvData(ZrSocket sock, uint8_t* out, int32_t* inoutSize) {
    return Guarded([&] { return RecvData(Server(), sock, out, inoutSize); });
}

ZR_API uint32_t ZrCommServerRelease(ZrSocket* sock) {
    return zr::Guarded([&]() -> uint32_t { return Release(sock); });
}
