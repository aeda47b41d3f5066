// The key-device interface and its base class. The virtual operations keep
// a fixed order; callers reach every key through them.
#pragma once

#include <cstddef>
#include <cstdint>

struct ZrList;

// Kinds of key device (GetType).
inline constexpr int32_t kZrExampleCsp = 0;
inline constexpr int32_t kZrExampleSkf = 2;

class IZrExample {
public:
    IZrExample() = default;
    IZrExample(const IZrExample&) = delete;
    IZrExample& operator=(const IZrExample&) = delete;

    // 0
    virtual ~IZrExample() = default;
    // 1: writes the kind (kZrExampleCsp, kZrExampleSkf).
    virtual uint32_t GetType(int32_t* kind) = 0;
    // 2: loads the provider library by name ("Name.dll") unless one is held,
    // and fills the function table from it.
    virtual uint32_t SetProvider(const char* libraryName) = 0;
    // 3: credential slot 0 user PIN, 1 device authentication key,
    // 2 administrator PIN; `length` bytes of `text`.
    virtual uint32_t SetCredential(int32_t index, const char* text, int32_t length) = 0;
    // 4: issues test certificates for a fresh key pair on the key.
    virtual uint32_t CreateTestCert(int32_t algorithm, int32_t keyLength, uint32_t hashId,
                                    int32_t mode) = 0;
    // 5: fills the certificate list; ids receives the entries' identifiers,
    // *count is in: room (elements), out: number (size-query convention).
    virtual uint32_t EnumCerts(uint32_t* ids, uint32_t* count) = 0;
    // 6: imports a PFX file's key pair and certificate.
    virtual uint32_t ImportPfx(const char* pfxPath, const char* password) = 0;
    // 7: signs with the key of the certificate list entry whose subject is
    // `dn`; signature NULL asks for the length.
    virtual uint32_t Sign(const char* dn, uint32_t hashId, int32_t signMode, const uint8_t* data,
                          uint32_t dataLength, uint8_t* signature, uint32_t* signatureLength) = 0;
    // 8, 9: encrypts to / decrypts with the key of the entry whose subject
    // is `dn`.
    virtual uint32_t Encrypt(const char* dn, const uint8_t* data, uint32_t dataLength, uint8_t* out,
                             uint32_t* outLength) = 0;
    virtual uint32_t Decrypt(const char* dn, const uint8_t* data, uint32_t dataLength, uint8_t* out,
                             uint32_t* outLength) = 0;
    // 10: appends the device serial number to the NUL-terminated `text`;
    // *length is in: size of the text buffer, out: the new text length.
    virtual uint32_t GetSerialNumber(char* text, uint32_t* length) = 0;
    // 11: keeps a copy of the name (at most kNameSize - 1 characters).
    virtual uint32_t SetName(const char* name) = 0;
    // 12
    virtual uint32_t Verify(const char* dn, uint32_t hashId, const uint8_t* data,
                            uint32_t dataLength, const uint8_t* signature,
                            uint32_t signatureLength) = 0;

protected:
    // The device's certificate list; EnumCerts creates and fills it.
    ZrList* m_pCertList = nullptr;
};

class CZrExample : public IZrExample {
public:
    static constexpr size_t kNameSize = 256;

    uint32_t GetType(int32_t* kind) override;
    uint32_t GetSerialNumber(char* text, uint32_t* length) override;
    uint32_t SetName(const char* name) override;

    const char* Name() const { return m_name; }

protected:
    explicit CZrExample(int32_t kind) : m_kind(kind) {}

    int32_t m_kind;
    // Written by the certificate-request and test-certificate operations:
    // algorithm, and key length in bytes (32 SM2, 128 RSA-1024, 256 RSA-2048).
    int32_t m_algorithm = 0;
    int32_t m_keyLength = 0;
    char m_name[kNameSize] = {};
};
