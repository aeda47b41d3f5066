/*
 * Installs and uninstalls the service's files in its folder. Install keeps any settings file that
 * is already there; otherwise it writes one with fresh random device credentials. It keeps the TLS
 * server credentials and CA while they still check out with more than kRenewWithinDays left;
 * otherwise it takes the old CA out of the machine's ROOT store and writes new credentials, the CA
 * file last. Uninstall reads the CA first, because its thumbprint is needed to remove it from the
 * ROOT store, then deletes the four files and finally the vendor's registry key if it is empty.
 * Each step stops at the first failure and leaves a message naming the file or key in *error.
 */
#include "certservice/server/InstallStep.h"

#include <openssl/rand.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/Base64.h"
#include "certservice/server/LocalTlsCredentials.h"
#include "certservice/server/ServiceFolder.h"
#include "certservice/server/ServiceSettings.h"
#include "platform/certstore/CertStore.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/registry/Registry.h"
#include "platform/syserror/SysError.h"

namespace zr {
namespace {

// Random bytes as text of the given alphabet's kind: base64 for the device
// key (16 characters from 12 bytes, as its 16 key bytes), hex for the
// administrator PIN.
bool RandomText(size_t bytes, bool base64, SecureString* out) {
    SecureBytes raw(bytes);
    // The private-key random generator is used because these bytes become credentials; on failure
    // nothing is written to *out.
    if (RAND_priv_bytes(raw.data(), static_cast<int>(raw.size())) != 1) return false;
    if (base64) {
        *out = Base64Encode<SecureString>(ByteView(raw.data(), raw.size()));
        return true;
    }
    out->assign(2 * bytes, '\0');
    // Each byte becomes two lowercase hex characters, high nibble first: 0xA7 gives "a7", so 16
    // bytes give a 32-character PIN.
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < bytes; ++i) {
        (*out)[2 * i] = kHex[raw[i] >> 4];
        (*out)[2 * i + 1] = kHex[raw[i] & 15];
    }
    return true;
}

bool WriteFile(const std::string& path, std::string_view data, unsigned mode, std::string* error) {
    const platform::ReplaceResult r = platform::ReplaceFileContents(path, data, mode);
    // Any stage short of kDone is a failure; an errno of zero is reported as EIO so the message
    // never reads "Success".
    if (r.stage == platform::ReplaceResult::kDone) return true;
    *error = "cannot write " + path + ": " + std::strerror(r.err != 0 ? r.err : EIO);
    return false;
}

// Reads a file; a missing one is empty and no error.
bool ReadIfThere(const std::string& path, std::string* out, bool* there, std::string* error) {
    int err = 0;
    *there = platform::ReadWholeFile(path, out, &err);
    // A missing file counts as success with *there false and *out left as it is; any other read
    // error fails.
    if (*there || err == ENOENT) return true;
    *error = "cannot read " + path + ": " + std::strerror(err);
    return false;
}

bool OpenRootStore(platform::CertStore* store, std::string* error) {
    if (const uint32_t rc = store->Open(platform::CertStoreLocation::kLocalMachine, "ROOT");
        rc != 0) {
        *error = "cannot open the ROOT certificate store (" + std::to_string(rc) + ")";
        return false;
    }
    return true;
}

// Takes the CA certificate out of the machine's root store; one that is not
// there is no error.
bool RemoveFromRootStore(const std::string& der, std::string* error) {
    platform::CertStore root;
    if (!OpenRootStore(&root, error)) return false;
    const std::string thumbprint =
        platform::CertThumbprint(reinterpret_cast<const uint8_t*>(der.data()), der.size());
    const uint32_t rc = root.Delete(thumbprint);
    // A certificate that is not in the store (kErrFileNotFound) counts as already removed, so
    // uninstalling twice or after a failed install still succeeds.
    if (rc == 0 || rc == platform::kErrFileNotFound) return true;
    *error =
        "cannot remove the CA " + thumbprint + " from the ROOT store (" + std::to_string(rc) + ")";
    return false;
}

bool RemoveFile(const std::string& path, std::string* error) {
    // errno is read only after remove fails; a file that is already gone is treated like one that
    // was removed.
    if (std::remove(path.c_str()) == 0 || errno == ENOENT) return true;
    *error = "cannot remove " + path + ": " + std::strerror(errno);
    return false;
}

// The vendor's key goes only when nothing of anyone is left in it.
bool RemoveVendorKeyIfEmpty(std::string* error) {
    using platform::RegView;
    const uint32_t hklm = platform::kHkeyLocalMachine;
    // A nonzero answer from RegKeyExists means there is nothing to remove, and that counts as
    // success.
    if (platform::RegKeyExists(hklm, kVendorRegKey, RegView::k32) != 0) return true;
    std::vector<std::string> subKeys, values;
    if (platform::RegEnumSubKeys(hklm, kVendorRegKey, &subKeys, RegView::k32) != 0 ||
        platform::RegEnumValueNames(hklm, kVendorRegKey, &values, RegView::k32) != 0) {
        *error = std::string("cannot read the registry key ") + kVendorRegKey;
        return false;
    }
    // Any subkey or value left (another product's, or the product key itself) keeps the vendor key
    // in place.
    if (!subKeys.empty() || !values.empty()) return true;
    const uint32_t rc = platform::RegDeleteKeyOnly(hklm, kVendorRegKey, RegView::k32);
    if (rc == 0 || rc == platform::kErrFileNotFound) return true;
    *error = std::string("cannot remove the registry key ") + kVendorRegKey + " (" +
             std::to_string(rc) + ")";
    return false;
}

}  // namespace

