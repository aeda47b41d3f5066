// The answer step: a JSON body built from the request's outputs, the status
// line chosen by the status, a fixed set of header lines (browsers read them
// byte for byte, the odd ones included). The connection sends it and then
// closes: the end of the body is the end of the connection.
#pragma once

#include <string>

#include "certservice/server/RequestContext.h"

namespace zr {

// "HTTP/1.1 " is followed by this line: a fixed text for the service's own
// codes, otherwise "500 Else Error = " and the value.
std::string StatusLine(int32_t status, const std::string& body);

// The answer body for the record's request and status (may be empty).
std::string BuildAnswerBody(const RequestContext& record);

// The whole answer. `origin` is the allowed Origin to echo; empty gives "*".
// A request refused before it was read (its origin, or its framing) gets no
// Access-Control-Allow-Origin line at all. The body follows a success, and
// a failure too when `bodyOnFailure` is set.
bool BuildHttpAnswer(const std::string& body, int32_t status, const std::string& origin,
                     std::string* answer, bool bodyOnFailure = false);

// Time for sending one answer and closing the connection.
inline constexpr int kAnswerTimeLimitMs = 5000;

// The answer to the record; false when the connection is to be closed
// without one (a failed handshake or first read, a client that closed
// before sending, a read that failed in the body).
bool AnswerFor(const RequestContext& record, std::string* answer);

}  // namespace zr
