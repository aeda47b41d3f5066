// The key behind a cryptographic service provider of the full RSA type
// (platform/cryptoprov): key containers that hold a signing key and an
// exchange key, each with its certificate as a key parameter. Only the
// factory creates it; the service never does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ZrAsym.h"
#include "certservice/device/IZrExample.h"

namespace zr::platform::cryptoprov {
struct Context;
}

class CZrExampleCsp : public CZrExample {
public:
    static constexpr size_t kProviderNameSize = 260;

    CZrExampleCsp();
    ~CZrExampleCsp() override;

    // A name of kProviderNameSize characters or more: 0xE0600007.
    uint32_t SetProvider(const char* providerName) override;
    // Nothing to keep: 0.
    uint32_t SetCredential(int32_t index, const char* text, int32_t length) override;
    uint32_t CreateTestCert(int32_t algorithm, int32_t keyLength, uint32_t hashId,
                            int32_t mode) override;
    // Lists every container's certificates (signing spec 2, exchange spec 1);
    // a container without either is deleted. At most kMaxListedIds.
    uint32_t EnumCerts(uint32_t* ids, uint32_t* count) override;
    uint32_t ImportPfx(const char* pfxPath, const char* password) override;
    // The signature as the provider gives it (little-endian); signMode is
    // not used.
    uint32_t Sign(const char* dn, uint32_t hashId, int32_t signMode, const uint8_t* data,
                  uint32_t dataLength, uint8_t* signature, uint32_t* signatureLength) override;
    // PKCS#1 v1.5 with the exchange key (the signing key when there is
    // none); ciphertexts little-endian.
    uint32_t Encrypt(const char* dn, const uint8_t* data, uint32_t dataLength, uint8_t* out,
                     uint32_t* outLength) override;
    uint32_t Decrypt(const char* dn, const uint8_t* data, uint32_t dataLength, uint8_t* out,
                     uint32_t* outLength) override;
    // Checks a (little-endian) signature with the key of the entry whose
    // subject is `dn`.
    uint32_t Verify(const char* dn, uint32_t hashId, const uint8_t* data, uint32_t dataLength,
                    const uint8_t* signature, uint32_t signatureLength) override;

    const char* ProviderName() const { return m_providerName; }

    // Key algorithm for a key length in bytes and a key spec (1 exchange, 2
    // signing): RSA 0xA400 / 0x2400, SM2 0xBE00 / 0x3E00; else 0xE0600003.
    static uint32_t KeyAlgorithmForSize(uint32_t keyLength, uint32_t keySpec, uint32_t* algorithm);
    // The provider's hash algorithm of a common-library hash id; else
    // 0xE0600003.
    static uint32_t HashIdToCalg(uint32_t hashId, uint32_t* algorithm);
    // A public key blob (140 SM2, 148 RSA-1024, 276 RSA-2048 bytes) as a
    // big-endian key record; 0xE0600004 for another length, 0xE0600003 for
    // a bad header, algorithm or bit length.
    static uint32_t CspPublicKeyBlobToRecord(const uint8_t* blob, size_t length, ZrAsymKey* key);
    // The import blob around `data`: RSA (1024, 2048 bits) the data as it
    // stands, SM2 (256) the contents of the DER element it starts with;
    // other bits 0xE0600007. In place of a pointer to the data the blob
    // holds the data's offset.
    static uint32_t BuildKeyImportBlob(uint32_t bits, const uint8_t* data, size_t length,
                                       std::vector<uint8_t>* blob);

protected:
    using Context = zr::platform::cryptoprov::Context;

    uint32_t Acquire(const std::string& container, uint32_t flags, Context** context) const;
    uint32_t RecreateKeyContainer(const std::string& name, Context** context) const;
    uint32_t GenerateContainerKey(Context* context, uint32_t keySpec, uint32_t keyLength,
                                  ZrAsymKey* key) const;
    uint32_t ReadKeyCertificate(Context* context, uint32_t keySpec, char* dn, uint32_t* dnLength,
                                ZrAsymKey* key) const;
    uint32_t SetKeyCertificate(Context* context, uint32_t keySpec,
                               const std::vector<uint8_t>& cert) const;
    uint32_t ImportKeyBlob(Context* context, uint32_t bits, const std::vector<uint8_t>& data) const;
    uint32_t EnumProviderContainers(std::vector<std::string>* names) const;
    // The container, key type, key length and key spec of the list entry
    // whose subject is `dn` (a later match wins); 0xE0600008 for none.
    uint32_t FindCertEntry(const char* dn, std::string* container, uint32_t* keyType,
                           uint32_t* keyLength, uint32_t* keySpec);
    uint32_t SignRequestInContainer(Context* context, const ZrAsymKey* key,
                                    const ZrAsymKey* secondKey, const char* dn, uint32_t keySpec,
                                    uint32_t hashId, std::vector<uint8_t>* request) const;

    static constexpr uint32_t kMaxListedIds = 260;

    char m_providerName[kProviderNameSize] = {};
};
