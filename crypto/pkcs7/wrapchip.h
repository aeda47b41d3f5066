// WrapChip, the DER form of an SM2 ciphertext in PKCS#7 recipient infos:
//   SEQUENCE { x INTEGER, y INTEGER, hash OCTET STRING, data OCTET STRING }
// x, y = C1, hash = C3 (32 bytes), data = C2. It is the GM/T 0009 ciphertext
// structure, the same one that OpenSSL's SM2 encryption writes.
#pragma once

#include <openssl/asn1.h>
#include <openssl/bn.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "base/ByteReader.h"
#include "base/OsslPtr.h"

namespace zr::gm {

struct WrapChip {
    BIGNUM* x;
    BIGNUM* y;
    ASN1_OCTET_STRING* hash;
    ASN1_OCTET_STRING* data;
};

DECLARE_ASN1_FUNCTIONS(WrapChip)

using WrapChipPtr = OsslPtr<WrapChip, WrapChip_free>;

// Between the 04 || x1 || y1 || C2 || C3 layout of sm2_enc.h and the DER
// WrapChip. nullopt for a raw ciphertext under 97 bytes, for DER that does
// not decode exactly (trailing bytes included), coordinates longer than 32
// bytes or a hash that is not 32 bytes.
std::optional<std::vector<uint8_t>> sm2_ciphertext_to_der(ByteView raw);
std::optional<std::vector<uint8_t>> sm2_ciphertext_from_der(ByteView der);

}  // namespace zr::gm
