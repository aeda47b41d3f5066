/*
 * Implements SHA-1 block compression for MdDigest. On x86-64, Compress hands each call to the
 * SHA-extension path when Cpu().sha is set, and otherwise to the portable code. The portable code
 * expands 16 big-endian words to 80 and runs 80 steps in four groups of 20. Each group has its own
 * function and constant.
 */
#include "hash/Sha1.h"

#include "base/ByteOrder.h"
#include "core/ZrCpu.h"

namespace zr {
namespace {

void Sha1CompressPortable(uint32_t* h, const uint8_t* p, size_t count) {
    for (; count != 0; --count, p += Sha1Traits::kBlock) {
        uint32_t w[80];
        LoadWordsBe32(w, p, 16);
        // Each added word is the XOR of four earlier words rotated left by one, so w[16] comes
        // from w[13], w[8], w[2] and w[0].
        for (int t = 16; t < 80; ++t) w[t] = Rotl32(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
#pragma GCC unroll 80
        for (int t = 0; t < 80; ++t) {
            uint32_t f, k;
            if (t < 20) {
                f = d ^ (b & (c ^ d));
                k = 0x5A827999;
            } else if (t < 40) {
                f = b ^ c ^ d;
                k = 0x6ED9EBA1;
            } else if (t < 60) {
                // Majority of b, c and d, in a form that shares work between terms.
                f = (b & c) | ((b | c) & d);
                k = 0x8F1BBCDC;
            } else {
                f = b ^ c ^ d;
                k = 0xCA62C1D6;
            }
            const uint32_t tmp = Rotl32(a, 5) + f + e + k + w[t];
            e = d;
            d = c;
            c = Rotl32(b, 30);
            b = a;
            a = tmp;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
    }
}

}  // namespace

void Sha1Traits::Compress(uint32_t* h, const uint8_t* p, size_t count) {
#if defined(__x86_64__)
    // The choice is made on every call from Cpu().sha, and only in x86-64 builds.
    if (Cpu().sha) return Sha1CompressNi(h, p, count);
#endif
    Sha1CompressPortable(h, p, count);
}

}  // namespace zr
