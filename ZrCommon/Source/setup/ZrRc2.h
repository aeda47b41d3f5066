// RC2 (RFC 2268) of the installer's build, for the RC2 password-based
// schemes of PKCS#12. The effective key length is eight times the key length.
#pragma once

#include "ZrApi.h"

// 64 expanded key words, one per 32-bit slot.
#define ZR_RC2_SCHEDULE_WORDS 64u

// keyLen 1 or more; a key longer than 128 bytes is used as its first 128.
ZR_API uint32_t ZrRc2SetKey(const uint8_t* key, int32_t keyLen, uint32_t* schedule);
// len a non-zero multiple of 8; out may equal in.
ZR_API uint32_t ZrRc2EncryptEcb(const uint32_t* schedule, const uint8_t* in, uint32_t len,
                                uint8_t* out);
ZR_API uint32_t ZrRc2DecryptEcb(const uint32_t* schedule, const uint8_t* in, uint32_t len,
                                uint8_t* out);
// A null iv counts as eight zero bytes; the iv is read, never updated.
ZR_API uint32_t ZrRc2EncryptCbc(const uint8_t* in, uint8_t* out, uint32_t len, const uint8_t* iv,
                                const uint32_t* schedule);
ZR_API uint32_t ZrRc2DecryptCbc(const uint8_t* in, uint8_t* out, uint32_t len, const uint8_t* iv,
                                const uint32_t* schedule);
