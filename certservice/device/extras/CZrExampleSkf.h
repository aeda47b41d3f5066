// The full key device behind a GM/T 0016 provider library: what the
// service's requests use (CZrExampleSkfRequests) and the device operations
// that no request reaches: test certificates issued by the CA library for a
// fresh key pair on the key, PFX import onto the key, the certificate list,
// raw signing, encryption and decryption with the key of a list entry, and
// the serial number text. The factory creates it; the service never does.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ZrAsym.h"
#include "base/ByteReader.h"
#include "base/SecureBuffer.h"
#include "certservice/device/CZrExampleSkf/CZrExampleSkfRequests.h"

// Limits both full device classes keep (this one and CZrExampleCsp): room
// for the DN text of a parsed certificate, and the longest SM2 plaintext
// that Encrypt takes.
inline constexpr uint32_t kParsedDnRoom = 4096;
inline constexpr uint32_t kMaxSm2Plain = 1950;

// One entry of the device's certificate list (EnumCerts), 340 bytes.
struct CertListEntry {
    char dn[260];  // subject DN text, NUL-terminated
    uint32_t id;   // unique in the list
    char containerName[64];
    uint32_t usage;  // kCertUsageSign or kCertUsageEncrypt
    uint32_t keyType;
    uint32_t keyLength;  // bytes
};
static_assert(sizeof(CertListEntry) == 340, "certificate list entry layout");
inline constexpr uint32_t kCertUsageEncrypt = 1;
inline constexpr uint32_t kCertUsageSign = 2;

namespace zr::device {
// The list callbacks of certificate list entries: copy into a new
// allocation, free, compare by identifier.
void* CopyCertEntry(void* item);
void FreeCertEntry(void* item);
int32_t CompareCertEntryIds(void* item, void* key);
// The entry among `ids` whose subject is `dn` (a later match wins);
// ZR_ERR_NOT_FOUND for none, or the list's failure.
uint32_t FindCertEntryByDn(ZrList* list, const uint32_t* ids, uint32_t count, const char* dn,
                           CertListEntry* found);
// Gives the entry an identifier not yet in the list and adds it.
uint32_t AddCertEntry(ZrList* list, CertListEntry* entry);
// A key pair that is wiped when it goes.
struct WipedKey {
    ZrAsymKey key{};
    ~WipedKey() { OPENSSL_cleanse(&key, sizeof key); }
};
// The key pair and the certificate (DER) of a PFX file.
uint32_t ReadPfx(const char* path, const char* password, ZrAsymKey* key,
                 std::vector<uint8_t>* cert);
// key sealed (ZrCfcaEnvelopData) to the public key fresh, with the symmetric
// algorithm for fresh's size; key is wiped whatever the outcome.
uint32_t SealKeyTo(const ZrAsymKey* fresh, ZrAsymKey* key, std::vector<uint8_t>* envelope);
// A new, empty certificate list in *list (the old one released).
uint32_t NewCertList(ZrList** list);
// EnumCerts' answer: the identifiers found, into ids within the caller's
// room (*count in: room, out: number). A short room is told the count it
// needs; any other failure leaves 0.
uint32_t ReturnCertIds(const std::vector<uint32_t>& found, uint32_t* ids, uint32_t* count);
// The subject DN text (output-length convention) and the public key of a
// DER certificate.
uint32_t ParseCertForEntry(const uint8_t* der, uint32_t length, char* dn, uint32_t* dnLength,
                           ZrAsymKey* key);
}  // namespace zr::device

class CZrExampleSkf : public CZrExampleSkfRequests {
public:
    CZrExampleSkf() = default;
    ~CZrExampleSkf() override;

    uint32_t CreateTestCert(int32_t algorithm, int32_t keyLength, uint32_t hashId,
                            int32_t mode) override;
    uint32_t EnumCerts(uint32_t* ids, uint32_t* count) override;
    uint32_t ImportPfx(const char* pfxPath, const char* password) override;
    uint32_t Sign(const char* dn, uint32_t hashId, int32_t signMode, const uint8_t* data,
                  uint32_t dataLength, uint8_t* signature, uint32_t* signatureLength) override;
    uint32_t Encrypt(const char* dn, const uint8_t* data, uint32_t dataLength, uint8_t* out,
                     uint32_t* outLength) override;
    uint32_t Decrypt(const char* dn, const uint8_t* data, uint32_t dataLength, uint8_t* out,
                     uint32_t* outLength) override;
    uint32_t GetSerialNumber(char* text, uint32_t* length) override;

    // Shared with the CryptoAPI client's test certificates and PFX import.
    // Issues the signing certificate (key usage 2) for the request's key
    // and, when the request carries a second key, a fresh key pair of that
    // type with its encryption certificate (key usage 1), sealed to the
    // second key. Brackets both libraries itself.
    static uint32_t TestIssueDouble(const std::vector<uint8_t>& request, const char* signDn,
                                    const char* encDn, std::vector<uint8_t>* signCert,
                                    std::vector<uint8_t>* encCert, std::vector<uint8_t>* envelope);

protected:
    // The container name, key type and key length of the certificate list
    // entry whose subject is `dn` (the last such entry); 0xE0600008 when
    // none is.
    uint32_t FindEntryByDn(const char* dn, char (&containerName)[64], uint32_t* keyType,
                           uint32_t* keyLength);
    // Imports the key pair of a common-library envelope into the container
    // as its encryption pair, unwrapped on the key by the signing key.
    uint32_t ImportEnvelopedKey(HAPPLICATION application, HCONTAINER container,
                                const std::vector<uint8_t>& envelope);
    // SKF_CloseApplication of the handle.
    uint32_t CloseApplicationHandle(HAPPLICATION application);
    // SealKeyPair under SM4 of an RSA-2048 key pair in the issuer's layout
    // (EnrolSupport.h) to the RSA key with the 256-byte modulus and exponent
    // 01 00 01; ZR_ERR_INVALID_PARAM for a short layout or another modulus
    // length.
    static uint32_t SealRsaKeyPairComponents(zr::ByteView components, zr::ByteView modulus,
                                             std::vector<uint8_t>* cipher,
                                             zr::SecureBytes* encryptedKey);
    // Connects the first device, opens the key application and the
    // container of the certificate list entry whose subject is `dn`.
    uint32_t OpenEntryContainer(const char* dn, ConnectedDevice* device,
                                OpenedApplication* application, OpenedContainer* container,
                                uint32_t* keyType, uint32_t* keyLength);
};
