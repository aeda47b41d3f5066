// Buffering and final padding shared by the Merkle-Damgard digests (MD5,
// SHA-1, SHA-2, RIPEMD-160, SM3). Each core keeps its block buffer, the
// number of bytes waiting in it and the message length in bytes (64 bits),
// and hands whole blocks to its compression function:
//   compress(const uint8_t* blocks, size_t count)
#pragma once

#include <openssl/crypto.h>
#include <cstddef>
#include <cstdint>

#include <cstring>

#include "base/ByteOrder.h"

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

// Chaining words to bytes and back in a digest's byte order.
template <typename Word, bool kBigEndian>
inline void StoreWord(uint8_t* p, Word w) {
    if constexpr (sizeof(Word) == 8) {
        static_assert(kBigEndian, "64-bit words are big-endian");
        StoreBe64(p, w);
    } else if constexpr (kBigEndian) {
        StoreBe32(p, w);
    } else {
        StoreLe32(p, w);
    }
}
template <typename Word, bool kBigEndian>
inline Word LoadWord(const uint8_t* p) {
    if constexpr (sizeof(Word) == 8) {
        return LoadBe64(p);
    } else if constexpr (kBigEndian) {
        return LoadBe32(p);
    } else {
        return LoadLe32(p);
    }
}

// The context of a digest described by Traits:
//   Word, kWords (chaining words), kBlock, kLenBytes, kBigEndian, kDigestLen,
//   kIv (the initial chaining value) and
//   Compress(Word* h, const uint8_t* blocks, size_t count).
// The mid value is the whole chaining value (also for SHA-384, whose digest
// is shorter) with the number of message bytes it stands for.
template <typename Traits>
struct MdDigest {
    using Word = typename Traits::Word;
    static constexpr size_t kBlock = Traits::kBlock;
    static constexpr size_t kStateLen = sizeof(Word) * Traits::kWords;
    static constexpr size_t kDigestLen = Traits::kDigestLen;

    Word h[Traits::kWords];
    uint64_t bytes;  // message bytes fed so far, waiting ones included
    uint32_t used;   // bytes waiting in buf for a whole block
    uint8_t buf[kBlock];

    void Init() {
        std::memcpy(h, Traits::kIv, sizeof h);
        bytes = 0;
        used = 0;
    }
    void Update(const uint8_t* data, size_t len) {
        if (len == 0) return;
        MdAbsorb<kBlock>(buf, &used, &bytes, data, len,
                         [this](const uint8_t* p, size_t n) { Traits::Compress(h, p, n); });
    }
    // Writes the digest and wipes the context.
    void Final(uint8_t* out) {
        MdPad<kBlock, Traits::kLenBytes, Traits::kBigEndian>(
            buf, used, bytes, [this](const uint8_t* p, size_t n) { Traits::Compress(h, p, n); });
        uint8_t full[kStateLen];
        for (int i = 0; i < Traits::kWords; ++i) {
            StoreWord<Word, Traits::kBigEndian>(full + i * sizeof(Word), h[i]);
        }
        std::memcpy(out, full, kDigestLen);
        OPENSSL_cleanse(full, sizeof full);
        OPENSSL_cleanse(this, sizeof *this);
    }
    // False, changing nothing, while bytes wait for a whole block: they
    // cannot be carried by a mid value.
    bool GetMidValue(uint8_t* out, uint64_t* count) const {
        if (used != 0) return false;
        for (int i = 0; i < Traits::kWords; ++i) {
            StoreWord<Word, Traits::kBigEndian>(out + i * sizeof(Word), h[i]);
        }
        if (count != nullptr) *count = bytes;
        return true;
    }
    void SetMidValue(const uint8_t* in, uint64_t count) {
        for (int i = 0; i < Traits::kWords; ++i) {
            h[i] = LoadWord<Word, Traits::kBigEndian>(in + i * sizeof(Word));
        }
        bytes = count;
        used = 0;
    }
};

}  // namespace zr
