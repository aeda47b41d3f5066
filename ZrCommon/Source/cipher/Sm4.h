// SM4 block cipher (GB/T 32907), with vector paths for several blocks at
// once where the processor has GFNI or AES-NI.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/Sm4Core.h"

namespace zr {

// Transforms count whole blocks with the given round keys; in may equal out.
void Sm4Blocks(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t count);

// One-shot ECB (cbc 0) or CBC (cbc 1) encryption (decrypt 0) or decryption
// (decrypt 1) of len bytes. Returns 1 and sets *outLenOut = len; 0 when in or
// out is null, or len is 0 or not a multiple of 16. A null iv counts as
// zeros; the iv is never written. in and out may be the same buffer.
int Sm4Crypt(const uint8_t* iv, const uint8_t* in, const uint8_t* key, size_t len, uint8_t* out,
             size_t* outLenOut, int cbc, int decrypt);

// The vector paths (Sm4Simd.cpp): whole groups of four blocks; they return
// the number of blocks done. Call only when Cpu().aesni or Cpu().gfni is set.
size_t Sm4BlocksAesni(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t count);
size_t Sm4BlocksGfni(const uint32_t* roundKeys, const uint8_t* in, uint8_t* out, size_t count);

}  // namespace zr
