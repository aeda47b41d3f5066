// Block and PKCS#1 padding.
#pragma once

#include "ZrApi.h"

#define ZR_PAD_ZERO 0u         // zero bytes in front up to the target length
#define ZR_PAD_PKCS1_TYPE1 1u  // 00 01 FF.. 00 data
#define ZR_PAD_PKCS1_TYPE2 2u  // 00 02 random non-zero.. 00 data
#define ZR_PAD_PKCS5 5u        // PKCS#5/PKCS#7 to a block of 1-256 bytes
#define ZR_PAD_TYPE9 9u        // 00 09 FF.. 00 data
#define ZR_PAD_ISO7816 128u    // 80 00.. up to the next block multiple

// target: the total length for types 0, 1, 2, 9; the block size for 5 and
// 128. out (may equal data) receives the result: the caller provides room
// for it. With out null only *outLen is computed.
ZR_API uint32_t ZrPadding(const uint8_t* data, uint32_t len, uint32_t type, uint32_t target,
                          uint8_t* out, uint32_t* outLen);
// Checks the padding form and writes the unpadded data (room for len bytes)
// into out. Type 128 follows the output-length convention and needs outLen.
ZR_API uint32_t ZrPaddingRemove(const uint8_t* data, uint32_t len, uint32_t type, uint32_t target,
                                uint8_t* out, uint32_t* outLen);
