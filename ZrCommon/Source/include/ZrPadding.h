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
// for it. With out null only *outLen is computed. Types 1 and 2 write a
// padding string of at least 8 octets, so the data is at most target - 11
// octets (more: ZR_ERR_INVALID_PARAM). Empty data (len 0) is refused for
// every type (ZR_ERR_INVALID_PARAM), as this function has always done.
ZR_API uint32_t ZrPadding(const uint8_t* data, uint32_t len, uint32_t type, uint32_t target,
                          uint8_t* out, uint32_t* outLen);
// Checks the padding form and writes the unpadded data (room for len bytes)
// into out. Type 128 follows the output-length convention and needs outLen.
// Types 1 and 2 take only a padding string of at least 8 octets and may
// give empty data; a malformed block of these types is ZR_ERR_BAD_DATA, found
// in the same time wherever it is malformed.
ZR_API uint32_t ZrPaddingRemove(const uint8_t* data, uint32_t len, uint32_t type, uint32_t target,
                                uint8_t* out, uint32_t* outLen);