std::string NewInstallationSettings() {
    SecureString authKey, adminPin;
    // 12 random bytes give 16 base64 characters with no padding, and 16 bytes give 32 hex
    // characters; an empty result means the random draw failed, and InstallServiceFiles checks for
    // exactly that.
    if (!RandomText(12, true, &authKey) || !RandomText(16, false, &adminPin)) return {};
    std::string text =
        "# TarvelCertSrv settings (key = value lines). Keep this file private: with the\n"
        "# key's state it is as good as the key's administrator PIN.\n"
        "DeviceAuthKey = ";
    text.append(authKey.data(), authKey.size());
    text += "\nAdminPin = ";
    text.append(adminPin.data(), adminPin.size());
    text +=
        "\n# Web origins whose pages may call the service, separated by blanks.\n"
        "AllowedOrigins =\n"
        "# Loopback origins (http://localhost:8000, ...) that any local user can\n"
        "# serve; only for development.\n"
        "DevelopmentOrigins =\n"
        "DispatchTimeLimitMs = " +
        std::to_string(kDefaultDispatchTimeLimitMs) + "\n";
    return text;
}

bool InstallServiceFiles(const std::string& folder, std::string* error) {
    const std::string settingsPath = ServiceFile(folder, kSettingsFileName);
    const std::string serverPath = ServiceFile(folder, kServerPemFileName);
    const std::string chainPath = ServiceFile(folder, kChainPemFileName);
    const std::string caPath = ServiceFile(folder, kCaCertFileName);

    // Settings: an installation's own file (its origins, its credentials)
    // survives a repair or an upgrade.
    std::string text;
    bool there = false;
    if (!ReadIfThere(settingsPath, &text, &there, error)) return false;
    // Only a missing settings file is replaced, so origins and credentials set by an earlier
    // installation survive a repair or upgrade.
    if (!there) {
        SecureString settings;
        const std::string fresh = NewInstallationSettings();
        settings.assign(fresh.begin(), fresh.end());
        if (settings.empty()) {
            *error = "cannot draw random credentials";
            return false;
        }
        // Mode 0600: the file holds the device key and administrator PIN.
        if (!WriteFile(settingsPath, std::string_view(settings.data(), settings.size()), 0600,
                       error)) {
            return false;
        }
    }

    // Credentials: kept while they are good; new ones retire the old CA.
    std::string serverPem, caDer;
    bool serverThere = false, caThere = false;
    if (!ReadIfThere(serverPath, &serverPem, &serverThere, error) ||
        !ReadIfThere(caPath, &caDer, &caThere, error)) {
        return false;
    }
    int daysLeft = -1;
    std::string why;
    // Both files must be present, the key must match the certificate, the CA must have signed it,
    // and more than kRenewWithinDays must remain; 90 days left is not enough, 91 is. The reason in
    // why is not reported.
    if (serverThere && caThere &&
        CheckLocalTlsCredentials(serverPem, std::vector<uint8_t>(caDer.begin(), caDer.end()),
                                 &daysLeft, &why) &&
        daysLeft > kRenewWithinDays) {
        return true;
    }
    // The old CA is removed before new credentials are made, so the trusted root never points at a
    // CA whose key is gone.
    if (caThere && !RemoveFromRootStore(caDer, error)) return false;
    LocalTlsCredentials fresh;
    if (!MakeLocalTlsCredentials(kCredentialDays, &fresh, error)) return false;
    // Server certificate and key (0600) first, then the public chain and the CA (0644); the CA
    // file is written last, so a failure partway leaves no new CA for the installer to trust.
    return WriteFile(serverPath, std::string_view(fresh.serverPem.data(), fresh.serverPem.size()),
                     0600, error) &&
           WriteFile(chainPath, fresh.chainPem, 0644, error) &&
           WriteFile(caPath,
                     std::string_view(reinterpret_cast<const char*>(fresh.caDer.data()),
                                      fresh.caDer.size()),
                     0644, error);
}

bool UninstallServiceFiles(const std::string& folder, std::string* error) {
    const std::string caPath = ServiceFile(folder, kCaCertFileName);
    std::string caDer;
    bool caThere = false;
    // The CA file is read before any file is deleted, because its bytes give the thumbprint that
    // the ROOT store removal needs.
    if (!ReadIfThere(caPath, &caDer, &caThere, error)) return false;
    if (caThere && !RemoveFromRootStore(caDer, error)) return false;
    for (const char* name :
         {kSettingsFileName, kServerPemFileName, kChainPemFileName, kCaCertFileName}) {
        // Missing files are skipped, and the first real failure stops the loop, leaving the later
        // files in place.
        if (!RemoveFile(ServiceFile(folder, name), error)) return false;
    }
    return RemoveVendorKeyIfEmpty(error);
}

}  // namespace zr
