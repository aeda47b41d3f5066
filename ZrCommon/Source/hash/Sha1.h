// SHA-1 (FIPS 180-4), with the processor's SHA extensions where present.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/MdHash.h"

namespace zr {

struct Sha1Traits {
    using Word = uint32_t;
    static constexpr int kWords = 5;
    static constexpr size_t kBlock = 64;
    static constexpr size_t kLenBytes = 8;
    static constexpr bool kBigEndian = true;
    static constexpr size_t kDigestLen = 20;
    static constexpr Word kIv[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    static void Compress(Word* h, const uint8_t* p, size_t count);
};

using Sha1Ctx = MdDigest<Sha1Traits>;

// The SHA-NI path (Sha1Ni.cpp); call only when Cpu().sha is set.
void Sha1CompressNi(uint32_t* h, const uint8_t* p, size_t count);

}  // namespace zr
