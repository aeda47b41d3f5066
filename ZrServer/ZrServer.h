// libZrServer.so: a small certification authority with three CAs (0 RSA-1024,
// 1 RSA-2048, 2 SM2). It parses PKCS#10 requests, issues X.509 v3
// certificates under a chosen CA, hands out the CA certificates and signs
// with the CA keys.
//
// The CA keys and certificates come from the CA store file, read when the
// library starts: the file named by the environment variable ZR_CA_STORE,
// else ZrCaStore.der in the folder that holds libZrServer.so. tools/ makes
// one (zr-make-ca-store). Without a readable store every CA call fails with
// ZR_ERR_NOT_SET; a store that is not in the store's DER form fails them
// with ZR_ERR_BAD_DATA.
//
// The library carries its own hidden copy of the common code, with its own
// reference count, library mutex and CA settings, separate from
// libZrCommon.so in the same process; a process that uses both starts and
// stops both.
#pragma once

#include <stdint.h>

#include "ZrAsym.h"

#define ZR_SERVER_API extern "C" __attribute__((visibility("default")))

// Reference-counted start of the library; the first start reads the CA
// store. Always ZR_OK.
ZR_SERVER_API uint32_t ZrServerInit(void);
// ZR_OK, or ZR_RELEASE_NOT_STARTED (-1) when the library is not started. The
// last release wipes the CA store from memory.
ZR_SERVER_API uint32_t ZrServerRelease(void);

// Decodes and verifies a PKCS#10 request: its subject key, the second key
// of the challengePassword attribute (secondKeyOut may be null) and the
// subject text (output-length convention; dnOut may be null to ask for the
// length). The outputs are filled before the signature is checked.
ZR_SERVER_API uint32_t ZrP10Parse(const uint8_t* der, uint32_t len, char* dnOut,
                                  uint32_t* dnLenInOut, ZrAsymKey* keyOut, ZrAsymKey* secondKeyOut);
// Issues a certificate for subjectKey and the subject text under CA caIndex,
// whose key type must be the subject key's. keyUsageSelector: 1 key and data
// encipherment, 2 digital signature and non-repudiation, other all four.
// certOut must hold ZR_SERVER_CERT_CAPACITY octets; *certLenOut receives the
// length.
ZR_SERVER_API uint32_t ZrIssueCert(const ZrAsymKey* subjectKey, int32_t caIndex,
                                   uint32_t keyUsageSelector, const char* subjectDnText,
                                   uint8_t* certOut, uint32_t* certLenOut);
// The DER certificate of CA caIndex. certOut must hold
// ZR_SERVER_CERT_CAPACITY octets; *certLenOut receives the length.
ZR_SERVER_API uint32_t ZrGetCaCertViaIndex(int32_t caIndex, uint8_t* certOut, uint32_t* certLenOut);
// The raw private-key operation of CA caIndex. RSA CAs: in is a block of the
// modulus length, padded by the caller; SM2 CA: in is a 32-octet digest and
// the result r || s (64 octets). Output-length convention (out null gives
// the length).
ZR_SERVER_API uint32_t ZrCaSign(int32_t caIndex, const uint8_t* in, uint8_t* out,
                                uint32_t* outLenInOut);

// Console self test: for each CA, two fresh key pairs, a request carrying
// both, parsed back, compared and certified; then the three CA certificates.
// Prints its progress in the ANSI code page; ZR_OK or the failing code.
ZR_SERVER_API uint32_t Test(void);

// Certificates are written into 4096-octet buffers (the callers' size); a
// longer one is refused with ZR_ERR_BUFFER_TOO_SMALL and its length.
#define ZR_SERVER_CERT_CAPACITY 4096u
