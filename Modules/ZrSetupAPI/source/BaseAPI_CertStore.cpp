/*
 * Adds certificates to a system certificate store and removes them from it, with the store chosen
 * by name through ChooseStore. ZrCertRegister opens the store and adds one DER certificate,
 * attaching a key-provider property only when a provider or container is named. ZrRegCertFile
 * reads a whole file under the system root and passes its bytes to ZrCertRegister.
 * ZrCertUnregister lists the store once and deletes each listed certificate for which SkipReason
 * finds no reason to keep it.
 */
#include "Modules/ZrSetupAPI/source/BaseAPI_CertStore.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/BaseAPI_Os.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrAsym.h"
#include "ZrCert.h"
#include "ZrError.h"
#include "base/AsciiCase.h"
#include "platform/certstore/CertStore.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {
namespace {

constexpr uint32_t kStoreCurrentUser = 0x10000;  // the system's location flags, for the log
constexpr uint32_t kStoreLocalMachine = 0x20000;

// Null becomes empty, so the name arguments can be compared and converted without further null
// checks.
std::u16string Text(const char16_t* s) {
    return s != nullptr ? std::u16string(s) : std::u16string();
}

// The store a name stands for, and where it lives.
struct StoreChoice {
    std::string name;
    platform::CertStoreLocation location;
    uint32_t flag;
};

// For example, "my", null or "" open the user's MY store. "root" opens the machine store under the
// upper-case name "ROOT". "Foo" opens a user store under its own spelling, "Foo".
StoreChoice ChooseStore(const char16_t* storeName) {
    const std::u16string name = Text(storeName);
    if (name.empty() || EqualsNoCase(name, u"MY")) {
        return {"MY", platform::CertStoreLocation::kCurrentUser, kStoreCurrentUser};
    }
    for (const char16_t* machine : {u"ROOT", u"TRUST", u"CA"}) {
        if (EqualsNoCase(name, machine)) {
            return {platform::Utf16ToUtf8(machine), platform::CertStoreLocation::kLocalMachine,
                    kStoreLocalMachine};
        }
    }
    return {platform::Utf16ToUtf8(name), platform::CertStoreLocation::kCurrentUser,
            kStoreCurrentUser};
}

// The reason a stored certificate is not one to delete, or null when it is.
const char* SkipReason(const platform::StoredCert& c, uint32_t algorithmMask, uint32_t keySpecMask,
                       const std::u16string& csp, const std::u16string& container) {
    using State = platform::StoredCert::KeyProv;
    // The checks run in a fixed order and the first one that fails names the reason: property
    // state, then provider, container, key spec, and last the key type. A certificate is therefore
    // parsed only when everything before that matched.
    if (c.keyProvState == State::kNone) return "CERT_KEY_PROV_INFO_PROP_ID is Null";
    if (c.keyProvState == State::kEmpty) return "CertGetCertificateContextProperty Get Length Fail";
    if (c.keyProvState == State::kUnreadable) {
        return "CertGetCertificateContextProperty Get Value Fail";
    }
    const platform::CertKeyProvInfo& p = c.keyProv;
    if (!csp.empty()) {
        if (p.provider.empty()) return "CspName is Null";
        if (!EqualsNoCase(platform::Utf8ToUtf16(p.provider), csp)) return "CspName is different";
    }
    if (!container.empty() &&
        (p.container.empty() || !EqualsNoCase(platform::Utf8ToUtf16(p.container), container))) {
        return "";  // another container: skipped without a log line
    }
    // A key spec other than these two values passes both tests, whatever keySpecMask holds.
    if (p.keySpec == platform::kAtKeyExchange && (keySpecMask & kCertSpecKeyExchange) == 0) {
        return "KeySpec is Keyechange";
    }
    if (p.keySpec == platform::kAtSignature && (keySpecMask & kCertSpecSignature) == 0) {
        return "KeySpec is signature";
    }
    ZrCertInfo info{};
    // A certificate that fails to parse is treated as RSA, so it is deleted only when the RSA bit
    // is set. A key type other than RSA or SM2 passes whatever algorithmMask holds.
    uint32_t type = ZR_KEY_RSA;
    if (ZrCertParse(c.der.data(), static_cast<uint32_t>(c.der.size()), nullptr, 0, &info) ==
        ZR_OK) {
        type = info.publicKey.type;
    } else {
        ZR_SETUP_LOG(ZR_LOG_TRACE, "%s Fail", "ZrCertParse");
    }
    if (type == ZR_KEY_SM2 && (algorithmMask & kCertAlgSm2) == 0) return "AlgId is SM2";
    if (type == ZR_KEY_RSA && (algorithmMask & kCertAlgRsa) == 0) return "AlgId is RSA";
    return nullptr;
}

}  // namespace

