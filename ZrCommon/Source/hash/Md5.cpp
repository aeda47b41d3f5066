/*
 * Implements the MD5 compression function that the generic MdDigest driver calls. Each 64-byte
 * block is read as 16 little-endian words. Sixty-four steps then run in four rounds of 16, each
 * round with its own boolean function, message-word order and set of shifts. The result is added
 * into the four chaining words.
 */
#include "hash/Md5.h"

#include "base/ByteOrder.h"

namespace zr {
namespace {

// floor(|sin(i + 1)| * 2^32)
constexpr uint32_t kK[64] = {
    0xD76AA478u, 0xE8C7B756u, 0x242070DBu, 0xC1BDCEEEu, 0xF57C0FAFu, 0x4787C62Au, 0xA8304613u,
    0xFD469501u, 0x698098D8u, 0x8B44F7AFu, 0xFFFF5BB1u, 0x895CD7BEu, 0x6B901122u, 0xFD987193u,
    0xA679438Eu, 0x49B40821u, 0xF61E2562u, 0xC040B340u, 0x265E5A51u, 0xE9B6C7AAu, 0xD62F105Du,
    0x02441453u, 0xD8A1E681u, 0xE7D3FBC8u, 0x21E1CDE6u, 0xC33707D6u, 0xF4D50D87u, 0x455A14EDu,
    0xA9E3E905u, 0xFCEFA3F8u, 0x676F02D9u, 0x8D2A4C8Au, 0xFFFA3942u, 0x8771F681u, 0x6D9D6122u,
    0xFDE5380Cu, 0xA4BEEA44u, 0x4BDECFA9u, 0xF6BB4B60u, 0xBEBFBC70u, 0x289B7EC6u, 0xEAA127FAu,
    0xD4EF3085u, 0x04881D05u, 0xD9D4D039u, 0xE6DB99E5u, 0x1FA27CF8u, 0xC4AC5665u, 0xF4292244u,
    0x432AFF97u, 0xAB9423A7u, 0xFC93A039u, 0x655B59C3u, 0x8F0CCC92u, 0xFFEFF47Du, 0x85845DD1u,
    0x6FA87E4Fu, 0xFE2CE6E0u, 0xA3014314u, 0x4E0811A1u, 0xF7537E82u, 0xBD3AF235u, 0x2AD7D2BBu,
    0xEB86D391u,
};

// Indexed by round and step modulo 4, so the four shifts of a round repeat every four steps.
constexpr unsigned kShift[4][4] = {
    {7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

}  // namespace

void Md5Traits::Compress(uint32_t* h, const uint8_t* p, size_t count) {
    for (; count != 0; --count, p += kBlock) {
        uint32_t x[16];
        // Blocks are taken back to back, and h is updated after each one, so it carries the chain
        // across the count blocks.
        LoadWordsLe32(x, p, 16);
        uint32_t a = h[0], b = h[1], c = h[2], d = h[3];
#pragma GCC unroll 64
        for (int i = 0; i < 64; ++i) {
            const int round = i / 16;
            uint32_t f;
            int g;
            switch (round) {
                case 0:
                    // Selects c where b has a 1 bit and d elsewhere, the same as (b & c) | (~b &
                    // d) with one operation fewer.
                    f = d ^ (b & (c ^ d));
                    g = i;
                    break;
                case 1:
                    f = c ^ (d & (b ^ c));
                    // Word order for each round: at i = 16 this gives 81 % 16 = 1, at i = 32 it
                    // gives 101 % 16 = 5, and at i = 48 it gives 336 % 16 = 0.
                    g = (5 * i + 1) % 16;
                    break;
                case 2:
                    f = b ^ c ^ d;
                    g = (3 * i + 5) % 16;
                    break;
                default:
                    f = c ^ (b | ~d);
                    g = (7 * i) % 16;
                    break;
            }
            // Only b gets a new value. The other registers move one place, and a takes the old d.
            const uint32_t t = d;
            d = c;
            c = b;
            b = b + Rotl32(a + f + kK[i] + x[g], kShift[round][i % 4]);
            a = t;
        }
        // The block's result is added to the chaining value it started from, modulo 2^32.
        h[0] += a;
        h[1] += b;
        h[2] += c;
        h[3] += d;
    }
}

}  // namespace zr
