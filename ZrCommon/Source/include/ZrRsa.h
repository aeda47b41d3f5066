// Raw RSA on big-endian byte strings of fixed length. Padding is the
// caller's business (ZrPadding.h). Modulus lengths: 128, 256 or 512 bytes.
#pragma once

#include "ZrApi.h"

// Generates a key pair of 1024, 2048 or 4096 bits: n and d get bits / 8
// bytes, p, q, dp, dq and qinv bits / 16 bytes each, e the four bytes
// 00 01 00 01. A failure of the generator gives 0xFFFFFFFF.
ZR_API uint32_t ZrRsaGen(uint32_t bits, uint8_t* n, uint8_t* e, uint8_t* d, uint8_t* p, uint8_t* q,
                         uint8_t* dp, uint8_t* dq, uint8_t* qinv);
// out = in^e mod n (modLen bytes); e is 1 to 4 big-endian bytes.
ZR_API uint32_t ZrRsaEnc(uint32_t modLen, const uint8_t* n, const uint8_t* e, uint32_t eLen,
                         const uint8_t* in, uint8_t* out);
// Checks a PKCS#1 v1.5 type-1 signature block whose content is digest
// (callers that want the DigestInfo checked pass prefix and hash together).
ZR_API uint32_t ZrRsaVerify(uint32_t modLen, const uint8_t* n, const uint8_t* e, uint32_t eLen,
                            const uint8_t* digest, uint32_t digestLen, const uint8_t* sig,
                            uint32_t sigLen);
// out = in^d mod n (modLen bytes).
ZR_API uint32_t ZrRsaDecD(uint32_t modLen, const uint8_t* n, const uint8_t* d, const uint8_t* in,
                          uint8_t* out);
// The same private operation from the CRT values (modLen / 2 bytes each).
ZR_API uint32_t ZrRsaDec(uint32_t modLen, const uint8_t* p, const uint8_t* q, const uint8_t* dp,
                         const uint8_t* dq, const uint8_t* qinv, const uint8_t* in, uint8_t* out);
