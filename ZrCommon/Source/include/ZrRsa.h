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

// The installer's build only.
struct ZrAsymKey;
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
