// The DER tree decoder and the byte-level header readers. What decodes must
// encode back to exactly the input.
#include <cstring>
#include <vector>

#include "ZrDer.h"
#include "ZrError.h"
#include "asn1/ZrBer.h"
#include "tests/fuzz/FuzzCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto len = static_cast<uint32_t>(size);

    uint16_t tag = 0;
    uint32_t contentLen = 0, headerLen = 0;
    if (size > 0 && ZrDerGetTagAndLen(data, len, &tag, &contentLen, &headerLen) == ZR_OK) {
        FUZZ_CHECK(uint64_t{headerLen} + contentLen <= size);
    }
    if (size >= 2 + 4) {
        uint32_t field = 0;
        const uint32_t total = ZrDerGetElementLen(data, &field);
        if (total != 0) FUZZ_CHECK(field >= 1 && field <= 5 && total >= 1 + field);
    }

    zr::BerNodePtr root;
    if (zr::BerDecode(zr::ByteView(data, size), &root) != ZR_OK) return 0;
    // Only DER decodes, and DER has one encoding per tree: the tree writes
    // back the input octet for octet.
    std::vector<uint8_t> encoded;
    FUZZ_CHECK(zr::BerEncode(root.get(), &encoded) == ZR_OK);
    FUZZ_CHECK(encoded.size() == size && std::memcmp(encoded.data(), data, size) == 0);
    return 0;
}
