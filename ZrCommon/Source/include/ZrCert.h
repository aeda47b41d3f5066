// Reading X.509 certificates (RFC 5280) and single fields of them.
#pragma once

#include "ZrApi.h"
#include "ZrAsym.h"

extern "C" {
// Filled by ZrCertParse. The pointers point into the caller's DER and stay
// valid as long as it does; nothing here is owned.
typedef struct ZrCertInfo {
    int32_t wantExtensions;  // set by the caller: non-zero asks for extensions
    const uint8_t* issuer;   // issuer Name TLV
    int32_t issuerLen;
    const uint8_t* subject;  // subject Name TLV
    int32_t subjectLen;
    const uint8_t* serial;  // serialNumber INTEGER TLV
    int32_t serialLen;
    const uint8_t* validity;  // Validity SEQUENCE TLV
    int32_t validityLen;
    ZrAsymKey publicKey;
    const uint8_t* extensions;  // the [3] TLV, when asked for (null when absent)
    int32_t extensionsLen;
} ZrCertInfo;
}

// Locates the parts of a v3 certificate and decodes its key. With issuerKey
// the signature is verified as well (zMode 1: SM2 digests carry the issuer
// key's Z value); fields are filled before the verification result. With or
// without issuerKey, every extension must be SEQUENCE { OBJECT IDENTIFIER,
// BOOLEAN critical (present only as TRUE) OPTIONAL, OCTET STRING } (else
// ZR_ERR_BAD_DATA), whether or not the extensions are asked for.
ZR_API uint32_t ZrCertParse(const uint8_t* der, uint32_t len, const ZrAsymKey* issuerKey,
                            uint32_t zMode, ZrCertInfo* info);
// DER Name to distinguished-name text (output-length convention).
ZR_API uint32_t ZrCertParseDn(const uint8_t* nameDer, uint32_t len, char* out,
                              uint32_t* outLenInOut);
// Distinguished-name text to DER Name; a too small capacity is refused
// without the length written back (ask with out null first).
ZR_API uint32_t ZrCertEncodeDn(const char* text, uint8_t* out, uint32_t* outLenInOut);
// Validity SEQUENCE to notBefore / notAfter texts (YYYYMMDDhhmmss and three
// fraction digits); each is produced when its length pointer is given.
ZR_API uint32_t ZrCertParseValidity(const uint8_t* validityDer, uint32_t len, char* notBeforeOut,
                                    uint32_t* notBeforeLenInOut, char* notAfterOut,
                                    uint32_t* notAfterLenInOut);
// The content octets of a serialNumber INTEGER TLV (a leading 00 included).
ZR_API uint32_t ZrCertParseSn(const uint8_t* serialDer, uint32_t len, uint8_t* out,
                              uint32_t* outLenInOut);
// keyUsage bits (RFC 5280 numbering) from the [3] extensions TLV; untouched
// when there is no keyUsage extension.
ZR_API uint32_t ZrCertParseKeyUsage(const uint8_t* extensionsDer, uint32_t len, uint32_t* usageOut);
// which 0 / 1: notBefore / notAfter (UTCTime only) eight hours on, as the 12
// characters YYMMDDhhmmss followed by two zero octets (14 octets needed);
// which 2: the key kind as a u32, 1 for RSA and 2 otherwise. The certificate
// is read no further than its own outer length says.
ZR_API uint32_t ZrCertGetParam(const uint8_t* certDer, uint32_t which, uint8_t* out,
                               uint32_t* outLenInOut);