uint32_t ZrRegCertFile(const char16_t* path, const char16_t* storeName) {
    // The path must be non-empty and must map under the system root. Its host form is the one that
    // gets read.
    if (path == nullptr || *path == 0) return ZR_ERR_INVALID_PARAM;
    std::string host;
    if (!platform::MapRootPath(platform::Utf16ToUtf8(path), &host))
        return platform::kErrInvalidName;
    std::string bytes;
    int err = 0;
    uint32_t rc = 0;
    if (!platform::ReadWholeFile(host, &bytes, &err, 0x7FFFFFFF)) {
        // A folder opens but does not read; a file too large for the
        // register call is bad data, as an empty one is.
        rc = err == EISDIR  ? platform::kErrAccessDenied
             : err == EFBIG ? static_cast<uint32_t>(ZR_ERR_BAD_DATA)
                            : platform::SysErrorFromErrno(err);
    } else if (bytes.empty()) {
        rc = ZR_ERR_BAD_DATA;
    }
    // Registration runs only after a successful, non-empty read. It passes no key spec, provider
    // or container, so no key-provider property is attached.
    if (rc == 0) {
        rc = ZrCertRegister(reinterpret_cast<const uint8_t*>(bytes.data()),
                            static_cast<uint32_t>(bytes.size()), 0, nullptr, nullptr, storeName);
        if (rc != 0) ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
    }
    return rc;
}

uint32_t ZrCertRegister(const uint8_t* certBytes, uint32_t certLen, uint32_t keySpec,
                        const char16_t* providerName, const char16_t* containerName,
                        const char16_t* storeName) {
    // Null or empty data fails before the store is opened.
    if (certBytes == nullptr || certLen == 0) return ZR_ERR_INVALID_PARAM;
    const StoreChoice choice = ChooseStore(storeName);
    platform::CertStore store;
    if (const uint32_t rc = store.Open(choice.location, choice.name); rc != 0) return rc;
    platform::CertKeyProvInfo prop;
    // When either name is given, both fields are written, and an unnamed one is stored as an empty
    // string.
    const bool withProp = !Text(providerName).empty() || !Text(containerName).empty();
    if (withProp) {
        prop.container = platform::Utf16ToUtf8(Text(containerName));
        prop.provider = platform::Utf16ToUtf8(Text(providerName));
        prop.provType = platform::kProvRsaFull;
        prop.flags = 0;
        prop.keySpec = keySpec;
    }
    return store.Add(certBytes, certLen, withProp ? &prop : nullptr);
}

uint32_t ZrCertUnregister(uint32_t algorithmMask, uint32_t keySpecMask, const char16_t* cspName,
                          const char16_t* containerName, const char16_t* storeName) {
    ZR_SETUP_LOG(ZR_LOG_TRACE, "+++++%s...", "ZrCertUnregister");
    const StoreChoice choice = ChooseStore(storeName);
    ZR_SETUP_LOG(ZR_LOG_TRACE, "CertOpenStore, u4SysStoreFlag(0x%08x),  StoreName(%s)", choice.flag,
                 choice.name.c_str());
    platform::CertStore store;
    // If opening or listing fails, the error is logged and certs is emptied, but rc keeps the
    // error. That makes it the final result, since the deletion loop only sets rc while it is 0.
    uint32_t rc = store.Open(choice.location, choice.name);
    std::vector<platform::StoredCert> certs;
    if (rc == 0) rc = store.List(&certs);
    if (rc != 0) {
        ZR_SETUP_LOG(ZR_LOG_ERROR,
                     "%s is Fail, SysStoreFlag(0x%08x),  StoreName(%s), Result(0x%08x)",
                     "CertOpenStore", choice.flag, choice.name.c_str(), rc);
        certs.clear();
    }
    const std::u16string csp = Text(cspName);
    const std::u16string container = Text(containerName);
    // One pass over the store as it was: a certificate that cannot be
    // deleted is reported, never met again.
    for (const auto& c : certs) {
        // A null reason means the certificate is deleted. A non-null reason keeps it, and only a
        // non-empty reason is traced.
        if (const char* reason = SkipReason(c, algorithmMask, keySpecMask, csp, container)) {
            if (*reason != 0) ZR_SETUP_LOG(ZR_LOG_TRACE, "%s", reason);
            continue;
        }
        ZR_SETUP_LOG(ZR_LOG_TRACE, "%s", "CertDeleteCertificateFromStore");
        const uint32_t deleted = store.Delete(c.thumbprint);
        if (deleted != 0) {
            ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", deleted);
            // Only the first failed deletion is kept in rc. Later failures are logged and the loop
            // goes on over the rest.
            if (rc == 0) rc = deleted;
        }
    }
    ZR_SETUP_LOG(ZR_LOG_TRACE, "-----%s...", "ZrCertUnregister");
    return rc;
}

}  // namespace zr::setup
