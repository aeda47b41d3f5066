// PFX import: the platform's store opens the file; the first certificate
// that is not self-issued and has its private key in the file gives the
// key record and the certificate.
#include "ZrP12.h"

#include <memory>

#include "ZrCodePage.h"
#include "ZrError.h"
#include "ZrFile.h"
#include "ZrMem.h"
#include "ZrOutput.h"
#include "core/ZrGuarded.h"
#include "p12/ZrKeyBlob.h"
#include "p12/ZrP12Internal.h"
#include "platform/certstore/PfxStore.h"

namespace zr {
namespace {

// The widened password's room, in 16-bit units.
constexpr int32_t kPasswordUnits = 256;

struct WidePassword {
    char16_t units[kPasswordUnits] = {};
    int32_t count = kPasswordUnits;
    ~WidePassword() { ZrMemSafeClear(units, sizeof units); }
    // Without the terminating zero.
    std::u16string_view View() const {
        return std::u16string_view(units, count > 0 ? static_cast<size_t>(count - 1) : 0);
    }
};

bool SelfIssued(const platform::PfxCertificate& c) {
    return c.issuer == c.subject;
}

uint32_t PfxParse(const char* pfxPath, const char* password, ZrAsymKey* keyOut, uint8_t* certOut,
                  uint32_t* certLenInOut) {
    FileOctets file;
    const uint32_t rc = ZrFileReadA(pfxPath, &file.data, &file.len);
    if (rc != ZR_OK) return rc;
    return PfxParseOctets(ByteView(file.data, file.len), password, keyOut, certOut, certLenInOut);
}

}  // namespace

uint32_t PfxParseOctets(ByteView pfx, const char* password, ZrAsymKey* keyOut, uint8_t* certOut,
                        uint32_t* certLenInOut) {
    WidePassword wide;
    uint32_t rc = ZrChar2WChar(password, wide.units, &wide.count);
    if (rc != ZR_OK) return rc;

    std::unique_ptr<platform::PfxStore> store;
    rc = platform::PfxStore::Import(pfx, wide.View(), &store);
    if (rc != ZR_OK) return rc;
    for (size_t i = 0; i < store->CertificateCount(); ++i) {
        const platform::PfxCertificate& cert = store->Certificate(i);
        if (SelfIssued(cert) || !store->HasPrivateKey(i)) continue;
        SecureBytes blob;
        rc = store->ExportPrivateKeyBlob(i, &blob);
        if (rc == ZR_OK) rc = ZrKeyBlobToKey(keyOut, ByteView(blob.data(), blob.size()));
        if (rc == ZR_OK) {
            rc = ZrGetReturnData(cert.der.data(), static_cast<uint32_t>(cert.der.size()), certOut,
                                 certLenInOut);
        }
        return rc;
    }
    return platform::kPfxErrNotFound;
}

}  // namespace zr

ZR_API uint32_t ZrPfxParse(const char* pfxPath, const char* password, ZrAsymKey* keyOut,
                           uint8_t* certOut, uint32_t* certLenInOut) {
    if (pfxPath == nullptr || password == nullptr || keyOut == nullptr || certLenInOut == nullptr) {
        return ZR_ERR_INVALID_PARAM;
    }
    const uint32_t rc =
        zr::Guarded([&] { return zr::PfxParse(pfxPath, password, keyOut, certOut, certLenInOut); });
    // A failed hand-out leaves no part of a private key with the caller.
    if (rc != ZR_OK) ZrMemSafeClear(keyOut, sizeof *keyOut);
    return rc;
}
