/*
 * Keeps certificate stores as folders under the system root. Open checks and upper-cases the name,
 * creates the folder through the change journal and remembers it. Add, List and Delete work only
 * in that folder and return kErrInvalidHandle until an Open succeeds. Each certificate is a file
 * named by its SHA-1 thumbprint, with an optional key-provider text beside it. Every removal is
 * announced to the journal first.
 */
#include "platform/certstore/CertStore.h"

#include <dirent.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "base/AsciiCase.h"
#include "base/OsslPtr.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/journal/ChangeJournal.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {
namespace {

// Zero means normal; any other value is returned by Delete before it touches a file.
std::atomic<uint32_t> g_deleteFailure{0};

bool ValidStoreName(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        // Control characters and both slash kinds are refused, as are "." and ".." above, so the
        // name is a single folder name.
        if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\') return false;
    }
    return true;
}

bool ValidThumbprint(const std::string& t) {
    // Exactly the 40 lower-case hex digits CertThumbprint produces; upper-case names never match.
    return t.size() == 40 && std::all_of(t.begin(), t.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool HasLineBreak(const std::string& s) {
    // A CR, LF or NUL inside a value would split or cut a line of the .keyprov text.
    return s.find_first_of("\r\n") != std::string::npos || s.find('\0') != std::string::npos;
}

uint32_t WriteWhole(const std::string& path, const std::string& data) {
    const ReplaceResult r =
        ReplaceFile(path, [&data](int fd) { return WriteAllAt(fd, data.data(), data.size(), 0); });
    // Any stage short of kDone is an error, mapped from errno when one was recorded and a generic
    // failure otherwise.
    if (r.stage == ReplaceResult::kDone) return 0;
    return r.err != 0 ? SysErrorFromErrno(r.err) : kErrGenFailure;
}


bool ParseNumber(const std::string& text, uint32_t* out) {
    // At most 10 digits, so the uint64 cannot overflow. For example, 4294967296 passes the digit
    // check but fails the range test below.
    if (text.empty() || text.size() > 10) return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v > 0xFFFFFFFFu) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool ParseKeyProv(const std::string& text, CertKeyProvInfo* out) {
    // One flag per required key. The text is valid only when all five keys were seen and every
    // number parsed.
    bool seen[5] = {};
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.empty()) continue;
        const size_t eq = line.find('=');
        // A line without '=' or with an unknown key rejects the whole text; blank lines are
        // skipped above.
        if (eq == std::string::npos) return false;
        const std::string key = line.substr(0, eq);
        // Everything after the first '=' is the value, so a value may itself contain '='.
        const std::string value = line.substr(eq + 1);
        if (key == "Container") {
            out->container = value, seen[0] = true;
        } else if (key == "Provider") {
            out->provider = value, seen[1] = true;
        } else if (key == "ProvType") {
            // A repeated key overwrites the earlier value and flag, so a later bad number clears
            // an earlier good one.
            seen[2] = ParseNumber(value, &out->provType);
        } else if (key == "Flags") {
            seen[3] = ParseNumber(value, &out->flags);
        } else if (key == "KeySpec") {
            seen[4] = ParseNumber(value, &out->keySpec);
        } else {
            return false;
        }
    }
    return std::all_of(std::begin(seen), std::end(seen), [](bool b) { return b; });
}

}  // namespace

std::string CertThumbprint(const uint8_t* der, size_t len) {
    uint8_t md[SHA_DIGEST_LENGTH];
    // The 20 digest bytes become 40 hex characters, high nibble first: 0x3a gives "3a".
    SHA1(der, len, md);
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t b : md) {
        hex += kHex[b >> 4];
        hex += kHex[b & 0xF];
    }
    return hex;
}

uint32_t CertStore::Open(CertStoreLocation location, std::string_view name) {
    // Cleared first, so a failed Open leaves the store closed.
    folder_.clear();
    if (!ValidStoreName(name)) return kErrInvalidParameter;
    if (!EnsureSystemRoot()) return kErrPathNotFound;
    std::string upper(name);
    // Upper-casing makes "my" and "My" open the same folder, MY.
    for (char& c : upper) c = AsciiUpper(c);
    const std::string folder = RootSubPath(
        std::string("certstores/") +
        (location == CertStoreLocation::kLocalMachine ? "LocalMachine" : "CurrentUser") + "/" +
        upper);
    if (folder.empty()) return kErrAccessDenied;
    if (const uint32_t rc = JournalCreateFolders(folder); rc != 0) return rc;
    struct stat st {};
    // lstat does not follow a symlink, so only a real folder in that place is accepted.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrAlreadyExists;
    folder_ = folder;
    return 0;
}

