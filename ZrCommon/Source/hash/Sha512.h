// SHA-512 and SHA-384 (FIPS 180-4).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/MdHash.h"

namespace zr {

void Sha512Compress(uint64_t* h, const uint8_t* p, size_t count);

struct Sha512Traits {
    using Word = uint64_t;
    static constexpr int kWords = 8;
    static constexpr size_t kBlock = 128;
    static constexpr size_t kLenBytes = 16;
    static constexpr bool kBigEndian = true;
    static constexpr size_t kDigestLen = 64;
    static constexpr Word kIv[8] = {0x6A09E667F3BCC908, 0xBB67AE8584CAA73B, 0x3C6EF372FE94F82B,
                                    0xA54FF53A5F1D36F1, 0x510E527FADE682D1, 0x9B05688C2B3E6C1F,
                                    0x1F83D9ABFB41BD6B, 0x5BE0CD19137E2179};
    static void Compress(Word* h, const uint8_t* p, size_t count) { Sha512Compress(h, p, count); }
};

// SHA-384: the SHA-512 compression from its own initial value, cut to 48
// bytes. Its mid value is still all eight 64-bit words.
struct Sha384Traits : Sha512Traits {
    static constexpr size_t kDigestLen = 48;
    static constexpr Word kIv[8] = {0xCBBB9D5DC1059ED8, 0x629A292A367CD507, 0x9159015A3070DD17,
                                    0x152FECD8F70E5939, 0x67332667FFC00B31, 0x8EB44A8768581511,
                                    0xDB0C2E0D64F98FA7, 0x47B5481DBEFA4FA4};
};

using Sha512Ctx = MdDigest<Sha512Traits>;
using Sha384Ctx = MdDigest<Sha384Traits>;

}  // namespace zr
