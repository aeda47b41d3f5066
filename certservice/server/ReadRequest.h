// The reading step: one HTTP request of at most 2 MB (header and body
// together), the Origin rule, the method, and the JSON check with the copy
// into the record. Everything it reports is in the record; it never writes
// to the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/SecureBuffer.h"
#include "certservice/server/RequestContext.h"
#include "certservice/server/ServiceSettings.h"

namespace zr {

// The whole request, from the start of the TLS handshake to its last byte,
// must arrive within this time after the connection was accepted.
inline constexpr int kRequestDeadlineMs = 5000;
inline constexpr size_t kReadChunk = 4096;

struct RequestHead {
    size_t headerLength = 0;     // through the first "\r\n\r\n"
    uint64_t contentLength = 0;  // saturates instead of wrapping
    uint64_t total = 0;          // headerLength + contentLength
};

enum class HeadResult { Ok, Incomplete, BadLength };
// The header ends at the first blank line; "Content-Length: " is looked for
// only on its lines (never in the body). Incomplete: no blank line or no
// such line. BadLength: a negative length.
HeadResult ParseContentLength(std::string_view data, RequestHead* head);

// True when the text up to the first blank (at most 100 characters) is "POST".
bool IsPostRequest(std::string_view data);

// The body: up to contentLength bytes after the header that did arrive,
// ending at the first NUL byte.
std::string_view ExtractBody(std::string_view data, const RequestHead& head);

// The steps over the whole request once it has arrived: the method, then
// the body's JSON into the record. REQ_OK, REQ_METHOD_NOT_ALLOWED or
// REQ_BAD_HEAD_DATA.
int32_t ParseRequest(std::string_view request, const RequestHead& head, RequestContext& record);

enum class OriginResult { None, Allowed, Refused };
// The Origin header of the request's header lines (name case-insensitive).
// More than one Origin line is refused.
OriginResult CheckOrigin(std::string_view header, const ServiceSettings& settings,
                         std::string* origin);

// The reading step over the bytes of one connection as they arrive, each
// TLS record's in one piece. The header must come with the first record
// (or with the first two, when the first held a single byte); the body may
// follow in any number of records.
class RequestReader {
public:
    explicit RequestReader(const ServiceSettings& settings) : settings_(settings) {}

    // At most this many bytes are to be read next.
    size_t NextReadSize() const;

    // The next bytes that arrived (n > 0). True when the request has been
    // read (the record's status says how it went); false while more is to
    // come.
    bool Add(const char* data, size_t n, RequestContext& record);
    // The client closed its side before the request was read: true when
    // the record now holds the request as far as it came (a short body
    // counts as its end); false when there is nothing to answer
    // (NET_PEER_CLOSED).
    bool ClientClosed(RequestContext& record);
    // A read failed, or the deadline passed, before the request was read:
    // true when the request is to be answered (what came is a broken
    // header); false otherwise (NET_TLS_FAILED before the first bytes,
    // NET_READ_FAILED in the body).
    bool ReadFailed(RequestContext& record);

private:
    enum class Stage { First, Second, Body, Done };
    bool HeadArrived(RequestContext& record);
    bool Finish(RequestContext& record);
    void Append(const char* data, size_t n);
    // Done: the request's bytes are wiped and their memory freed.
    void Release();

    const ServiceSettings& settings_;
    Stage stage_ = Stage::First;
    // The request may carry PINs: every copy of it is wiped when freed.
    SecureString request_;
    RequestHead head_;
};

}  // namespace zr
