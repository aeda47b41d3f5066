// Keccak-f[1600] sponge: SHA-3 (FIPS 202) and the original Keccak, which
// differs only in its padding byte. The mid value is the whole 200-byte
// state, so a hash can be continued elsewhere at a block boundary.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

constexpr size_t kKeccakStateLen = 200;
constexpr uint8_t kSha3Pad = 0x06;
constexpr uint8_t kKeccakPad = 0x01;

// The rate (block length) for a digest length: 200 - 2 * digestLen while
// that stays positive, else digestLen with its low eight bits cleared.
constexpr uint32_t ZrSha3BlockLen(uint32_t digestLen) {
    return 2 * digestLen < kKeccakStateLen ? kKeccakStateLen - 2 * digestLen : digestLen & ~0xFFu;
}

void KeccakF1600(uint64_t lanes[25]);

struct KeccakCtx {
    uint64_t lanes[25];  // the state, lane i = bytes 8i..8i+7 little-endian
    uint8_t buf[144];    // bytes waiting for a whole block (the longest rate)
    uint32_t used;       // bytes in buf
    uint32_t rate;       // block length
    uint32_t digestLen;
    uint32_t pad;    // kSha3Pad or kKeccakPad
    uint64_t bytes;  // message bytes fed so far

    void Init(uint32_t digestLength, uint8_t padByte);
    void Update(const uint8_t* data, size_t len);
    // Writes digestLen bytes; the context is spent until re-initialised.
    void Final(uint8_t* out);
    // The 200-byte state and the byte count; only at a block boundary
    // (false, nothing written, while bytes wait).
    bool GetMidValue(uint8_t* out, uint64_t* count) const;
    // Takes the 200-byte state; the count is kept in whole blocks.
    void SetMidValue(const uint8_t* in, uint64_t count);

private:
    void Absorb(const uint8_t* block);
};

}  // namespace zr
