/*
 * Implements SHA-256 block compression and defines the 64 round constants that both code paths
 * use. The portable path expands 16 big-endian words to a 64-word schedule. It then runs 64 steps
 * over eight working words and adds them back into the chaining value. On x86-64, Compress sends
 * the work to Sha256CompressNi when Cpu().sha is set.
 */
#include "hash/Sha256.h"

#include "base/ByteOrder.h"
#include "core/ZrCpu.h"

namespace zr {

// Kept outside the anonymous namespace so the SHA-extension path can load it, four constants at a
// time from kSha256K + 4 * g.
const uint32_t kSha256K[64] = {
    0x428A2F98u, 0x71374491u, 0xB5C0FBCFu, 0xE9B5DBA5u, 0x3956C25Bu, 0x59F111F1u, 0x923F82A4u,
    0xAB1C5ED5u, 0xD807AA98u, 0x12835B01u, 0x243185BEu, 0x550C7DC3u, 0x72BE5D74u, 0x80DEB1FEu,
    0x9BDC06A7u, 0xC19BF174u, 0xE49B69C1u, 0xEFBE4786u, 0x0FC19DC6u, 0x240CA1CCu, 0x2DE92C6Fu,
    0x4A7484AAu, 0x5CB0A9DCu, 0x76F988DAu, 0x983E5152u, 0xA831C66Du, 0xB00327C8u, 0xBF597FC7u,
    0xC6E00BF3u, 0xD5A79147u, 0x06CA6351u, 0x14292967u, 0x27B70A85u, 0x2E1B2138u, 0x4D2C6DFCu,
    0x53380D13u, 0x650A7354u, 0x766A0ABBu, 0x81C2C92Eu, 0x92722C85u, 0xA2BFE8A1u, 0xA81A664Bu,
    0xC24B8B70u, 0xC76C51A3u, 0xD192E819u, 0xD6990624u, 0xF40E3585u, 0x106AA070u, 0x19A4C116u,
    0x1E376C08u, 0x2748774Cu, 0x34B0BCB5u, 0x391C0CB3u, 0x4ED8AA4Au, 0x5B9CCA4Fu, 0x682E6FF3u,
    0x748F82EEu, 0x78A5636Fu, 0x84C87814u, 0x8CC70208u, 0x90BEFFFAu, 0xA4506CEBu, 0xBEF9A3F7u,
    0xC67178F2u,
};

namespace {

void Sha256CompressPortable(uint32_t* h, const uint8_t* p, size_t count) {
    for (; count != 0; --count, p += Sha256Traits::kBlock) {
        uint32_t w[64];
        LoadWordsBe32(w, p, 16);
        for (int t = 16; t < 64; ++t) {
            // s0 and s1 mix the words 15 and 2 places back with two rotations and a shift. Each
            // new word is their sum with the words 16 and 7 back.
            const uint32_t s0 = Rotr32(w[t - 15], 7) ^ Rotr32(w[t - 15], 18) ^ (w[t - 15] >> 3);
            const uint32_t s1 = Rotr32(w[t - 2], 17) ^ Rotr32(w[t - 2], 19) ^ (w[t - 2] >> 10);
            w[t] = w[t - 16] + s0 + w[t - 7] + s1;
        }
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
#pragma GCC unroll 64
        for (int t = 0; t < 64; ++t) {
            const uint32_t s1 = Rotr32(e, 6) ^ Rotr32(e, 11) ^ Rotr32(e, 25);
            // Choose: takes f where e has a 1 bit and g elsewhere.
            const uint32_t ch = g ^ (e & (f ^ g));
            const uint32_t t1 = hh + s1 + ch + kSha256K[t] + w[t];
            const uint32_t s0 = Rotr32(a, 2) ^ Rotr32(a, 13) ^ Rotr32(a, 22);
            // Majority of a, b and c.
            const uint32_t maj = (a & b) | ((a | b) & c);
            hh = g;
            g = f;
            f = e;
            // Only e and a get new values. e takes d + t1, and a takes t1 plus s0 and maj.
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + s0 + maj;
        }
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
        h[4] += e;
        h[5] += f;
        h[6] += g;
        h[7] += hh;
    }
}

}  // namespace

void Sha256Traits::Compress(uint32_t* h, const uint8_t* p, size_t count) {
#if defined(__x86_64__)
    // Only x86-64 builds test Cpu().sha; every other target always uses the portable loop.
    if (Cpu().sha) return Sha256CompressNi(h, p, count);
#endif
    Sha256CompressPortable(h, p, count);
}

}  // namespace zr
