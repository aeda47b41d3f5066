// The JSON check of a request body and its copy into the record.
#include "certservice/server/ValidateRequest.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/RecordCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zr::RequestContext record;
    zr::ValidateRequest(zr::fuzz::AsText(data, size), record);
    FUZZ_CHECK(zr::fuzz::RecordTextsTerminated(record));
    return 0;
}
