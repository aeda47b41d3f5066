/*
 * Implements the Keccak-f[1600] permutation and a byte-oriented sponge on top of it. Init clears
 * the context and takes the rate from the digest length. Update keeps partial blocks in buf and
 * sends each full rate-sized block to Absorb, which XORs it into the lanes and permutes them.
 * Final pads the tail, absorbs it and copies digestLen bytes out of the state. GetMidValue and
 * SetMidValue export and import the 25 lanes with a byte count at block boundaries. The calls run
 * Init, then any number of Updates, then Final; SetMidValue needs a prior Init for its rate.
 */
#include "hash/Keccak.h"

#include <openssl/crypto.h>

#include <cstring>

namespace zr {
namespace {

// One constant per round, XORed into lane 0 at the end of that round; the permutation loops over
// this array, so its 24 entries fix the round count.
constexpr uint64_t kRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// Rotation offsets and the lane order of the combined rho and pi steps.
constexpr int kRho[24] = {1,  3,  6,  10, 15, 21, 28, 36, 45, 55, 2,  14,
                          27, 41, 56, 8,  25, 43, 62, 18, 39, 61, 20, 44};
// kPi[i] is the lane that receives the i-th rotated value in the chain that starts at lane 1; the
// table never names lane 0, which this step leaves in place.
constexpr int kPi[24] = {10, 7,  11, 17, 18, 3, 5,  16, 8,  21, 24, 4,
                         15, 23, 19, 13, 12, 2, 20, 14, 22, 9,  6,  1};

// n must be in 1..63, since n = 0 would shift by 64. The callers pass 1 or a kRho value, which lie
// in 1..62.
inline uint64_t Rotl(uint64_t v, int n) {
    return (v << n) | (v >> (64 - n));
}

// Builds the word from p[7] down to p[0], so p[0] becomes the low byte: bytes 01 00 00 00 00 00 00
// 00 give 1.
uint64_t LoadLe(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

void StoreLe(uint64_t v, uint8_t* p) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

void KeccakF1600(uint64_t a[25]) {
    for (uint64_t rc : kRoundConstants) {
        uint64_t c[5];
        // Theta: c[x] is the parity of column x. Each lane of column x is then XORed with c[x-1] ^
        // rotl(c[x+1], 1).
        for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
        for (int x = 0; x < 5; ++x) {
            const uint64_t d = c[(x + 4) % 5] ^ Rotl(c[(x + 1) % 5], 1);
            for (int y = 0; y < 25; y += 5) a[y + x] ^= d;
        }
        // Rho and pi in one pass: t carries the lane about to be overwritten, so each step stores
        // the previous lane rotated and picks up the displaced one.
        uint64_t t = a[1];
        for (int i = 0; i < 24; ++i) {
            const uint64_t next = a[kPi[i]];
            a[kPi[i]] = Rotl(t, kRho[i]);
            t = next;
        }
        for (int y = 0; y < 25; y += 5) {
            // Chi reads the two right-hand neighbours, so the row is copied first; otherwise later
            // lanes would see already-updated values.
            uint64_t row[5];
            for (int x = 0; x < 5; ++x) row[x] = a[y + x];
            for (int x = 0; x < 5; ++x) a[y + x] = row[x] ^ (~row[(x + 1) % 5] & row[(x + 2) % 5]);
        }
        a[0] ^= rc;
    }
}

void KeccakCtx::Init(uint32_t digestLength, uint8_t padByte) {
    // Zeroes the lanes, the buffer and both counters. For example, digestLength 32 gives a rate of
    // 136 and 64 gives 72.
    std::memset(this, 0, sizeof *this);
    digestLen = digestLength;
    rate = ZrSha3BlockLen(digestLength);
    pad = padByte;
}

void KeccakCtx::Absorb(const uint8_t* block) {
    // Only rate / 8 whole lanes take input, for example 17 lanes for rate 136; the rest of the
    // state is never touched directly.
    for (uint32_t i = 0; i < rate / 8; ++i) lanes[i] ^= LoadLe(block + 8 * i);
    KeccakF1600(lanes);
}

void KeccakCtx::Update(const uint8_t* data, size_t len) {
    // Counts every byte fed in, including those that only reach buf.
    bytes += len;
    // First tops up a partly filled buffer. If the input cannot complete it, the call returns with
    // nothing absorbed.
    if (used != 0) {
        const size_t take = len < rate - used ? len : rate - used;
        std::memcpy(buf + used, data, take);
        used += static_cast<uint32_t>(take);
        data += take;
        len -= take;
        if (used < rate) return;
        Absorb(buf);
        used = 0;
    }
    // Whole blocks are absorbed straight from the input without copying, and only the remainder,
    // always below the rate, is kept in buf.
    for (; len >= rate; data += rate, len -= rate) Absorb(data);
    std::memcpy(buf, data, len);
    used = static_cast<uint32_t>(len);
}

void KeccakCtx::Final(uint8_t* out) {
    // used is always below the rate here. When used is rate - 1, the pad byte and 0x80 land in the
    // same byte: pad 0x06 gives 0x86.
    std::memset(buf + used, 0, rate - used);
    buf[used] ^= static_cast<uint8_t>(pad);
    buf[rate - 1] ^= 0x80;
    Absorb(buf);
    // Every digest length here is below the rate: one squeeze.
    uint8_t block[kKeccakStateLen];
    // The whole state is serialised, but only digestLen bytes leave it. The copy is then wiped
    // because it holds state bytes.
    for (int i = 0; i < 25; ++i) StoreLe(lanes[i], block + 8 * i);
    std::memcpy(out, block, digestLen);
    OPENSSL_cleanse(block, sizeof block);
    // The lanes are not reset, so a further Update or Final would go on from the padded state.
    used = 0;
}

bool KeccakCtx::GetMidValue(uint8_t* out, uint64_t* count) const {
    // Buffered bytes are not yet in the lanes, so no state taken now could be resumed.
    if (used != 0) return false;
    for (int i = 0; i < 25; ++i) StoreLe(lanes[i], out + 8 * i);
    *count = bytes;
    return true;
}

void KeccakCtx::SetMidValue(const uint8_t* in, uint64_t count) {
    for (int i = 0; i < 25; ++i) lanes[i] = LoadLe(in + 8 * i);
    used = 0;
    // The count is rounded down to whole blocks: with rate 136, a count of 300 becomes 272. The
    // rate must already be set by Init, since a zero rate would divide by zero.
    bytes = count - count % rate;
}

}  // namespace zr
