// The JSON check of a request body and the copy of its members into the
// record: a JSON object whose "function" names one of the requests and
// that carries every member that request needs.
#pragma once

#include <string_view>

#include "certservice/server/RequestContext.h"

namespace zr {

// True with the record carrying the request and its inputs. False (the
// record carrying no request) when the text is not such an object, when a
// member is an array or an object, or when a text member does not fit its
// field.
bool ValidateRequest(std::string_view body, RequestContext& record);

}  // namespace zr
