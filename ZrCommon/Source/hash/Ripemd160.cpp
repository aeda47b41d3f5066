/*
 * Implements the RIPEMD-160 compression function for 64-byte blocks read as 16 little-endian
 * words. Two lines of 80 steps run side by side over the same words. They differ in message-word
 * order, rotation amounts, round constants and the order of the boolean functions. At the end both
 * lines are folded into the five chaining words with a one-place shift.
 */
#include "hash/Ripemd160.h"

#include "base/ByteOrder.h"

namespace zr {
namespace {

// Message word order and rotation of the left and the right line.
constexpr uint8_t kRl[80] = {0, 1,  2,  3,  4,  5,  6,  7,  8,  9, 10, 11, 12, 13, 14, 15,
                             7, 4,  13, 1,  10, 6,  15, 3,  12, 0, 9,  5,  2,  14, 11, 8,
                             3, 10, 14, 4,  9,  15, 8,  1,  2,  7, 0,  6,  13, 11, 5,  12,
                             1, 9,  11, 10, 0,  8,  12, 4,  13, 3, 7,  15, 14, 5,  6,  2,
                             4, 0,  5,  9,  7,  12, 2,  10, 14, 1, 3,  8,  11, 6,  15, 13};
// Message-word indices for the right line; kRl above gives those of the left.
constexpr uint8_t kRr[80] = {5,  14, 7,  0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,
                             6,  11, 3,  7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,
                             15, 5,  1,  3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,
                             8,  6,  4,  1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14,
                             12, 15, 10, 4, 1, 5,  8,  7,  6,  2,  13, 14, 0,  3,  9,  11};
// Per-step rotation amounts of the left line; kSr below gives those of the right.
constexpr uint8_t kSl[80] = {11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,
                             7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,
                             11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,
                             11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12,
                             9,  15, 5,  11, 6,  8,  13, 12, 5,  12, 13, 14, 11, 8,  5,  6};
constexpr uint8_t kSr[80] = {8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,
                             9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,
                             9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,
                             15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8,
                             8,  5,  12, 9,  12, 5,  14, 6,  8,  13, 6,  5,  15, 13, 11, 11};
// One constant per round of 16 steps, indexed by j / 16. The left line starts with 0 and the right
// line ends with 0.
constexpr uint32_t kKl[5] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC, 0xA953FD4E};
constexpr uint32_t kKr[5] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x7A6D76E9, 0x00000000};

// The five boolean functions; the right line uses them in reverse order.
inline uint32_t F(int j, uint32_t x, uint32_t y, uint32_t z) {
    // j selects one of five functions. The right line calls F(4 - round), so its round 0 uses case
    // 4 and its round 4 uses case 0.
    switch (j) {
        case 0:
            return x ^ y ^ z;
        case 1:
            return (x & y) | (~x & z);
        case 2:
            return (x | ~y) ^ z;
        case 3:
            return (x & z) | (y & ~z);
        default:
            return x ^ (y | ~z);
    }
}

}  // namespace

void Ripemd160Traits::Compress(uint32_t* h, const uint8_t* p, size_t count) {
    for (; count != 0; --count, p += kBlock) {
        uint32_t x[16];
        LoadWordsLe32(x, p, 16);
        uint32_t al = h[0], bl = h[1], cl = h[2], dl = h[3], el = h[4];
        uint32_t ar = al, br = bl, cr = cl, dr = dl, er = el;
#pragma GCC unroll 80
        for (int j = 0; j < 80; ++j) {
            const int round = j / 16;
            // The rotated sum is added to e. Then c, rotated by 10, moves into d, and the
            // registers shift down by one.
            uint32_t t = Rotl32(al + F(round, bl, cl, dl) + x[kRl[j]] + kKl[round], kSl[j]) + el;
            al = el;
            el = dl;
            dl = Rotl32(cl, 10);
            cl = bl;
            bl = t;
            // The same step for the right line, with its own tables and the function in reverse
            // order.
            t = Rotl32(ar + F(4 - round, br, cr, dr) + x[kRr[j]] + kKr[round], kSr[j]) + er;
            ar = er;
            er = dr;
            dr = Rotl32(cr, 10);
            cr = br;
            br = t;
        }
        // Each chaining word gets the next chaining word plus one left and one right register.
        // h[0] is written last through t because h[4] still needs its old value.
        const uint32_t t = h[1] + cl + dr;
        h[1] = h[2] + dl + er;
        h[2] = h[3] + el + ar;
        h[3] = h[4] + al + br;
        h[4] = h[0] + bl + cr;
        h[0] = t;
    }
}

}  // namespace zr
