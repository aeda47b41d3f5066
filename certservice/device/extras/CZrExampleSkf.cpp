// The full key device: its destruction and the device's certificate list.
// The operations on the key that no request reaches are in
// CZrExampleSkfKeyOps.cpp.
#include "certservice/device/extras/CZrExampleSkf.h"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZrCert.h"
#include "ZrError.h"
#include "ZrList.h"
#include "ZrMem.h"
#include "ZrOutput.h"
#include "ZrP12.h"
#include "ZrP7.h"
#include "certservice/device/AskSizeThenCall.h"
#include "certservice/device/EnrolSupport.h"
#include "certservice/device/SkfNameList.h"

namespace {

// EnumCerts hands back at most this many identifiers.
constexpr uint32_t kMaxListedCerts = 256;
constexpr int kMaxIdDraws = 64;

}  // namespace

// Releasing the list also frees every entry in it, since the list holds its own heap copies made
// by CopyCertEntry and freed by FreeCertEntry.
CZrExampleSkf::~CZrExampleSkf() {
    if (m_pCertList != nullptr) ZrListRelease(m_pCertList);
}

// ---- The certificate list ----

namespace zr::device {

// Parses the DER certificate, writes its subject as DN text into dn (dnLength holds the room on
// entry and the written length after) and copies the certificate's public key into key; the first
// failing step's code is returned unchanged.
uint32_t ParseCertForEntry(const uint8_t* der, uint32_t length, char* dn, uint32_t* dnLength,
                           ZrAsymKey* key) {
    if (der == nullptr || dnLength == nullptr || key == nullptr) return ZR_ERR_INVALID_PARAM;
    ZrCertInfo info;
    std::memset(&info, 0, sizeof info);
    uint32_t rc = ZrCertParse(der, length, nullptr, 1, &info);
    if (rc != ZR_OK) return rc;
    rc = ZrCertParseDn(info.subject, static_cast<uint32_t>(info.subjectLen), dn, dnLength);
    if (rc != ZR_OK) return rc;
    std::memcpy(key, &info.publicKey, sizeof *key);
    return ZR_OK;
}

// The list stores its own copy of each entry, so callers can add an entry that lives on the stack;
// a failed allocation gives null.
void* CopyCertEntry(void* item) {
    void* copy = std::malloc(sizeof(CertListEntry));
    if (copy != nullptr) std::memcpy(copy, item, sizeof(CertListEntry));
    return copy;
}

void FreeCertEntry(void* item) {
    std::free(item);
}

// Only the id is compared, and the result is 0 for equal and 1 otherwise, so lookups in the list
// match by id and carry no ordering.
int32_t CompareCertEntryIds(void* item, void* key) {
    return static_cast<CertListEntry*>(item)->id == static_cast<CertListEntry*>(key)->id ? 0 : 1;
}

// Looks up each id in turn and keeps overwriting found, so the last match wins: for ids {5, 9}
// that both carry dn, found ends as entry 9. A failed lookup ends the search with that code, and
// no match gives ZR_ERR_NOT_FOUND.
uint32_t FindCertEntryByDn(ZrList* list, const uint32_t* ids, uint32_t count, const char* dn,
                           CertListEntry* found) {
    bool matched = false;
    for (uint32_t i = 0; i < count; ++i) {
        CertListEntry key;
        std::memset(&key, 0, sizeof key);
        key.id = ids[i];
        void* item = nullptr;
        const uint32_t rc = ZrListFind(list, &key, &item);
        if (rc != ZR_OK) return rc;
        const CertListEntry& entry = *static_cast<const CertListEntry*>(item);
        if (std::strcmp(entry.dn, dn) != 0) continue;
        *found = entry;
        matched = true;
    }
    return matched ? ZR_OK : ZR_ERR_NOT_FOUND;
}

// AskSizeThenCall runs the PFX parse with at most kMaxEncodingLength bytes of room and leaves the
// certificate's encoding in cert, while the parse fills key.
uint32_t ReadPfx(const char* path, const char* password, ZrAsymKey* key,
                 std::vector<uint8_t>* cert) {
    return device::AskSizeThenCall(
        [&](uint8_t* out, uint32_t* length) {
            return ZrPfxParse(path, password, key, out, length);
        },
        device::kMaxEncodingLength, cert);
}

uint32_t SealKeyTo(const ZrAsymKey* fresh, ZrAsymKey* key, std::vector<uint8_t>* envelope) {
    uint32_t symmId = 0;
    // The symmetric algorithm follows the fresh key's size in bits, for example 32 bytes giving
    // 256.
    uint32_t rc = CZrExampleSkf::SymmetricIdForKeyBits(fresh->len * 8, &symmId);
    uint8_t* sealed = nullptr;
    uint32_t sealedLen = 0;
    if (rc == ZR_OK) rc = ZrCfcaEnvelopData(fresh, symmId, key, &sealed, &sealedLen);
    // The key is wiped on every path from here on, whether sealing succeeded or not.
    OPENSSL_cleanse(key, sizeof *key);
    if (rc != ZR_OK) return rc;
    envelope->assign(sealed, sealed + sealedLen);
    ZrMemFree(&sealed);
    return ZR_OK;
}

// Any earlier list is dropped first, so each enumeration starts from an empty list with the entry
// callbacks above.
uint32_t NewCertList(ZrList** list) {
    if (*list != nullptr) {
        ZrListRelease(*list);
        *list = nullptr;
    }
    return ZrListInit(list, CopyCertEntry, FreeCertEntry, CompareCertEntryIds);
}

uint32_t ReturnCertIds(const std::vector<uint32_t>& found, uint32_t* ids, uint32_t* count) {
    const uint32_t rc = ZrGetReturnCount(found.data(), static_cast<uint32_t>(found.size()), ids,
                                         count, sizeof(uint32_t));
    // When the room is too small the count is left as ZrGetReturnCount set it; any other failure
    // reports no identifiers.
    if (rc != ZR_OK && rc != ZR_ERR_BUFFER_TOO_SMALL) *count = 0;
    return rc;
}

// Draws ids until one is not already in the list, giving up after kMaxIdDraws draws. The drawn id
// stays in entry, where the caller reads it.
uint32_t AddCertEntry(ZrList* list, CertListEntry* entry) {
    // The list's own id rule looks at the first bytes of an item, which here
    // are the DN: the identifiers are checked here.
    void* clash = nullptr;
    int draws = 0;
    uint32_t rc;
    do {
        if (++draws > kMaxIdDraws) return ZR_ERR_NO_FREE_ID;
        rc = ZrListGenNewId(list, &entry->id);
        if (rc != ZR_OK) return rc;
    } while (ZrListFind(list, entry, &clash) == ZR_OK);
    return ZrListAddTail(list, entry);
}

}  // namespace zr::device

