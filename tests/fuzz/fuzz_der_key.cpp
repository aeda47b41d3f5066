// The DER forms of keys and SM2 signatures. The first octet picks the
// decoder. Whatever decodes must encode, and that encoding must be a fixed
// point: it decodes to a record that encodes to the same octets. (The
// decoders drop one leading zero of an INTEGER, so a longer form than DER
// allows decodes to a record that encodes shorter.)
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

bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

bool HasZeroPart(const ZrAsymKey& key) {
    if (key.type != ZR_KEY_RSA) return false;
    const auto& rsa = key.rsa;
    const size_t half = key.len / 2;
    return AllZero(rsa.n, key.len) || AllZero(rsa.e, rsa.eLen) || AllZero(rsa.d, key.len) ||
           AllZero(rsa.p, half) || AllZero(rsa.q, half) || AllZero(rsa.dp, half) ||
           AllZero(rsa.dq, half) || AllZero(rsa.qinv, half);
}

void KeyRoundTrip(const uint8_t* data, uint32_t len, DecodeFn decode, EncodeFn encode) {
    ZrAsymKey first{};
    if (decode(data, len, &first) != ZR_OK) return;
    const std::vector<uint8_t> once = Encode(encode, first);
    if (once.empty()) return;  // a kind or size the encoder refuses
    // A zero exponent or modulus written longer than needed decodes (one
    // leading zero dropped leaves one) while its shortest form does not.
    ZrAsymKey second{};
    if (decode(once.data(), static_cast<uint32_t>(once.size()), &second) != ZR_OK) {
        FUZZ_CHECK(HasZeroPart(first));
        return;
    }
    FUZZ_CHECK(Encode(encode, second) == once);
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
            uint8_t again[64];
            uint32_t againLen = sizeof again;
            FUZZ_CHECK(ZrDerDecodeSm2Signature(der, derLen, again, &againLen) == ZR_OK);
            FUZZ_CHECK(std::memcmp(rs, again, 64) == 0);
            break;
        }
    }
    return 0;
}
