// Internal forms of the asymmetric layer for the library's own callers.
#pragma once

#include <cstdint>

namespace zr {

// EMSA-PKCS1-v1_5: DigestInfo prefix of hashId || digest, padded with PKCS#1
// type 1 to modLen bytes into block. ZR_ERR_INVALID_PARAM for an id without
// a prefix; a padding failure is returned.
uint32_t RsaDigestInfoBlock(uint32_t modLen, uint32_t hashId, const uint8_t* digest,
                            uint8_t* block);

}  // namespace zr
