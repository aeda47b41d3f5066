// The DER forms of keys and SM2 signatures. The first octet picks the
// decoder. The decoders read DER only, and our encoders write DER: whatever
// decodes (and is of a kind the encoder writes) encodes back to exactly the
// input.
#include <cstring>
#include <vector>

#include "ZrAsym.h"
#include "ZrDer.h"
#include "ZrError.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

using DecodeFn = uint32_t (*)(const uint8_t*, uint32_t, ZrAsymKey*);
using EncodeFn = uint32_t (*)(const ZrAsymKey*, uint8_t*, uint32_t*);

std::vector<uint8_t> Encode(EncodeFn encode, const ZrAsymKey& key) {
    std::vector<uint8_t> der(8192);
    auto derLen = static_cast<uint32_t>(der.size());
    if (encode(&key, der.data(), &derLen) != ZR_OK) return {};
    FUZZ_CHECK(derLen <= der.size());
    der.resize(derLen);
    return der;
}

void KeyRoundTrip(const uint8_t* data, uint32_t len, DecodeFn decode, EncodeFn encode) {
    ZrAsymKey key{};
    if (decode(data, len, &key) != ZR_OK) return;
    const std::vector<uint8_t> once = Encode(encode, key);
    if (once.empty()) return;  // a kind or size the encoder refuses
    FUZZ_CHECK(once == std::vector<uint8_t>(data, data + len));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t which = zr::fuzz::TakeSelector(&data, &size);
    const auto len = static_cast<uint32_t>(size);
    switch (which % 3) {
        case 0:
            KeyRoundTrip(data, len, ZrDerDecodePubKey, ZrDerEncodePubKey);
            break;
        case 1:
            KeyRoundTrip(data, len, ZrDerDecodePriKey, ZrDerEncodePriKey);
            break;
        default: {
            uint8_t rs[64];
            uint32_t rsLen = sizeof rs;
            if (ZrDerDecodeSm2Signature(data, len, rs, &rsLen) != ZR_OK) break;
            FUZZ_CHECK(rsLen == 64);
            uint8_t der[80];
            uint32_t derLen = sizeof der;
            FUZZ_CHECK(ZrDerEncodeSm2Signature(rs, 64, der, &derLen) == ZR_OK);
            FUZZ_CHECK(derLen == len && std::memcmp(der, data, len) == 0);
            break;
        }
    }
    return 0;
}
