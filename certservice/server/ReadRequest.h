// The reading step: TLS handshake, one HTTP request of at most 2 MB (header
// and body together), the Origin rule, the method, and the JSON check with
// the copy into the record. Everything it reports is in the record; it never
// writes to the client.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "certservice/device/RequestContext.h"
#include "certservice/server/ServiceSettings.h"
#include "certservice/server/TlsConnection.h"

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

// The whole reading step on the connection, within the connection's
// deadline. A connection that is to get no answer is closed here.
void ReadRequest(TlsConnection& connection, RequestContext& record,
                 const ServiceSettings& settings);

}  // namespace zr
