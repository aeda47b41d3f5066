// The dispatch step: runs the adapter of the request named in the record and
// keeps its result as the record's status. Runs in the device worker.
#pragma once

#include "certservice/device/RequestContext.h"

namespace zr {

void DispatchRequest(RequestContext& record);

}  // namespace zr
