// What the system needs of the platform's certificate store for a PFX
// (PKCS#12) file: open it with its password into a temporary store, walk
// its certificates in the file's bag order, find the private key that
// belongs to a certificate and export it as a private-key blob. Built on
// OpenSSL's PKCS#12 functions; errors are the platform's own values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "base/ByteReader.h"
#include "base/SecureBuffer.h"
#include "platform/syserror/SysError.h"

namespace zr::platform {

// The platform's error values (what its last error would hold); the Windows
// and COM numbers come from platform/syserror, the CRYPT_E ones are its own.
inline constexpr uint32_t kPfxErrInvalidPassword = kErrInvalidPassword;
inline constexpr uint32_t kPfxErrBadEncoding = 0x80092002u;  // CRYPT_E_BAD_ENCODE
inline constexpr uint32_t kPfxErrNotFound = 0x80092004u;     // CRYPT_E_NOT_FOUND
inline constexpr uint32_t kPfxErrNoKey = 0x8009200Bu;        // CRYPT_E_NO_KEY_PROPERTY
inline constexpr uint32_t kPfxErrNoMemory = kHrOutOfMemory;

// A private-key blob: BLOBHEADER { bType 7, bVersion 2, reserved 0,
// aiKeyAlg 0xA400 } and RSAPUBKEY { "RSA2", bitlen, pubexp }, then modulus,
// prime1, prime2, exponent1, exponent2, coefficient and privateExponent,
// little-endian, bitlen/8 or bitlen/16 octets each.
inline constexpr uint8_t kBlobPrivateKey = 7;
inline constexpr uint8_t kBlobPublicKey = 6;
inline constexpr uint8_t kBlobVersion = 2;
inline constexpr uint32_t kAlgRsaSign = 0x2400;
inline constexpr uint32_t kAlgRsaKeyExchange = 0xA400;
inline constexpr uint32_t kMagicRsaPublic = 0x31415352;   // "RSA1"
inline constexpr uint32_t kMagicRsaPrivate = 0x32415352;  // "RSA2"

struct PfxCertificate {
    std::vector<uint8_t> der;
    std::vector<uint8_t> issuer;   // DER Name
    std::vector<uint8_t> subject;  // DER Name
};

class PfxStore {
public:
    // Opens the file's octets with the password; the certificates keep the
    // order of their bags in the file. 0 or a platform error.
    static uint32_t Import(ByteView pfx, std::u16string_view password,
                           std::unique_ptr<PfxStore>* out);
    ~PfxStore();
    PfxStore(const PfxStore&) = delete;
    PfxStore& operator=(const PfxStore&) = delete;

    size_t CertificateCount() const;
    const PfxCertificate& Certificate(size_t index) const;
    // True when the file holds an exportable (RSA) private key whose public
    // key is the certificate's.
    bool HasPrivateKey(size_t index) const;
    // That key as a private-key blob; 0 or a platform error.
    uint32_t ExportPrivateKeyBlob(size_t index, SecureBytes* blob) const;

private:
    struct Contents;
    explicit PfxStore(std::unique_ptr<Contents> contents);
    std::unique_ptr<Contents> contents_;
};

}  // namespace zr::platform