uint32_t CertStore::Add(const uint8_t* der, size_t len, const CertKeyProvInfo* keyProv) {
    if (folder_.empty()) return kErrInvalidHandle;
    // The bound keeps the length within a 32-bit long for d2i_X509.
    if (der == nullptr || len == 0 || len > 0x7FFFFFFF) return kCryptErrBadCertificate;
    const uint8_t* p = der;
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(len)));
    // The decoder must consume every byte, so trailing data after the certificate is refused.
    if (!cert || p != der + len) return kCryptErrBadCertificate;
    std::string prop;
    if (keyProv != nullptr) {
        if (HasLineBreak(keyProv->container) || HasLineBreak(keyProv->provider)) {
            return kErrInvalidParameter;
        }
        prop = "Container=" + keyProv->container + "\nProvider=" + keyProv->provider +
               "\nProvType=" + std::to_string(keyProv->provType) +
               "\nFlags=" + std::to_string(keyProv->flags) +
               "\nKeySpec=" + std::to_string(keyProv->keySpec) + "\n";
    }
    const std::string base = folder_ + "/" + CertThumbprint(der, len);
    // The certificate first, then its property: a crash in between leaves
    // a certificate without the property, which no selection by provider
    // ever matches.
    if (const uint32_t rc = WriteWhole(base + ".der", std::string(der, der + len)); rc != 0) {
        return rc;
    }
    if (keyProv != nullptr) return WriteWhole(base + ".keyprov", prop);
    // Without a property, any old one is removed once the journal has been told; a missing file is
    // not an error.
    if (!JournalBeforeChange(base + ".keyprov")) return kErrAccessDenied;
    if (unlink((base + ".keyprov").c_str()) != 0 && errno != ENOENT)
        return SysErrorFromErrno(errno);
    return 0;
}

uint32_t CertStore::List(std::vector<StoredCert>* out) const {
    out->clear();
    if (folder_.empty()) return kErrInvalidHandle;
    DIR* d = opendir(folder_.c_str());
    if (d == nullptr) return SysErrorFromErrno(errno);
    std::vector<std::string> names;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        // Only names of the form <40 hex>.der count; .keyprov files and anything else are ignored
        // here.
        if (name.size() == 44 && name.compare(40, 4, ".der") == 0 &&
            ValidThumbprint(name.substr(0, 40))) {
            names.push_back(name.substr(0, 40));
        }
    }
    closedir(d);
    // readdir gives no order, so sorting gives the thumbprint order the header promises.
    std::sort(names.begin(), names.end());
    for (const auto& t : names) {
        StoredCert c;
        std::string bytes;
        int err = 0;
        // A certificate file that vanished or cannot be read is skipped silently.
        if (!ReadWholeFile(folder_ + "/" + t + ".der", &bytes, &err)) continue;
        c.thumbprint = t;
        c.der.assign(bytes.begin(), bytes.end());
        std::string prop;
        struct stat st {};
        const std::string propPath = folder_ + "/" + t + ".keyprov";
        // Without a property file the state stays kNone. An empty file is kEmpty without being
        // read; a non-regular file, a failed read or rejected text is kUnreadable.
        if (lstat(propPath.c_str(), &st) == 0) {
            if (st.st_size == 0) {
                c.keyProvState = StoredCert::KeyProv::kEmpty;
            } else if (!S_ISREG(st.st_mode) || !ReadWholeFile(propPath, &prop, &err) ||
                       !ParseKeyProv(prop, &c.keyProv)) {
                c.keyProvState = StoredCert::KeyProv::kUnreadable;
            } else {
                c.keyProvState = StoredCert::KeyProv::kRead;
            }
        }
        out->push_back(std::move(c));
    }
    return 0;
}

uint32_t CertStore::Delete(const std::string& thumbprint) {
    if (folder_.empty()) return kErrInvalidHandle;
    // A name that cannot be a thumbprint cannot be stored, so it is reported as not found.
    if (!ValidThumbprint(thumbprint)) return kErrFileNotFound;
    if (const uint32_t injected = g_deleteFailure.load(); injected != 0) return injected;
    const std::string base = folder_ + "/" + thumbprint;
    // The certificate first: a property left behind alone belongs to no
    // certificate and is never listed.
    if (!JournalBeforeChange(base + ".der") || !JournalBeforeChange(base + ".keyprov")) {
        return kErrAccessDenied;
    }
    if (unlink((base + ".der").c_str()) != 0) return SysErrorFromErrno(errno);
    if (unlink((base + ".keyprov").c_str()) != 0 && errno != ENOENT)
        return SysErrorFromErrno(errno);
    return 0;
}

void FailCertDeletesForTesting(uint32_t error) {
    g_deleteFailure = error;
}

}  // namespace zr::platform
