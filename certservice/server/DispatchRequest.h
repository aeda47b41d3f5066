// The dispatch step: runs the adapter of the request named in the record and
// keeps its result as the record's status. Runs in the device worker, or in
// the service itself for a request that needs no device.
#pragma once

#include "certservice/server/RequestContext.h"

namespace zr {

void DispatchRequest(RequestContext& record);

}  // namespace zr
