// The dispatch step: runs the adapter of the request the record carries,
// with the key device, and keeps its result as the record's status. Runs in
// the device worker (after the device-open step), or in the service itself,
// without a device, for a request that needs none.
#pragma once

#include "certservice/server/RequestContext.h"

class CZrExampleSkfRequests;

namespace zr {

void DispatchRequest(RequestContext& record, CZrExampleSkfRequests* device);

}  // namespace zr
