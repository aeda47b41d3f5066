#include "certservice/server/DispatchRequest.h"

#include "certservice/server/RequestTable.h"

namespace zr {

void DispatchRequest(RequestContext& r) {
    if (r.row() != nullptr) r.status = r.row()->adapter(r);
}

}  // namespace zr
