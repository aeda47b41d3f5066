// DES (FIPS 46-3) and triple DES in the encrypt-decrypt-encrypt form
// (SP 800-67), in ECB or CBC mode. Parity bits of the keys are ignored.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

constexpr size_t kDesBlockLen = 8;

// The 16 round keys, each as eight 6-bit groups (S-box inputs).
struct DesRoundKeys {
    uint8_t k[16][8];
};

enum class DesKind { Single = 1, TwoKey = 2, ThreeKey = 3 };

// The key schedule: PC-1, the left shifts 1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2,
// 2, 2, 2, 2, 1, PC-2.
void ZrDesRoundKeys(const uint8_t* key, DesRoundKeys* out);

// Transforms the whole 8-byte blocks of len bytes and writes len to
// *outLen. key holds 8, 16 (K1 K2, K3 = K1) or 24 bytes (K1 K2 K3) by kind;
// a null iv counts as zeros and is never written. in may equal out.
void ZrDesCrypt(const uint8_t* iv, const uint8_t* in, const uint8_t* key, DesKind kind, size_t len,
                uint8_t* out, size_t* outLen, bool cbc, bool decrypt);

// Single-key DES in ECB over len bytes; a trailing partial block is
// completed with zero bytes, so the output is len rounded up to whole
// blocks. outCapacity is the room at out: when the rounded length does not
// fit, nothing is written and ZR_ERR_BUFFER_TOO_SMALL is returned (with the
// required length in *outLen when given). in may equal out only when
// len is a multiple of 8. ZR_ERR_INVALID_PARAM for a null pointer.
uint32_t ZrDesEncrypt(const uint8_t* key, const uint8_t* in, size_t len, uint8_t* out,
                      size_t outCapacity, size_t* outLen = nullptr);
uint32_t ZrDesDecrypt(const uint8_t* key, const uint8_t* in, size_t len, uint8_t* out,
                      size_t outCapacity, size_t* outLen = nullptr);

}  // namespace zr
