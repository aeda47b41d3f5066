// The request record: the one object that carries a connection through the
// service. The reading step fills the request name and the inputs, the
// device-open step and the adapters fill the outputs, the answer step reads
// them. One parameter block per request name, side by side; a request uses
// only its own block. The blocks and the fields each request reads and
// writes are the rows of Requests.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "certservice/device/Requests.h"

namespace zr {

// Request status. Besides these the record carries whatever result code the
// dispatched device operation returned.
constexpr int32_t REQ_OK = 0;
constexpr int32_t REQ_BAD_DEVICE_PARAM = 9001;
constexpr int32_t REQ_METHOD_NOT_ALLOWED = 9002;
constexpr int32_t REQ_BAD_HEAD_DATA = 9003;
constexpr int32_t REQ_BAD_POST_DATA = 9004;
constexpr int32_t REQ_SIGN_DATA_ERROR = 9005;
constexpr int32_t REQ_NO_DEVICE = 9006;
constexpr int32_t REQ_GET_CERT_ERROR = 9007;
constexpr int32_t REQ_TEXT_ERROR = 9008;
constexpr int32_t REQ_PIN_LOCK = 9009;
constexpr int32_t REQ_TIMEOUT = 9010;
// A browser request from an origin outside the settings' allow-list.
constexpr int32_t REQ_ORIGIN_REFUSED = 9011;
// A request whose framing the service does not read (no "Content-Length: "
// line, a negative length, no blank line after the header in its first
// record).
constexpr int32_t REQ_BAD_FRAMING = 9012;

constexpr int32_t NET_STARTUP_FAILED = 8001;
constexpr int32_t NET_SOCKET_FAILED = 8002;
constexpr int32_t NET_BIND_FAILED = 8003;
constexpr int32_t NET_LISTEN_FAILED = 8004;
constexpr int32_t NET_NOT_ANSWERED = 8005;
constexpr int32_t NET_ACCEPT_FAILED = 8006;
constexpr int32_t NET_READ_FAILED = 8008;
constexpr int32_t NET_REQUEST_TOO_LARGE = 8009;
// The process that runs the device operations ended before it answered.
constexpr int32_t NET_WORKER_FAILED = 8010;
// The device was busy with other requests for longer than the settings'
// DeviceWaitLimitMs: the request was not run.
constexpr int32_t NET_DEVICE_BUSY = 8011;
constexpr int32_t NET_PEER_CLOSED = 10000;
constexpr int32_t NET_TLS_FAILED = 50001;

// Largest request (header and body together) and so the widest input text.
constexpr size_t kMaxRequestBytes = 2097152;
constexpr size_t kInDataWidth = 2097152;
constexpr size_t kPlaintextWidth = 2097152;
constexpr size_t kCiphertextWidth = 2101248;

constexpr size_t kDevIdWidth = 32;
constexpr size_t kMaxListedDevices = 20;
constexpr size_t kDeviceIdSlotWidth = 16;
constexpr size_t kDeviceNameSlotWidth = 256;

// One parameter block per request, <Name>Block (Requests.h).
#define ZR_REQUEST_BLOCK(Name, member, answer, device, block, fields) \
    struct Name##Block {                                              \
        ZR_UNPAREN block                                              \
    };
ZR_REQUESTS(ZR_REQUEST_BLOCK)
#undef ZR_REQUEST_BLOCK

struct RequestContext {
    RequestContext();
    // Wipes the PINs (and every other text) before the memory is released.
    ~RequestContext();
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    // The connection itself travels beside the record (the service's loop
    // owns it); the record keeps only what the answer needs of it.
    std::string origin;  // the request's Origin header when allowed, for the answer

    int32_t status;
    char function[1024];

    // The requests' blocks side by side, each named as its row says.
#define ZR_REQUEST_MEMBER(Name, member, answer, device, block, fields) Name##Block member;
    ZR_REQUESTS(ZR_REQUEST_MEMBER)
#undef ZR_REQUEST_MEMBER
};

}  // namespace zr
