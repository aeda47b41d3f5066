// SHA-256 (FIPS 180-4), with the processor's SHA extensions where present.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/MdHash.h"

namespace zr {

struct Sha256Traits {
    using Word = uint32_t;
    static constexpr int kWords = 8;
    static constexpr size_t kBlock = 64;
    static constexpr size_t kLenBytes = 8;
    static constexpr bool kBigEndian = true;
    static constexpr size_t kDigestLen = 32;
    static constexpr Word kIv[8] = {0x6A09E667, 0xBB67AE85, 0x3C6EF372, 0xA54FF53A,
                                    0x510E527F, 0x9B05688C, 0x1F83D9AB, 0x5BE0CD19};
    static void Compress(Word* h, const uint8_t* p, size_t count);
};

using Sha256Ctx = MdDigest<Sha256Traits>;

// The round constants, shared by both code paths.
extern const uint32_t kSha256K[64];
// The SHA-NI path (Sha256Ni.cpp); call only when Cpu().sha is set.
void Sha256CompressNi(uint32_t* h, const uint8_t* p, size_t count);

}  // namespace zr
