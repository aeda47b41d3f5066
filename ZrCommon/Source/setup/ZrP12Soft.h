// The installer build's software PKCS#12 reader: the password MAC, the
// authenticated safe, encrypted contents and shrouded key bags under the
// PKCS#12 password-based encryption or PBES2 (PBKDF2), and the private key
// (RSA, SM2 or EC) with its certificate.
#pragma once

#include "ZrApi.h"
#include "ZrAsym.h"

// Key and certificate of a PFX file: the platform's store is asked first,
// then the file is read here. The password is text (an empty one is tried
// in both forms PKCS#12 writers use). certOut follows the output-length
// convention. On failure keyOut is all zero and certOut untouched.
ZR_API uint32_t ZrP12Parse(const char* pfxPath, const char* password, ZrAsymKey* keyOut,
                           uint8_t* certOut, uint32_t* certLenInOut);
// The platform store's import of PFX octets held in memory (ZrPfxParse
// without the file).
ZR_API uint32_t ZrPfxParseMem(const uint8_t* pfx, uint32_t len, const char* password,
                              ZrAsymKey* keyOut, uint8_t* certOut, uint32_t* certLenInOut);
// The plaintext of an encryptedData ContentInfo, in a new block freed with
// ZrMemFree.
ZR_API uint32_t ZrP7DecodeEncryptedData(const uint8_t* der, uint32_t len, const char* password,
                                        uint8_t** outPtr, uint32_t* outLenOut);
// The PKCS#12 key derivation (id 1 key, 2 IV, 3 MAC key) over the password
// octets as given (the BMPString form with its 00 00).
ZR_API uint32_t ZrP12DeriveKey(const uint8_t* password, uint32_t passwordLen, const uint8_t* salt,
                               uint32_t saltLen, uint32_t id, uint32_t iterations, uint32_t hashId,
                               uint8_t* out, uint32_t outLen);
// PBKDF2 with HMAC over hashId; the password is the text without its zero.
ZR_API uint32_t ZrPbkdf2(const char* password, const uint8_t* salt, uint32_t saltLen,
                         uint32_t iterations, uint32_t hashId, uint32_t dkLen, uint8_t* out);
