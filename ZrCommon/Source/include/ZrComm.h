// A thin IPv4 socket layer: a client side and a server side, each over TCP
// (type 0) or UDP (type 1). The transport type and the UDP peer are kept
// per side for the whole process: the last init of a side sets them, and a
// received datagram makes its sender that side's peer.
#pragma once

#include "ZrApi.h"

extern "C" {
typedef int32_t ZrSocket;
#define ZR_INVALID_SOCKET (-1)

#define ZR_COMM_TCP 0u
#define ZR_COMM_UDP 1u
// SetParam / GetParam: which time-out.
#define ZR_COMM_RECV_TIMEOUT 1u
#define ZR_COMM_SEND_TIMEOUT 2u
// The room of ZrCommPeerInfo.ip, in characters.
#define ZR_COMM_IP_TEXT 260u

typedef struct ZrCommAddr {
    char* ip;  // dotted IPv4 text
    uint16_t port;
} ZrCommAddr;

typedef struct ZrCommServerParam {
    char* ip;
    uint16_t port;
    uint32_t backlog;
} ZrCommServerParam;

typedef struct ZrCommPeerInfo {
    char* ip;  // the caller's buffer of ZR_COMM_IP_TEXT characters
    uint16_t port;
} ZrCommPeerInfo;

// TCP: connects, waiting at most 5 s (ZR_ERR_TIMEOUT); the socket is left
// non-blocking. UDP: the address becomes the peer; the socket is bound to
// any local address at the peer's port.
ZR_API uint32_t ZrCommClientInit(uint32_t type, const ZrCommAddr* addr, ZrSocket* out);
// Joins a multicast group (loop-back on) and makes it the UDP peer.
ZR_API uint32_t ZrCommClientMulticast(ZrSocket sock, const char* groupIp);
ZR_API uint32_t ZrCommClientGetServerInfo(ZrSocket sock, ZrCommPeerInfo* info);
// Receive (1) or send (2) time-out, in whole seconds.
ZR_API uint32_t ZrCommClientSetParam(ZrSocket sock, uint32_t which, const uint32_t* seconds);
ZR_API uint32_t ZrCommClientGetParam(ZrSocket sock, uint32_t which, uint32_t* seconds);
// TCP: all of data; UDP: one datagram to the peer.
ZR_API uint32_t ZrCommClientSendData(ZrSocket sock, const uint8_t* data, uint32_t len);
// TCP: *inoutSize bytes, or what arrived before the peer closed; *inoutSize
// becomes the count. UDP: one datagram of at most 32768 bytes into the
// *inoutSize bytes at out (a longer one: ZR_ERR_BUFFER_TOO_SMALL and its
// size); its sender becomes the peer.
ZR_API uint32_t ZrCommClientRecvData(ZrSocket sock, uint8_t* out, int32_t* inoutSize);
// Closes the socket; *sock becomes ZR_INVALID_SOCKET.
ZR_API uint32_t ZrCommClientRelease(ZrSocket* sock);

// TCP: listens on any local address at the port; UDP: the parameter's
// address becomes the peer of an unbound socket.
ZR_API uint32_t ZrCommServerInit(uint32_t type, const ZrCommServerParam* param, ZrSocket* out);
// Accepts one connection (blocking); ZR_INVALID_SOCKET on failure.
ZR_API uint32_t ZrCommServerWaitConnect(ZrSocket listenSock, ZrSocket* out);
ZR_API uint32_t ZrCommServerGetClientInfo(ZrSocket sock, ZrCommPeerInfo* info);
ZR_API uint32_t ZrCommServerSetParam(ZrSocket sock, uint32_t which, const uint32_t* seconds);
ZR_API uint32_t ZrCommServerGetParam(ZrSocket sock, uint32_t which, uint32_t* seconds);
ZR_API uint32_t ZrCommServerSendData(ZrSocket sock, const uint8_t* data, uint32_t len);
ZR_API uint32_t ZrCommServerRecvData(ZrSocket sock, uint8_t* out, int32_t* inoutSize);
ZR_API uint32_t ZrCommServerRelease(ZrSocket* sock);
}
