// The record codec between the service and its device worker, both ways.
// The first octet picks the direction. What decodes must leave every text
// terminated, and must encode to octets that decode to a record encoding
// the same way again.
#include "base/SecureBuffer.h"
#include "certservice/server/RequestCodec.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/RecordCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zr::FieldFlow flow =
        zr::fuzz::TakeSelector(&data, &size) % 2 == 0 ? zr::FieldFlow::In : zr::FieldFlow::Out;
    zr::RequestContext record;
    zr::ByteReader in(data, size);
    if (!zr::DecodeRequestFields(in, flow, record)) {
        FUZZ_CHECK(zr::fuzz::RecordTextsTerminated(record));
        return 0;
    }
    FUZZ_CHECK(zr::fuzz::RecordTextsTerminated(record));
    zr::SecureBytes once;
    zr::EncodeRequestFields(record, flow, &once);
    zr::RequestContext again;
    zr::ByteReader back(once.data(), once.size());
    FUZZ_CHECK(zr::DecodeRequestFields(back, flow, again));
    FUZZ_CHECK(back.empty());
    zr::SecureBytes twice;
    zr::EncodeRequestFields(again, flow, &twice);
    FUZZ_CHECK(twice == once);
    return 0;
}
