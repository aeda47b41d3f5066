// The service's reading steps over the octets of one request as they came
// off the TLS connection: the header's length and Origin, the size limit,
// then the method and the JSON body into the record.
#include <algorithm>

#include "certservice/server/ReadRequest.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/RecordCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const zr::ServiceSettings settings = [] {
        zr::ServiceSettings s;
        s.allowedOrigins = {"https://allowed.example"};
        return s;
    }();
    const std::string_view request = zr::fuzz::AsText(data, size);
    zr::RequestHead head;
    if (zr::ParseContentLength(request, &head) != zr::HeadResult::Ok) return 0;
    FUZZ_CHECK(head.headerLength <= size);
    zr::RequestContext record;
    if (zr::CheckOrigin(request.substr(0, head.headerLength), settings, &record.origin) ==
        zr::OriginResult::Refused) {
        return 0;
    }
    FUZZ_CHECK(record.origin.empty() || settings.IsOriginAllowed(record.origin));
    if (head.total > zr::kMaxRequestBytes) return 0;
    const std::string_view whole = request.substr(0, static_cast<size_t>(head.total));
    const int32_t status = zr::ParseRequest(whole, head, record);
    FUZZ_CHECK(status == zr::REQ_OK || status == zr::REQ_METHOD_NOT_ALLOWED ||
               status == zr::REQ_BAD_HEAD_DATA);
    FUZZ_CHECK(zr::fuzz::RecordTextsTerminated(record));
    return 0;
}
