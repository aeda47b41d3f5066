/*
 * Software DES and EDE triple DES. The key schedule turns each 8-byte key into 16 round keys, each
 * eight 6-bit S-box inputs. Block applies the initial permutation, one or three 16-round stages
 * and the final permutation. ZrDesCrypt hands Block to the shared ECB/CBC driver, through a
 * Schedule built per call that holds each stage's round keys and direction and is wiped
 * afterwards. ZrDesEncrypt and ZrDesDecrypt add single-key ECB that completes a trailing partial
 * block with zeros and checks the output room before writing anything.
 */
#include "cipher/Des.h"

#include <openssl/crypto.h>

#include <cstring>

#include "ZrError.h"
#include "base/ByteOrder.h"
#include "cipher/BlockModes.h"

namespace zr {
namespace {

// The permutation tables count bits from 1 at the most significant end.
constexpr uint8_t kIp[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                             62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                             57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                             61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kFp[64] = {40, 8, 48, 16, 56, 24, 64, 32, 39, 7, 47, 15, 55, 23, 63, 31,
                             38, 6, 46, 14, 54, 22, 62, 30, 37, 5, 45, 13, 53, 21, 61, 29,
                             36, 4, 44, 12, 52, 20, 60, 28, 35, 3, 43, 11, 51, 19, 59, 27,
                             34, 2, 42, 10, 50, 18, 58, 26, 33, 1, 41, 9,  49, 17, 57, 25};
constexpr uint8_t kP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                            2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
constexpr uint8_t kPc1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                              10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                              63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                              14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kPc2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                              26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                              51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
constexpr uint8_t kShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// S-boxes by row (outer bits) and column (inner bits).
constexpr uint8_t kS[8][4][16] = {{{14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7},
                                   {0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8},
                                   {4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0},
                                   {15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13}},
                                  {{15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10},
                                   {3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5},
                                   {0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15},
                                   {13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9}},
                                  {{10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8},
                                   {13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1},
                                   {13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7},
                                   {1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12}},
                                  {{7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15},
                                   {13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9},
                                   {10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4},
                                   {3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14}},
                                  {{2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9},
                                   {14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6},
                                   {4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14},
                                   {11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3}},
                                  {{12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11},
                                   {10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8},
                                   {9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6},
                                   {4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13}},
                                  {{4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1},
                                   {13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6},
                                   {1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2},
                                   {6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12}},
                                  {{13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7},
                                   {1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2},
                                   {7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8},
                                   {2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11}}};

// Bit pos (1 = most significant) of an inBits-wide value.
constexpr uint64_t Bit(uint64_t v, int inBits, int pos) {
    // pos counts from 1 at the top, so with inBits 64, pos 1 shifts by 63 and reads the most
    // significant bit.
    return (v >> (inBits - pos)) & 1;
}

// Output bit i+1 (from the top) is input bit table[i], and the result is outBits wide. For
// example, kPc1 with 56 entries keeps 56 of the 64 key bits.
constexpr uint64_t Permute(uint64_t v, int inBits, const uint8_t* table, int outBits) {
    uint64_t r = 0;
    for (int i = 0; i < outBits; ++i) r = r << 1 | Bit(v, inBits, table[i]);
    return r;
}

// S-box i followed by P, for each 6-bit input: the round function is the
// XOR of eight lookups.
struct SpTables {
    // One row per S-box, indexed by that box's 6-bit input after the round key is mixed in.
    uint32_t sp[8][64];
    // Being constexpr and used for the constexpr kSp, the whole table is computed at compile time.
    constexpr SpTables() : sp() {
        for (int i = 0; i < 8; ++i) {
            for (int v = 0; v < 64; ++v) {
                // The row is the outer bits 5 and 0 of the group: v = 0x21 (100001) gives row 3.
                const int row = (v >> 4 & 2) | (v & 1);
                // The column is the inner bits 4 to 1: v = 0x21 gives column 0.
                const int col = v >> 1 & 0xF;
                // The box's 4-bit output is placed in nibble i counted from the top, where it sits
                // in the full 32-bit S-box output.
                const uint64_t s = uint64_t{kS[i][row][col]} << (28 - 4 * i);
                // P only moves bits, so P of the whole S-box output is the XOR of P applied to
                // each box's nibble alone. That is why F can XOR eight lookups.
                sp[i][v] = static_cast<uint32_t>(Permute(s, 32, kP, 32));
            }
        }
    }
};
constexpr SpTables kSp;

inline uint32_t F(uint32_t r, const uint8_t* k) {
    // E(R) as eight overlapping 6-bit groups: bits 32, 1..5, then 4..9, ...
    const uint32_t rr = Rotr32(r, 1);
    uint32_t out = 0;
    // For i = 0, rotating rr left by 6 brings r's bit 32 and bits 1 to 5 to the low six bits. Each
    // further i moves the window four bits on, so neighbouring groups share two bits. The round
    // key group is XORed in before the lookup.
    for (int i = 0; i < 8; ++i) out ^= kSp.sp[i][(Rotl32(rr, 4 * i + 6) & 0x3F) ^ k[i]];
    return out;
}

// The 16 rounds between the initial and the final permutation.
inline void Rounds(uint32_t& l, uint32_t& r, const DesRoundKeys& ks, bool decrypt) {
    for (int i = 0; i < 16; ++i) {
        // Decryption uses the same rounds with the round keys in reverse order.
        const uint32_t t = l ^ F(r, ks.k[decrypt ? 15 - i : i]);
        l = r;
        r = t;
    }
    // Undoing the swap made by the sixteenth round leaves R16 on the left, as the final
    // permutation expects.
    const uint32_t t = l;  // the last round does not swap
    l = r;
    r = t;
}

struct Schedule {
    // Only the first `stages` entries are used: one for single DES, three for triple DES.
    DesRoundKeys k[3];
    bool decrypt[3];  // per stage
    int stages;
};

// in and out may overlap, because the whole block is loaded before anything is stored.
void Block(const Schedule& s, const uint8_t* in, uint8_t* out) {
    // A big-endian load makes the first byte's top bit bit 1, matching the tables' numbering.
    const uint64_t x = Permute(LoadBe64(in), 64, kIp, 64);
    uint32_t l = static_cast<uint32_t>(x >> 32), r = static_cast<uint32_t>(x);
    // Between the stages of triple DES the final and the initial permutation
    // cancel out.
    for (int i = 0; i < s.stages; ++i) Rounds(l, r, s.k[i], s.decrypt[i]);
    // l goes in the high half, the reverse of how it was split after the initial permutation.
    StoreBe64(out, Permute(uint64_t{l} << 32 | r, 64, kFp, 64));
}

}  // namespace

void ZrDesRoundKeys(const uint8_t* key, DesRoundKeys* out) {
    // c takes the top 28 of the 56 bits and d the low 28.
    const uint64_t cd = Permute(LoadBe64(key), 64, kPc1, 56);
    uint32_t c = static_cast<uint32_t>(cd >> 28), d = static_cast<uint32_t>(cd & 0xFFFFFFF);
    for (int i = 0; i < 16; ++i) {
        // Each half rotates left within 28 bits. The mask drops what spills past bit 27. The
        // shifts add up to 28, so both halves return to their start after round 16.
        c = ((c << kShifts[i]) | (c >> (28 - kShifts[i]))) & 0xFFFFFFF;
        d = ((d << kShifts[i]) | (d >> (28 - kShifts[i]))) & 0xFFFFFFF;
        const uint64_t k = Permute(uint64_t{c} << 28 | d, 56, kPc2, 48);
        // Group j is bits 47-6j down to 42-6j of the 48-bit key, so group 0 is the top six bits.
        for (int j = 0; j < 8; ++j) out->k[i][j] = static_cast<uint8_t>(k >> (42 - 6 * j) & 0x3F);
    }
}

void ZrDesCrypt(const uint8_t* iv, const uint8_t* in, const uint8_t* key, DesKind kind, size_t len,
                uint8_t* out, size_t* outLen, bool cbc, bool decrypt) {
    Schedule s{};
    if (kind == DesKind::Single) {
        s.stages = 1;
        ZrDesRoundKeys(key, &s.k[0]);
        s.decrypt[0] = decrypt;
    } else {
        // E(K3, D(K2, E(K1, x))); decryption D(K1, E(K2, D(K3, y))).
        const uint8_t* k1 = key;
        const uint8_t* k2 = key + 8;
        // With two keys, K3 reuses the first 8 bytes, so key only needs 16 bytes.
        const uint8_t* k3 = kind == DesKind::TwoKey ? key : key + 16;
        s.stages = 3;
        // Decryption runs the stages in reverse: K3 decrypting, then K2 encrypting, then K1
        // decrypting.
        ZrDesRoundKeys(decrypt ? k3 : k1, &s.k[0]);
        ZrDesRoundKeys(k2, &s.k[1]);
        ZrDesRoundKeys(decrypt ? k1 : k3, &s.k[2]);
        s.decrypt[0] = decrypt;
        // The middle stage always runs in the opposite direction to the outer two.
        s.decrypt[1] = !decrypt;
        s.decrypt[2] = decrypt;
    }
    // The driver chooses ECB or CBC and the block order. Block handles one block at a time, so src
    // and dst may be the same buffer.
    CryptEcbCbc<kDesBlockLen>(iv, in, out, len, cbc, decrypt,
                              [&s](const uint8_t* src, uint8_t* dst, size_t n) {
                                  for (size_t i = 0; i < n; ++i) {
                                      Block(s, src + i * kDesBlockLen, dst + i * kDesBlockLen);
                                  }
                              });
    // Clears the round keys from the stack before returning.
    OPENSSL_cleanse(&s, sizeof s);
    if (outLen != nullptr) *outLen = len;
}

namespace {

uint32_t DesEcbPadded(const uint8_t* key, const uint8_t* in, size_t len, uint8_t* out,
                      size_t outCapacity, size_t* outLen, bool decrypt) {
    // A len of 0 accepts null in and out, since nothing is read or written.
    if (key == nullptr || (len != 0 && (in == nullptr || out == nullptr))) {
        return ZR_ERR_INVALID_PARAM;
    }
    // For len 13: whole is 8, tail is 5, and need is 16.
    const size_t whole = len / kDesBlockLen * kDesBlockLen;
    const size_t tail = len - whole;
    const size_t need = whole + (tail != 0 ? kDesBlockLen : 0);
    // The required length is reported even when the buffer is too small, so a caller can size a
    // second try.
    if (outLen != nullptr) *outLen = need;
    if (need > outCapacity) return ZR_ERR_BUFFER_TOO_SMALL;
    // The tail is read before any output is written: in may end where out's
    // last block begins.
    uint8_t last[kDesBlockLen] = {};
    if (tail != 0) std::memcpy(last, in + whole, tail);
    // When len is under 8, whole is 0 and the driver returns at once without touching out.
    ZrDesCrypt(nullptr, in, key, DesKind::Single, whole, out, nullptr, false, decrypt);
    if (tail != 0) {
        // The final block is transformed from the zero-filled copy, never from in, so at most len
        // input bytes are read.
        ZrDesCrypt(nullptr, last, key, DesKind::Single, kDesBlockLen, out + whole, nullptr, false,
                   decrypt);
    }
    // Clears the copy of the tail from the stack.
    OPENSSL_cleanse(last, sizeof last);
    return ZR_OK;
}

}  // namespace

uint32_t ZrDesEncrypt(const uint8_t* key, const uint8_t* in, size_t len, uint8_t* out,
                      size_t outCapacity, size_t* outLen) {
    return DesEcbPadded(key, in, len, out, outCapacity, outLen, false);
}

uint32_t ZrDesDecrypt(const uint8_t* key, const uint8_t* in, size_t len, uint8_t* out,
                      size_t outCapacity, size_t* outLen) {
    return DesEcbPadded(key, in, len, out, outCapacity, outLen, true);
}

}  // namespace zr
