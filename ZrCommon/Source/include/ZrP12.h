// PFX (PKCS#12) import through the platform's certificate store.
#pragma once

#include "ZrApi.h"
#include "ZrAsym.h"

// Platform error values the import may return besides the library's codes.
#define ZR_NTE_BAD_DATA 0x80090005u   // key blob malformed or of a size the record cannot hold
#define ZR_NTE_BAD_VER 0x80090004u    // key blob version other than 2
#define ZR_NTE_BAD_ALGID 0x80090008u  // key blob of a non-RSA key
#define ZR_NTE_BAD_TYPE 0x8009000Au   // neither a public- nor a private-key blob

// Opens the PFX file with its password and returns the RSA key pair and the
// DER certificate of the first certificate that is not self-issued and has
// its private key in the file (output-length convention on certOut; null
// asks for the length). ZR_OK, a library code, or the platform's error
// (wrong password, no such certificate). On failure keyOut holds nothing.
ZR_API uint32_t ZrPfxParse(const char* pfxPath, const char* password, ZrAsymKey* keyOut,
                           uint8_t* certOut, uint32_t* certLenInOut);
