// SM2 decryption and verification under a fixed key. The first octet picks
// the operation and, for decryption, the ciphertext orders tried.
// Verification takes digest, r and s from the input under the fixed key,
// then the public point itself from the input (points off the curve).
#include <vector>

#include "ZrError.h"
#include "ZrSm2.h"
#include "tests/fuzz/FuzzCheck.h"
#include "tests/fuzz/FuzzSm2Key.h"

using zr::fuzz::kSm2D;
using zr::fuzz::kSm2X;
using zr::fuzz::kSm2Y;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const uint8_t which = zr::fuzz::TakeSelector(&data, &size);
    switch (which % 3) {
        case 0: {
            std::vector<uint8_t> out(size + 1);
            auto outLen = static_cast<uint32_t>(out.size());
            const uint32_t mode = (which >> 2) % 4;
            if (ZrSm2DecWithMode(kSm2D, data, static_cast<uint32_t>(size), out.data(), &outLen,
                                 mode) == ZR_OK) {
                FUZZ_CHECK(size >= 96 && outLen == size - 96);
            }
            break;
        }
        case 1: {
            if (size < 96) break;
            ZrSm2Verify(kSm2X, kSm2Y, data, data + 32, data + 64);
            break;
        }
        default: {
            if (size < 160) break;
            ZrSm2Verify(data, data + 32, data + 64, data + 96, data + 128);
            break;
        }
    }
    return 0;
}
