#include "certservice/server/ReadRequest.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "base/AsciiCase.h"
#include "base/SecureBuffer.h"
#include "certservice/server/ValidateRequest.h"

namespace zr {

namespace {

constexpr std::string_view kHeaderEnd = "\r\n\r\n";
constexpr std::string_view kContentLength = "Content-Length: ";

// Decimal as the C library's atoi reads it (leading blanks, a sign, digits
// up to the first other character), but saturating instead of overflowing.
// False for a negative value.
bool ReadLength(std::string_view text, uint64_t* value) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    uint64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const uint64_t digit = static_cast<uint64_t>(text[i] - '0');
        v = v > (UINT64_MAX - digit) / 10 ? UINT64_MAX : v * 10 + digit;
    }
    if (negative && v != 0) return false;
    *value = v;
    return true;
}

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

HeadResult ParseContentLength(std::string_view data, RequestHead* head) {
    const size_t end = data.find(kHeaderEnd);
    if (end == std::string_view::npos) return HeadResult::Incomplete;
    // The header through its first line end of the blank line, so that every
    // header line is preceded and followed by "\r\n".
    const std::string_view header = data.substr(0, end + 2);
    size_t line = std::string_view::npos;
    for (size_t at = header.find("\r\n"); at != std::string_view::npos;
         at = header.find("\r\n", at + 2)) {
        if (header.substr(at + 2, kContentLength.size()) == kContentLength) {
            line = at + 2;
            break;
        }
    }
    if (line == std::string_view::npos) return HeadResult::Incomplete;
    const size_t valueStart = line + kContentLength.size();
    const size_t valueEnd = header.find("\r\n", valueStart);
    uint64_t length = 0;
    if (!ReadLength(header.substr(valueStart, valueEnd - valueStart), &length)) {
        return HeadResult::BadLength;
    }
    head->headerLength = end + kHeaderEnd.size();
    head->contentLength = length;
    head->total =
        length > UINT64_MAX - head->headerLength ? UINT64_MAX : head->headerLength + length;
    return HeadResult::Ok;
}

bool IsPostRequest(std::string_view data) {
    const std::string_view start = data.substr(0, 100);
    return start.substr(0, start.find(' ')) == "POST";
}

std::string_view ExtractBody(std::string_view data, const RequestHead& head) {
    std::string_view body = data.substr(std::min(head.headerLength, data.size()));
    if (body.size() > head.contentLength) body = body.substr(0, head.contentLength);
    return body.substr(0, body.find('\0'));
}

int32_t ParseRequest(std::string_view request, const RequestHead& head, RequestContext& r) {
    if (!IsPostRequest(request)) return REQ_METHOD_NOT_ALLOWED;
    if (!ValidateRequest(ExtractBody(request, head), r)) return REQ_BAD_HEAD_DATA;
    return REQ_OK;
}

OriginResult CheckOrigin(std::string_view header, const ServiceSettings& settings,
                         std::string* origin) {
    origin->clear();
    int found = 0;
    std::string_view value;
    size_t at = header.find("\r\n");
    while (at != std::string_view::npos) {
        const size_t start = at + 2;
        const size_t next = header.find("\r\n", start);
        const std::string_view line = header.substr(
            start, next == std::string_view::npos ? std::string_view::npos : next - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && EqualsNoCase(line.substr(0, colon), "Origin")) {
            ++found;
            value = TrimBlanks(line.substr(colon + 1));
        }
        at = next;
    }
    if (found == 0) return OriginResult::None;
    if (found > 1) return OriginResult::Refused;
    const std::string text(value);
    if (!settings.IsOriginAllowed(text)) return OriginResult::Refused;
    *origin = text;
    return OriginResult::Allowed;
}

size_t RequestReader::NextReadSize() const {
    switch (stage_) {
        case Stage::First:
            return kReadChunk;
        case Stage::Second:
            return kReadChunk - 1;
        case Stage::Body:
            return std::min(kReadChunk, kMaxRequestBytes - request_.size());
        case Stage::Done:
            break;
    }
    return 0;
}

void RequestReader::Append(const char* data, size_t n) {
    // Room as the bytes arrive, never more than the request declared: a
    // client that sent only its header holds no room for its body. Eight
    // times the room each time keeps the copies few (a body of 2 MB moves
    // three times); a large block's pages that were never written cost
    // nothing.
    const size_t needed = request_.size() + n;
    if (needed > request_.capacity()) {
        const size_t limit = std::max<size_t>(
            needed, static_cast<size_t>(std::min<uint64_t>(head_.total, kMaxRequestBytes)));
        request_.reserve(std::min(std::max(needed, 8 * request_.capacity()), limit));
    }
    request_.append(data, n);
}

void RequestReader::Release() {
    stage_ = Stage::Done;
    SecureString().swap(request_);
}

bool RequestReader::Add(const char* data, size_t n, RequestContext& r) {
    switch (stage_) {
        case Stage::First:
            Append(data, n);
            // Some clients send the first byte of a request in a record of
            // its own; the rest of the header then follows in the next one.
            if (n == 1) {
                stage_ = Stage::Second;
                return false;
            }
            return HeadArrived(r);
        case Stage::Second:
            Append(data, n);
            return HeadArrived(r);
        case Stage::Body:
            Append(data, std::min(n, kMaxRequestBytes - request_.size()));
            return request_.size() >= head_.total ? Finish(r) : false;
        case Stage::Done:
            break;
    }
    return true;
}

bool RequestReader::ClientClosed(RequestContext& r) {
    switch (stage_) {
        case Stage::First:
            Release();
            r.status = NET_PEER_CLOSED;
            return false;
        case Stage::Second:
            return HeadArrived(r);
        case Stage::Body:
            // What arrived is the request.
            return Finish(r);
        case Stage::Done:
            break;
    }
    return true;
}

bool RequestReader::ReadFailed(RequestContext& r) {
    switch (stage_) {
        case Stage::First:
            Release();
            r.status = NET_TLS_FAILED;
            return false;
        case Stage::Second:
            return HeadArrived(r);
        case Stage::Body:
            Release();
            r.status = NET_READ_FAILED;
            return false;
        case Stage::Done:
            break;
    }
    return true;
}

bool RequestReader::HeadArrived(RequestContext& r) {
    if (ParseContentLength(request_, &head_) != HeadResult::Ok) {
        // Not a request this service can read (no length, a negative one,
        // another framing, or a header split over records): a clear refusal
        // rather than a silent close, which browsers report as a network
        // failure.
        r.status = REQ_BAD_FRAMING;
        Release();
        return true;
    }
    if (CheckOrigin(std::string_view(request_).substr(0, head_.headerLength), settings_,
                    &r.origin) == OriginResult::Refused) {
        r.status = REQ_ORIGIN_REFUSED;
        Release();
        return true;
    }
    if (head_.total > kMaxRequestBytes) {
        r.status = NET_REQUEST_TOO_LARGE;
        Release();
        return true;
    }
    if (request_.size() >= head_.total) return Finish(r);
    stage_ = Stage::Body;
    return false;
}

bool RequestReader::Finish(RequestContext& r) {
    r.status = ParseRequest(request_, head_, r);
    Release();
    return true;
}

}  // namespace zr
