// SM2 envelopes: a PKCS#7 envelopedData of content type
// sm2-pkcs7-envelopedData with one recipient, whose content key (16 random
// bytes) is SM2-encrypted to the recipient's certificate and carried as a DER
// WrapChip in encryptedKey (key-encryption algorithm SM2ENC, no parameters),
// and whose content is SM4-CBC (PKCS#7 padding) under that key, with content
// type sm2-pkcs7-data and the 16-byte IV as the OCTET STRING parameter of
// 1.2.156.10197.1.104.2.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ByteReader.h"
#include "base/SecureBuffer.h"

namespace zr::gm {

// Seals data to the certificate's SM2 public key; the DER ContentInfo.
// nullopt when the certificate's key is not an SM2 key or on failure.
std::optional<std::vector<uint8_t>> gm_envelope_encode(const X509* cert, ByteView data);

// What an envelope holds, for its first recipient.
struct GmEnvelope {
    bool gmContentType = false;        // sm2-pkcs7-envelopedData, else pkcs7-envelopedData
    std::string keyEncryptionOid;      // dotted text
    std::vector<uint8_t> wrappedKey;   // SM2 ciphertext, 04 || x1 || y1 || C2 || C3
    std::string contentEncryptionOid;  // dotted text; the content is read as SM4-CBC
    std::vector<uint8_t> iv;           // 16 bytes
    std::vector<uint8_t> encryptedContent;
};

// Decodes an envelope made by gm_envelope_encode (or a standard
// envelopedData of the same form). With `recipient` the recipient info whose
// issuer and serial number are the certificate's is read, else the first.
// nullopt for anything else: DER that does not decode, another content type,
// no (matching) recipient, an encryptedKey that is not a WrapChip, a
// content-encryption parameter that is not a 16-byte OCTET STRING, or no
// encrypted content.
std::optional<GmEnvelope> gm_envelope_decode(ByteView der, const X509* recipient = nullptr);

// Opens a decoded envelope with the recipient's SM2 private key, as the key
// device does: SM2-decrypts the 16-byte content key, then SM4-CBC.
std::optional<SecureBytes> gm_envelope_open(const GmEnvelope& envelope, const EVP_PKEY* key);

}  // namespace zr::gm
