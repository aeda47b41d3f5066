// The system certificate stores of the machine the system root stands for.
// A store is a folder, <root>/certstores/<CurrentUser|LocalMachine>/<NAME>
// (the name in capitals: store names do not depend on case), holding each
// certificate as <sha1>.der (its DER bytes, named by the lower-case hex
// SHA-1 thumbprint) and, when the certificate carries the key-provider
// property, <sha1>.keyprov beside it: text lines
//   Container=<name>
//   Provider=<name>
//   ProvType=<n>
//   Flags=<n>
//   KeySpec=<n>
// Results are 0 or the errors the system reports for the same failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zr::platform {

enum class CertStoreLocation { kCurrentUser, kLocalMachine };

// Key specs and the provider type the installer uses.
inline constexpr uint32_t kAtKeyExchange = 1;
inline constexpr uint32_t kAtSignature = 2;
inline constexpr uint32_t kProvRsaFull = 1;

// Bytes that are not a DER certificate (the decoder's "bad tag").
inline constexpr uint32_t kCryptErrBadCertificate = 0x8009310Bu;

struct CertKeyProvInfo {
    std::string container;
    std::string provider;
    uint32_t provType = 0;
    uint32_t flags = 0;
    uint32_t keySpec = 0;
};

struct StoredCert {
    std::string thumbprint;  // lower-case hex SHA-1 of der
    std::vector<uint8_t> der;
    // The key-provider property: absent, present but empty or unreadable,
    // or read into keyProv.
    enum class KeyProv { kNone, kEmpty, kUnreadable, kRead } keyProvState = KeyProv::kNone;
    CertKeyProvInfo keyProv;
};

// The lower-case hex SHA-1 of the bytes.
std::string CertThumbprint(const uint8_t* der, size_t len);

class CertStore {
public:
    // Opens the store, creating it when missing. 87 for a name that cannot
    // name a store (empty, separators, control characters), or the error of
    // the failed folder creation.
    uint32_t Open(CertStoreLocation location, std::string_view name);

    // Adds the certificate, replacing a copy that is there already (its
    // property too: a certificate added without one loses the old one).
    // kCryptErrBadCertificate when der is not one whole DER certificate; 87
    // for a property text with a line break.
    uint32_t Add(const uint8_t* der, size_t len, const CertKeyProvInfo* keyProv);
    // Every certificate of the store, in thumbprint order.
    uint32_t List(std::vector<StoredCert>* out) const;
    // Deletes the certificate and its property. 2 when it is not there, or
    // the error of the failed deletion.
    uint32_t Delete(const std::string& thumbprint);

    const std::string& folder() const { return folder_; }

private:
    std::string folder_;
};

// Makes every deletion fail with `error` (0 returns to normal), for tests of
// callers that must cope with a certificate that cannot be deleted.
void FailCertDeletesForTesting(uint32_t error);

}  // namespace zr::platform
