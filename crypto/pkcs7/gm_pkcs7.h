// PKCS#7 ContentInfos with the GM content types. Five GM types have the
// structure of a standard twin:
//   sm2-pkcs7-data 933 / pkcs7-data, sm2-pkcs7-signedData 934 / signedData,
//   sm2-pkcs7-envelopedData 935 / envelopedData,
//   sm2-pkcs7-signedAndEnvelopedData 936 / signedAndEnvelopedData,
//   sm2-pkcs7-encryptedData 937 / encryptedData.
// OpenSSL decodes an unknown content type as an opaque "other" content, so
// the codec swaps the content type at the DER boundary: decoding gives a
// standard PKCS7 that every OpenSSL PKCS7 function accepts, and encoding
// writes the GM type around the twin's structure.
#pragma once

#include <openssl/pkcs7.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/ByteReader.h"

namespace zr::gm {

// The OpenSSL NID of a GM content type's twin, or NID_undef.
int gm_pkcs7_twin(int gmNid);

// Decodes a DER ContentInfo; the whole input must be one ContentInfo. A GM
// twin type gives a standard PKCS7 of the twin's type and *gmType receives
// the GM number; any other type decodes as OpenSSL decodes it and *gmType is
// GM_NID_undef (also for sm2-pkcs7-keyAgreementInf, which has no twin).
// Null when the DER does not decode or a GM content lacks its twin's
// structure. The caller frees the result with PKCS7_free.
PKCS7* gm_pkcs7_decode(ByteView der, int* gmType);

// Encodes p7 as DER: gmType GM_NID_undef writes it as it stands; a GM twin
// number writes that content type around p7's content, whose type must be
// the twin. nullopt otherwise or on failure.
std::optional<std::vector<uint8_t>> gm_pkcs7_encode(const PKCS7* p7, int gmType);

}  // namespace zr::gm
