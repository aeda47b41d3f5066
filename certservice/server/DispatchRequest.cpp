#include "certservice/server/DispatchRequest.h"

#include "certservice/device/RequestTable.h"

namespace zr {

void DispatchRequest(RequestContext& r) {
    const RequestRow* row = FindRequest(r);
    if (row != nullptr) r.status = row->adapter(r);
}

}  // namespace zr
