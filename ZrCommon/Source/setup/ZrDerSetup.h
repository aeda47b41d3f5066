// The installer build's additions to the DER library: curve identifiers,
// algorithm identifiers, DER signatures of any curve, and small helpers.
#pragma once

#include "ZrApi.h"
#include "ZrAsym.h"

// The dotted identifier of a named EC curve (0x101-0x105, 0x111-0x113) with
// its terminator; out must hold 20 octets. Other ids: ZR_ERR_INVALID_PARAM.
ZR_API uint32_t ZrDerGetCurveOid(uint32_t curveId, char* out);
// Key type of a DER AlgorithmIdentifier: id-ecPublicKey gives the curve id
// of its parameters (2 for the SM2 curve).
ZR_API uint32_t ZrDerDecodeAlgorithmId(const uint8_t* der, uint32_t len, uint32_t* keyTypeOut);
// SEQUENCE { OID, params } (params null: NULL). Output-length convention.
ZR_API uint32_t ZrDerEncodeAlgorithmId(const char* oidText, const uint8_t* params,
                                       uint32_t paramsLen, uint8_t* out, uint32_t* outLenInOut);

// r || s of any even length to SEQUENCE { INTEGER r, INTEGER s }.
ZR_API uint32_t ZrDerEncodeSignature(const uint8_t* rs, uint32_t rsLen, uint8_t* out,
                                     uint32_t* outLenInOut);
// SEQUENCE { r, s } to r || s with 32-octet halves.
ZR_API uint32_t ZrDerDecodeSignature(const uint8_t* der, uint32_t len, uint8_t* out,
                                     uint32_t* outLenInOut);
// SEQUENCE { r, s } to r || s with halves of half octets.
ZR_API uint32_t ZrDerDecodeSignatureFixed(const uint8_t* der, uint32_t len, uint32_t half,
                                          uint8_t* out, uint32_t* outLenInOut);
// r || s (srcLen even, at most 2 * half) with each half right-aligned in a
// slot of half octets; the output is 2 * half octets.
ZR_API uint32_t ZrSignaturePadRS(uint32_t half, const uint8_t* src, uint32_t srcLen, uint8_t* out,
                                 uint32_t* outLenInOut);

// Keeps *bufRef when it holds at least need octets, else replaces it with a
// new zeroed block of need octets (ZrMemAlloc).
ZR_API uint32_t ZrMemEnsure(uint8_t** bufRef, uint32_t* sizeInOut, uint32_t need);
// The PKCS#7 number (data 1 ... encryptedData 6) of a ContentInfo's type.
ZR_API uint32_t ZrP7GetDerContentType(const uint8_t* der, uint32_t len, uint32_t* numberOut);

// The flat SM2 key envelope: seven primitive TLVs one behind the other
// (cipher OID, x, y, hash, ciphertext, public key, encrypted private key).
// *cipherOut gets a 512-octet block holding x || y || ciphertext || hash
// (ciphertexts of at most 416 octets), *pubOut the 64 octets X || Y (the
// public key must be the BIT STRING content 00 04 X Y), *privOut the 32
// octets of the private key (null when its TLV has another length). The
// blocks are freed with ZrMemFree; on failure nothing is handed out.
ZR_API uint32_t ZrSm2EnvelopedKeyReadFlat(const uint8_t* der, uint32_t len, uint32_t* symAlgOut,
                                          uint8_t** cipherOut, uint32_t* cipherLenOut,
                                          uint8_t** pubOut, uint32_t* pubLenOut, uint8_t** privOut,
                                          uint32_t* privLenOut);

// Each octet as the four characters \xHH and a terminator; returns len * 4,
// or 0 (nothing written) when out cannot hold len * 4 + 1 characters.
ZR_API uint32_t ZrHexEscape(const uint8_t* data, uint32_t len, char* out, uint32_t outCapacity);
// Writes the identifier-name table as source lines to a text file.
ZR_API uint32_t ZrDumpOidTable(const char* path);
// Base58 (Bitcoin alphabet) text with terminator; *outLenInOut is the
// capacity in, the characters + 1 out.
ZR_API uint32_t ZrBase58Encode(const uint8_t* data, uint32_t len, char* out, uint32_t* outLenInOut);
