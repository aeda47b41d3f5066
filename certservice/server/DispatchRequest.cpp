/*
 * Runs the adapter in the record's table row and stores what it returns as the record's status;
 * with no row, the status is left unchanged.
 */
#include "certservice/server/DispatchRequest.h"

#include "certservice/server/RequestTable.h"

namespace zr {

void DispatchRequest(RequestContext& r, KeyDevice* device) {
    if (r.row() != nullptr) r.status = r.row()->adapter(r, device);
}

}  // namespace zr
