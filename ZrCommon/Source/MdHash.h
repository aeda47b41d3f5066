// Buffering and final padding shared by the Merkle-Damgard digests (MD5,
// SHA-1, SHA-2, RIPEMD-160, SM3). Each core keeps its block buffer, the
// number of bytes waiting in it and the message length in bytes (64 bits),
// and hands whole blocks to its compression function:
//   compress(const uint8_t* blocks, size_t count)
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ZrByteOrder.h"

namespace zr {

template <size_t kBlock, typename Compress>
inline void MdAbsorb(uint8_t* buf, uint32_t* used, uint64_t* bytes, const uint8_t* data, size_t len,
                     Compress&& compress) {
    *bytes += len;
    if (*used != 0) {
        const size_t take = len < kBlock - *used ? len : kBlock - *used;
        std::memcpy(buf + *used, data, take);
        *used += static_cast<uint32_t>(take);
        data += take;
        len -= take;
        if (*used < kBlock) return;
        compress(buf, 1);
        *used = 0;
    }
    const size_t whole = len / kBlock;
    if (whole != 0) {
        compress(data, whole);
        data += whole * kBlock;
        len -= whole * kBlock;
    }
    if (len != 0) std::memcpy(buf, data, len);
    *used = static_cast<uint32_t>(len);
}

// Appends 0x80, zeros and the message length in bits as the last kLenBytes
// bytes (8, or 16 for SHA-384/512), big- or little-endian, and compresses the
// one or two blocks this makes. Leaves the buffer empty.
template <size_t kBlock, size_t kLenBytes, bool kBigEndian, typename Compress>
inline void MdPad(uint8_t* buf, uint32_t used, uint64_t bytes, Compress&& compress) {
    buf[used++] = 0x80;
    if (used > kBlock - kLenBytes) {
        std::memset(buf + used, 0, kBlock - used);
        compress(buf, 1);
        used = 0;
    }
    std::memset(buf + used, 0, kBlock - used);
    const uint64_t bitsLow = bytes << 3;
    if constexpr (kBigEndian) {
        StoreBe64(buf + kBlock - 8, bitsLow);
        if constexpr (kLenBytes == 16) StoreBe64(buf + kBlock - 16, bytes >> 61);
    } else {
        StoreLe64(buf + kBlock - 8, bitsLow);
    }
    compress(buf, 1);
}

}  // namespace zr
