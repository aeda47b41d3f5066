// The installer build's RSA helpers beyond ZrRsa.h.
#pragma once

#include "ZrAsym.h"
#include "ZrRsa.h"

// A complete RSA record from two primes of modLen / 2 bytes (exactly modLen * 4
// bits each, e not dividing p - 1 or q - 1, n of exactly modLen * 8 bits);
// ZR_ERR_BAD_DATA otherwise.
ZR_API uint32_t ZrRsaKeyFromPrimes(uint32_t e, const uint8_t* p, const uint8_t* q, uint32_t modLen,
                                   struct ZrAsymKey* key);
// EMSA-PKCS1-v1_5 of msg: DigestInfo of hashId || H(msg) padded with PKCS#1
// type 1 to modLen (128, 256, 512) bytes; the digest also to digestOut when
// given.
ZR_API uint32_t ZrRsaPadMsg(uint32_t modLen, uint32_t hashId, const uint8_t* msg, uint32_t msgLen,
                            uint8_t* block, uint8_t* digestOut);
// PKCS#1 v1.5 signature of msg with an RSA record (ZrAsymSignMsg).
ZR_API uint32_t ZrRsaSignMsg(const struct ZrAsymKey* key, uint32_t hashId, const uint8_t* msg,
                             uint32_t msgLen, uint8_t* out, uint32_t* outLenInOut);
// ZrRsaEnc under a second name.
ZR_API uint32_t ZrRsaPublicOp(uint32_t modLen, const uint8_t* n, const uint8_t* e, uint32_t eLen,
                              const uint8_t* in, uint8_t* out);
