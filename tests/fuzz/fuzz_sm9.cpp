// SM9 decryption (stream and block forms, the first input octet chooses)
// and verification under fixed keys. Decryption must write nothing unless
// C3 matches; nothing may read past the input.
#include <cstring>
#include <vector>

#include "ZrError.h"
#include "ZrSm9.h"
#include "tests/fuzz/FuzzCheck.h"

namespace {

struct Keys {
    uint8_t ks[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint8_t ppubS[128] = {};
    uint8_t ke[32] = {9, 8, 7, 6, 5, 4, 3, 2, 1};
    uint8_t ppubE[64] = {};
    uint8_t deB[128] = {};
    Keys() {
        FUZZ_CHECK(ZrSM9GenMasterSignKey(ks, ppubS) == ZR_OK);
        FUZZ_CHECK(ZrSM9GenMasterEncKey(ke, ppubE) == ZR_OK);
        FUZZ_CHECK(ZrSM9GenUserEncKey(3, ke, "Bob", deB) == ZR_OK);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Keys keys;
    if (size < 1) return 0;
    const uint8_t selector = data[0] % 3;
    const uint8_t* in = data + 1;
    const uint32_t len = static_cast<uint32_t>(size - 1);
    if (selector == 2) {
        if (len < 96) return 0;
        ZrSM9Verify(1, keys.ppubS, "Alice", in + 96, len - 96, in, in + 32);
        return 0;
    }
    const uint32_t encType = selector == 0 ? ZR_SM9_ENC_STREAM : ZR_SM9_ENC_SM4;
    std::vector<uint8_t> m(len + 16, 0xA5);
    uint32_t mLen = 0;
    const uint32_t rc =
        ZrSM9Dec(keys.deB, "Bob", in, len, encType, 0, nullptr, 16, 32, m.data(), &mLen);
    if (rc != ZR_OK) {
        for (uint8_t b : m) FUZZ_CHECK(b == 0xA5);
    } else {
        FUZZ_CHECK(mLen <= len);
    }
    return 0;
}
