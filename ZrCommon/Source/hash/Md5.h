// MD5 (RFC 1321).
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/MdHash.h"

namespace zr {

// The parameters MdDigest is instantiated with: four 32-bit state words, 64-byte blocks, an 8-byte
// length field, little-endian order and a 16-byte digest.
struct Md5Traits {
    using Word = uint32_t;
    static constexpr int kWords = 4;
    static constexpr size_t kBlock = 64;
    static constexpr size_t kLenBytes = 8;
    static constexpr bool kBigEndian = false;
    static constexpr size_t kDigestLen = 16;
    static constexpr Word kIv[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};
    static void Compress(Word* h, const uint8_t* p, size_t count);
};

using Md5Ctx = MdDigest<Md5Traits>;

}  // namespace zr
