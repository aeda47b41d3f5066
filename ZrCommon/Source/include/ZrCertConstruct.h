// Issuing X.509 v3 certificates under a CA key, all with one fixed profile:
// a random positive serial, five years of validity, keyUsage from the
// selector (1: keyEncipherment and dataEncipherment, 2: digitalSignature and
// nonRepudiation, other: all four) and a subject key identifier. RSA subjects
// are signed with SHA-1, SM2 subjects with SM2/SM3; the issuing key has the
// subject key's type.
#pragma once

#include "ZrApi.h"
#include "ZrAsym.h"

// Certificates are written into the caller's buffer, which has no capacity
// argument; the callers give this much, and a longer certificate is refused.
#define ZR_CERT_OUT_CAPACITY 4096u

// Stores the issuing CA for ZrCertConstruct, process-wide: the key and up to
// 256 octets of distinguished-name text. Callers that issue from several
// threads hold their own lock around the pair of calls.
ZR_API uint32_t ZrCaSetParam(const ZrAsymKey* caKey, const char* caDnText, uint32_t caDnLen);
// A certificate for subjectKey and the subject text under the stored CA.
// out must hold ZR_CERT_OUT_CAPACITY octets; *outLenOut receives the length.
ZR_API uint32_t ZrCertConstruct(const ZrAsymKey* subjectKey, const char* subjectDnText,
                                uint32_t subjectDnLen, uint32_t keyUsageSelector, uint8_t* out,
                                uint32_t* outLenOut);
// The same under issuerKey, with the issuer Name taken from the issuer's
// certificate and the subject given as a DER Name.
ZR_API uint32_t ZrCertConstructEx(const ZrAsymKey* issuerKey, const uint8_t* issuerCertDer,
                                  uint32_t issuerCertLen, const ZrAsymKey* subjectKey,
                                  const uint8_t* subjectNameDer, uint32_t subjectNameLen,
                                  uint32_t keyUsageSelector, uint8_t* out, uint32_t* outLenOut);
