#include "cipher/Sm4.h"

#include <openssl/crypto.h>

#include "cipher/BlockModes.h"
#include "core/ZrByteOrder.h"
#include "core/ZrCpu.h"

namespace zr {

namespace {

constexpr uint8_t kSbox[256] = {
    0xD6, 0x90, 0xE9, 0xFE, 0xCC, 0xE1, 0x3D, 0xB7, 0x16, 0xB6, 0x14, 0xC2, 0x28, 0xFB, 0x2C, 0x05,
    0x2B, 0x67, 0x9A, 0x76, 0x2A, 0xBE, 0x04, 0xC3, 0xAA, 0x44, 0x13, 0x26, 0x49, 0x86, 0x06, 0x99,
    0x9C, 0x42, 0x50, 0xF4, 0x91, 0xEF, 0x98, 0x7A, 0x33, 0x54, 0x0B, 0x43, 0xED, 0xCF, 0xAC, 0x62,
    0xE4, 0xB3, 0x1C, 0xA9, 0xC9, 0x08, 0xE8, 0x95, 0x80, 0xDF, 0x94, 0xFA, 0x75, 0x8F, 0x3F, 0xA6,
    0x47, 0x07, 0xA7, 0xFC, 0xF3, 0x73, 0x17, 0xBA, 0x83, 0x59, 0x3C, 0x19, 0xE6, 0x85, 0x4F, 0xA8,
    0x68, 0x6B, 0x81, 0xB2, 0x71, 0x64, 0xDA, 0x8B, 0xF8, 0xEB, 0x0F, 0x4B, 0x70, 0x56, 0x9D, 0x35,
    0x1E, 0x24, 0x0E, 0x5E, 0x63, 0x58, 0xD1, 0xA2, 0x25, 0x22, 0x7C, 0x3B, 0x01, 0x21, 0x78, 0x87,
    0xD4, 0x00, 0x46, 0x57, 0x9F, 0xD3, 0x27, 0x52, 0x4C, 0x36, 0x02, 0xE7, 0xA0, 0xC4, 0xC8, 0x9E,
    0xEA, 0xBF, 0x8A, 0xD2, 0x40, 0xC7, 0x38, 0xB5, 0xA3, 0xF7, 0xF2, 0xCE, 0xF9, 0x61, 0x15, 0xA1,
    0xE0, 0xAE, 0x5D, 0xA4, 0x9B, 0x34, 0x1A, 0x55, 0xAD, 0x93, 0x32, 0x30, 0xF5, 0x8C, 0xB1, 0xE3,
    0x1D, 0xF6, 0xE2, 0x2E, 0x82, 0x66, 0xCA, 0x60, 0xC0, 0x29, 0x23, 0xAB, 0x0D, 0x53, 0x4E, 0x6F,
    0xD5, 0xDB, 0x37, 0x45, 0xDE, 0xFD, 0x8E, 0x2F, 0x03, 0xFF, 0x6A, 0x72, 0x6D, 0x6C, 0x5B, 0x51,
    0x8D, 0x1B, 0xAF, 0x92, 0xBB, 0xDD, 0xBC, 0x7F, 0x11, 0xD9, 0x5C, 0x41, 0x1F, 0x10, 0x5A, 0xD8,
    0x0A, 0xC1, 0x31, 0x88, 0xA5, 0xCD, 0x7B, 0xBD, 0x2D, 0x74, 0xD0, 0x12, 0xB8, 0xE5, 0xB4, 0xB0,
    0x89, 0x69, 0x97, 0x4A, 0x0C, 0x96, 0x77, 0x7E, 0x65, 0xB9, 0xF1, 0x09, 0xC5, 0x6E, 0xC6, 0x84,
    0x18, 0xF0, 0x7D, 0xEC, 0x3A, 0xDC, 0x4D, 0x20, 0x79, 0xEE, 0x5F, 0x3E, 0xD7, 0xCB, 0x39, 0x48,
};

constexpr uint32_t kFk[4] = {0xA3B1BAC6, 0x56AA3350, 0x677D9197, 0xB27022DC};

// CK_i: the bytes (4i + j) * 7 mod 256, j = 0..3.
struct KeyConstants {
    uint32_t ck[32];
    constexpr KeyConstants() : ck() {
        for (int i = 0; i < 32; ++i) {
            for (int j = 0; j < 4; ++j) ck[i] = ck[i] << 8 | ((4 * i + j) * 7 & 0xFF);
        }
    }
};
constexpr KeyConstants kCk;

// Tables of the round function T and of the key schedule's T': the linear
// map (L, or L'(B) = B ^ B<<<13 ^ B<<<23) of S(x) << 24 for each byte value;
// the other byte positions are rotations of it.
struct RoundTables {
    uint32_t t[256];
    uint32_t key[256];
    constexpr RoundTables() : t(), key() {
        for (int i = 0; i < 256; ++i) {
            const uint32_t b = uint32_t{kSbox[i]} << 24;
            t[i] = b ^ ((b << 2) | (b >> 30)) ^ ((b << 10) | (b >> 22)) ^ ((b << 18) | (b >> 14)) ^
                   ((b << 24) | (b >> 8));
            key[i] = b ^ ((b << 13) | (b >> 19)) ^ ((b << 23) | (b >> 9));
        }
    }
};
constexpr RoundTables kTables;

inline uint32_t Lookup(const uint32_t* table, uint32_t x) {
    return table[x >> 24] ^ Rotr32(table[(x >> 16) & 0xFF], 8) ^
           Rotr32(table[(x >> 8) & 0xFF], 16) ^ Rotr32(table[x & 0xFF], 24);
}

inline uint32_t T(uint32_t x) {
    return Lookup(kTables.t, x);
}

void BlocksPortable(const uint32_t* rk, const uint8_t* in, uint8_t* out, size_t count) {
    for (; count != 0; --count, in += kSm4BlockLen, out += kSm4BlockLen) {
        uint32_t x0 = LoadBe32(in), x1 = LoadBe32(in + 4), x2 = LoadBe32(in + 8),
                 x3 = LoadBe32(in + 12);
        for (int i = 0; i < 32; i += 4) {
            x0 ^= T(x1 ^ x2 ^ x3 ^ rk[i]);
            x1 ^= T(x2 ^ x3 ^ x0 ^ rk[i + 1]);
            x2 ^= T(x3 ^ x0 ^ x1 ^ rk[i + 2]);
            x3 ^= T(x0 ^ x1 ^ x2 ^ rk[i + 3]);
        }
        StoreBe32(out, x3);
        StoreBe32(out + 4, x2);
        StoreBe32(out + 8, x1);
        StoreBe32(out + 12, x0);
    }
}

}  // namespace

void Sm4KeySchedule(const uint8_t* key, uint32_t* roundKeysOut, bool decrypt) {
    uint32_t k[4];
    for (int i = 0; i < 4; ++i) k[i] = LoadBe32(key + 4 * i) ^ kFk[i];
    for (int i = 0; i < 32; ++i) {
        const uint32_t next = k[0] ^ Lookup(kTables.key, k[1] ^ k[2] ^ k[3] ^ kCk.ck[i]);
        roundKeysOut[decrypt ? 31 - i : i] = next;
        k[0] = k[1];
        k[1] = k[2];
        k[2] = k[3];
        k[3] = next;
    }
    OPENSSL_cleanse(k, sizeof k);
}

void Sm4Blocks(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t count) {
#if defined(__x86_64__)
    if (count >= 4) {
        const CpuFeatures cpu = Cpu();
        size_t done = 0;
        if (cpu.gfni) {
            done = Sm4BlocksGfni(roundKeys, in, out, count);
        } else if (cpu.aesni) {
            done = Sm4BlocksAesni(roundKeys, in, out, count);
        }
        in += done * kSm4BlockLen;
        out += done * kSm4BlockLen;
        count -= done;
    }
#endif
    BlocksPortable(roundKeys, in, out, count);
}

int Sm4Crypt(const uint8_t* iv, const uint8_t* in, const uint8_t* key, size_t len, uint8_t* out,
             size_t* outLenOut, int cbc, int decrypt) {
    if (in == nullptr || out == nullptr || key == nullptr || len == 0 || len % kSm4BlockLen != 0) {
        return 0;
    }
    uint32_t rk[32];
    Sm4KeySchedule(key, rk, decrypt != 0);
    CryptEcbCbc<kSm4BlockLen>(
        iv, in, out, len, cbc != 0, decrypt != 0,
        [&rk](const uint8_t* src, uint8_t* dst, size_t n) { Sm4Blocks(rk, src, dst, n); });
    OPENSSL_cleanse(rk, sizeof rk);
    if (outLenOut != nullptr) *outLenOut = len;
    return 1;
}

}  // namespace zr
