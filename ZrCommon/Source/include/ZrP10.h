// PKCS#10 certificate requests, made in two steps so the private key never
// leaves the key device: encode the CertificationRequestInfo, let the caller
// hash and sign it where the key lives, then assemble the request. A second
// public key (the encryption key of a dual-key pair) may ride in the
// challengePassword attribute.
#pragma once

#include "ZrApi.h"
#include "ZrAsym.h"

// CertificationRequestInfo for key (RSA of 128, 256 or 512 octets, or SM2)
// and the subject text (CN=..,O=..), with the optional second key.
// Output-length convention.
ZR_API uint32_t ZrP10GenRequestInfo(const ZrAsymKey* key, const ZrAsymKey* secondKey,
                                    const char* subjectText, uint8_t* out, uint32_t* outLenInOut);
// The finished request from the info octets and their signature: as many
// octets as the RSA modulus, or r || s (64 octets) for SM2. hashId names the
// digest the signature was made with (SM2: ZR_HASH_SM3). Output-length
// convention.
ZR_API uint32_t ZrP10GenRequest(const uint8_t* info, uint32_t infoLen, const uint8_t* signature,
                                uint32_t hashId, uint8_t* out, uint32_t* outLenInOut);
// Decodes a request and verifies its signature (SM2 with the Z value of the
// subject key). keyOut, the subject text (output-length convention; dnOut
// may be null) and secondKeyOut are filled before the signature is checked.
ZR_API uint32_t ZrP10ParseRequest(const uint8_t* der, uint32_t len, ZrAsymKey* keyOut,
                                  ZrAsymKey* secondKeyOut, char* dnOut, uint32_t* dnLenInOut);
