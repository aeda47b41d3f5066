// The request record: the one object that carries a request through the
// service. The reading step names the request and fills its inputs, the
// device-open step and the adapter fill the outputs, the answer step reads
// them. The record holds the parameter block of that one request, made when
// the request has been read; until then it holds only the status. The
// blocks and the fields each request reads and writes are the rows of
// Requests.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "certservice/server/Requests.h"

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
#define ZR_REQUEST_BLOCK(Name, answer, device, block, fields) \
    struct Name##Block {                                      \
        ZR_UNPAREN block                                      \
    };
ZR_REQUESTS(ZR_REQUEST_BLOCK)
#undef ZR_REQUEST_BLOCK

// Each request by name, in the order of the rows.
enum class RequestId : uint8_t {
#define ZR_REQUEST_ID(Name, ...) Name,
    ZR_REQUESTS(ZR_REQUEST_ID)
#undef ZR_REQUEST_ID
};

// The request whose block is Block.
template <typename Block>
struct RequestIdOf;
#define ZR_REQUEST_ID_OF(Name, ...)                         \
    template <>                                             \
    struct RequestIdOf<Name##Block> {                       \
        static constexpr RequestId value = RequestId::Name; \
    };
ZR_REQUESTS(ZR_REQUEST_ID_OF)
#undef ZR_REQUEST_ID_OF

struct RequestRow;

// Makes an empty block of the row in `storage` (row.blockSize bytes):
// numbers 0, texts all zero, strings empty.
void MakeBlock(const RequestRow& row, void* storage);
// Wipes every field of the block (the strings' whole buffers too) and
// ends it; the storage is then the caller's again.
void EndBlock(const RequestRow& row, void* storage);

class RequestContext {
public:
    RequestContext() = default;
    // Wipes the block (PINs and every other text) before it is released.
    ~RequestContext() { Forget(); }
    RequestContext(const RequestContext&) = delete;
    RequestContext& operator=(const RequestContext&) = delete;

    // The connection itself travels beside the record (the service's loop
    // owns it); the record keeps only what the answer needs of it.
    std::string origin;  // the request's Origin header when allowed, for the answer

    int32_t status = 0;

    // The record now carries the request of `row`, with a new, empty block
    // (any earlier block is wiped and released first).
    void Begin(const RequestRow& row);
    // Wipes and releases the block: the record names no request any more
    // (the status and the origin stay).
    void Forget();

    // The request the record carries; null before one was read.
    const RequestRow* row() const { return row_; }
    bool Is(RequestId id) const { return row_ != nullptr && id_ == id; }
    // The block, as the request's own type: null when the record carries
    // another request or none.
    template <typename Block>
    Block* As() {
        return Is(RequestIdOf<Block>::value) ? static_cast<Block*>(block_) : nullptr;
    }
    template <typename Block>
    const Block* As() const {
        return Is(RequestIdOf<Block>::value) ? static_cast<const Block*>(block_) : nullptr;
    }
    // The block untyped, for the row's field descriptions (RequestTable.h).
    void* block() const { return block_; }

private:
    const RequestRow* row_ = nullptr;
    RequestId id_ = RequestId{};
    void* block_ = nullptr;
};

}  // namespace zr
