// The JSON check of a request body and the copy of its members into the
// record: a JSON object whose "function" names one of the requests and
// that carries every member that request needs.
#pragma once

#include <string_view>

#include "certservice/device/RequestContext.h"

namespace zr {

// False (the record's fields untouched but possibly partly filled) when the
// text is not such an object, when a member is an array or an object, or
// when a text member does not fit its field.
bool ValidateRequest(std::string_view body, RequestContext& record);

}  // namespace zr