uint32_t CZrExampleSkf::EnumCerts(uint32_t* ids, uint32_t* count) {
    if (count == nullptr) return ZR_ERR_INVALID_PARAM;
    // On entry *count is the room in ids. It is zeroed so that any early return reports nothing,
    // and restored just before the identifiers are handed back.
    const uint32_t room = *count;
    *count = 0;
    uint32_t rc = zr::device::NewCertList(&m_pCertList);
    if (rc != ZR_OK) return rc;
    const zr::device::CommonLibScope library;
    if (library.rc() != ZR_OK) return library.rc();

    ConnectedDevice device(m_table);
    rc = ConnectFirstDevice(device.Out());
    if (rc != ZR_OK) return rc;
    {
        OpenedApplication keyApplication(m_table);
        rc = OpenOrCreateApplication(device.Get(), keyApplication.Out());
        if (rc != ZR_OK) return rc;
    }
    std::string appList;
    rc = EnumApplicationNames(device.Get(), &appList);
    if (rc != SAR_OK) return rc;

    std::vector<uint32_t> found;
    // Each name is taken by copy because its data() is passed to SKF_OpenApplication as a writable
    // pointer.
    for (std::string appName : zr::SplitNameList(appList)) {
        OpenedApplication application(m_table);
        rc = Skf(&SkfFunctionTable::SKF_OpenApplication, device.Get(), appName.data(),
                 application.Out());
        if (rc != SAR_OK) return rc;
        std::vector<std::string> names;
        rc = ListContainers(application.Get(), &names);
        if (rc != SAR_OK) return rc;
        for (const std::string& name : names) {
            OpenedContainer container(m_table);
            rc = OpenContainerNamed(application.Get(), name, &container);
            if (rc != SAR_OK) return rc;
            // Each container is read twice, first for its signing certificate and then for its
            // exchange certificate.
            for (const bool signing : {true, false}) {
                std::vector<uint8_t> der;
                // A key whose certificate fails to export or is empty is skipped, not treated as
                // an error.
                if (ExportCertificate(container.Get(), signing, &der) != SAR_OK || der.empty()) {
                    continue;
                }
                CertListEntry entry;
                std::memset(&entry, 0, sizeof entry);
                // A cut name would address another container.
                if (name.size() >= sizeof entry.containerName) return ZR_ERR_BUFFER_TOO_SMALL;
                std::memcpy(entry.containerName, name.data(), name.size());
                uint32_t dnLength = sizeof entry.dn;
                ZrAsymKey key;
                rc = zr::device::ParseCertForEntry(der.data(), static_cast<uint32_t>(der.size()),
                                                   entry.dn, &dnLength, &key);
                if (rc != ZR_OK) return rc;
                entry.usage = signing ? kCertUsageSign : kCertUsageEncrypt;
                entry.keyType = key.type;
                entry.keyLength = key.len;
                OPENSSL_cleanse(&key, sizeof key);
                rc = zr::device::AddCertEntry(m_pCertList, &entry);
                if (rc != ZR_OK) return rc;
                // Entries past the first kMaxListedCerts still go into the list, but their
                // identifiers are not returned.
                if (found.size() < kMaxListedCerts) found.push_back(entry.id);
            }
            // The container is closed here so that its close error ends the enumeration.
            rc = container.Close();
            if (rc != SAR_OK) return rc;
        }
    }
    *count = room;
    return zr::device::ReturnCertIds(found, ids, count);
}

// The device is enumerated afresh on every call, with room for kMaxListedCerts identifiers, so
// every identifier EnumCerts returns fits. The matched entry's container name (all 64 bytes), key
// type and key length are copied out.
uint32_t CZrExampleSkf::FindEntryByDn(const char* dn, char (&containerName)[64], uint32_t* keyType,
                                      uint32_t* keyLength) {
    if (dn == nullptr || keyType == nullptr || keyLength == nullptr) return ZR_ERR_INVALID_PARAM;
    std::vector<uint32_t> ids(kMaxListedCerts);
    uint32_t count = kMaxListedCerts;
    uint32_t rc = EnumCerts(ids.data(), &count);
    if (rc != ZR_OK) return rc;
    CertListEntry entry;
    rc = zr::device::FindCertEntryByDn(m_pCertList, ids.data(), count, dn, &entry);
    if (rc != ZR_OK) return rc;
    std::memcpy(containerName, entry.containerName, sizeof containerName);
    *keyType = entry.keyType;
    *keyLength = entry.keyLength;
    return ZR_OK;
}
