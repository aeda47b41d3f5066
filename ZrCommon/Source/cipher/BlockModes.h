// ECB and CBC over a block cipher given as a function that transforms whole
// blocks: blocks(in, out, count), where in may equal out.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zr {

// Transforms len bytes (whole blocks only; a trailing partial block is left
// alone). The IV is read and never written back; null stands for zeros. in
// and out may be the same buffer in every mode.
template <size_t kBlock, typename Blocks>
void CryptEcbCbc(const uint8_t* iv, const uint8_t* in, uint8_t* out, size_t len, bool cbc,
                 bool decrypt, Blocks&& blocks) {
    const size_t n = len / kBlock;
    if (n == 0) return;
    if (!cbc) {
        blocks(in, out, n);
        return;
    }
    uint8_t zeros[kBlock] = {};
    if (iv == nullptr) iv = zeros;
    if (!decrypt) {
        uint8_t chain[kBlock];
        std::memcpy(chain, iv, kBlock);
        for (size_t i = 0; i < n; ++i) {
            for (size_t b = 0; b < kBlock; ++b) chain[b] ^= in[i * kBlock + b];
            blocks(chain, out + i * kBlock, 1);
            std::memcpy(chain, out + i * kBlock, kBlock);
        }
        return;
    }
    // Decryption runs in chunks from the last block to the first, and from the
    // last block of each chunk down: the ciphertext block before each one is
    // still intact when out overwrites in.
    constexpr size_t kChunk = 16;
    uint8_t plain[kChunk * kBlock];
    for (size_t end = n; end > 0;) {
        const size_t start = end > kChunk ? end - kChunk : 0;
        blocks(in + start * kBlock, plain, end - start);
        for (size_t i = end; i-- > start;) {
            const uint8_t* prev = i == 0 ? iv : in + (i - 1) * kBlock;
            uint8_t* dst = out + i * kBlock;
            const uint8_t* src = plain + (i - start) * kBlock;
            for (size_t b = 0; b < kBlock; ++b) dst[b] = src[b] ^ prev[b];
        }
        end = start;
    }
    OPENSSL_cleanse(plain, sizeof plain);
}

}  // namespace zr
