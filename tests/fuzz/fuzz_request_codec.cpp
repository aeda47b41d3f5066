// The record codec between the service and its device worker, both ways.
// The first octet picks the direction (its low bit) and, for the outputs,
// the request whose record they come back to (the rest of it). What
// decodes must leave every text terminated, and must encode to octets that
// decode to a record encoding the same way again.
#include <iterator>

#include "base/SecureBuffer.h"
#include "certservice/server/RequestCodec.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/RecordCheck.h"

namespace {

// The record as the service holds it before the outputs come back: the
// request it sent. In: none, the bytes name it.
void Prepare(zr::RequestContext& record, zr::FieldFlow flow, uint8_t selector) {
    if (flow == zr::FieldFlow::In) return;
    const zr::RequestRows rows;
    const auto count = static_cast<size_t>(std::distance(rows.begin(), rows.end()));
    record.Begin(rows.begin()[(selector >> 1) % count]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t selector = zr::fuzz::TakeSelector(&data, &size);
    const zr::FieldFlow flow = selector % 2 == 0 ? zr::FieldFlow::In : zr::FieldFlow::Out;
    zr::RequestContext record;
    Prepare(record, flow, selector);
    zr::ByteReader in(data, size);
    if (!zr::DecodeRequestFields(in, flow, record)) {
        FUZZ_CHECK(zr::fuzz::RecordTextsTerminated(record));
        return 0;
    }
    FUZZ_CHECK(record.row() != nullptr);
    FUZZ_CHECK(zr::fuzz::RecordTextsTerminated(record));
    zr::SecureBytes once;
    zr::EncodeRequestFields(record, flow, &once);
    zr::RequestContext again;
    Prepare(again, flow, selector);
    zr::ByteReader back(once.data(), once.size());
    FUZZ_CHECK(zr::DecodeRequestFields(back, flow, again));
    FUZZ_CHECK(back.empty());
    FUZZ_CHECK(again.row() == record.row());
    zr::SecureBytes twice;
    zr::EncodeRequestFields(again, flow, &twice);
    FUZZ_CHECK(twice == once);
    return 0;
}
