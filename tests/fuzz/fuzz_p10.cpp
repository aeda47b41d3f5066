// Certificate requests: decoding and the signature check.
#include "ZrAsym.h"
#include "ZrError.h"
#include "ZrP10.h"
#include "tests/fuzz/FuzzCheck.h"

// Passes the raw bytes to ZrP10ParseRequest with a 1024-byte name buffer; on success, the reported
// name length must fit that buffer.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ZrAsymKey key{}, second{};
    char dn[1024];
    uint32_t dnLen = sizeof dn;
    if (ZrP10ParseRequest(data, static_cast<uint32_t>(size), &key, &second, dn, &dnLen) == ZR_OK) {
        FUZZ_CHECK(dnLen <= sizeof dn);
    }
    return 0;
}
