// Read-only descriptions of the key and its certificates, and the device's
// certificate list.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZrCert.h"
#include "ZrError.h"
#include "ZrLib.h"
#include "ZrList.h"
#include "ZrOutput.h"
#include "certservice/device/CZrExampleSkf/CZrExampleSkf.h"
#include "certservice/device/CertText.h"
#include "certservice/device/CertTime.h"
#include "certservice/device/SkfNameList.h"
#include "certservice/device/ZrDeviceError.h"

namespace {

constexpr char kNoContainer[] = "NO Container";
constexpr char kNoCertificate[] = "NO Certificate";
// EnumCerts hands back at most this many identifiers; FindEntryByDn asks
// for room for more.
constexpr uint32_t kMaxListedCerts = 256;
constexpr uint32_t kFindEntryRoom = 1024;
constexpr int kMaxIdDraws = 64;

// ZrCommonLibInit for the length of an operation that uses the common
// library's certificate code.
class CommonLibrary {
public:
    CommonLibrary() : m_rc(ZrCommonLibInit()) {}
    ~CommonLibrary() {
        if (m_rc == ZR_OK) ZrCommonLibRelease();
    }
    uint32_t Result() const { return m_rc; }

private:
    uint32_t m_rc;
};

}  // namespace

// ---- Signing certificate information ----

uint32_t CZrExampleSkf::GetCertInfo(int32_t keyType, char* serial, char* dn, char* timeText) {
    return CertInfoOnDevice(nullptr, keyType, serial, dn, timeText);
}

uint32_t CZrExampleSkf::EXGetCertInfoByID(const char* deviceId, int32_t keyType, char* serial,
                                          char* dn, char* timeText) {
    if (deviceId == nullptr) return ZR_ERR_INVALID_PARAM;
    return CertInfoOnDevice(deviceId, keyType, serial, dn, timeText);
}

uint32_t CZrExampleSkf::CertInfoOnDevice(const char* deviceId, int32_t keyType, char* serial,
                                         char* dn, char* timeText) {
    if (keyType == 0) return ZR_DEV_ERR_BAD_INPUT;
    if (serial == nullptr || dn == nullptr || timeText == nullptr) return ZR_ERR_INVALID_PARAM;

    ConnectedDevice device(m_table);
    OpenedApplication application(m_table);
    OpenedContainer container(m_table);
    ULONG containerType = CONTAINER_TYPE_EMPTY;
    uint32_t rc =
        OpenKeyContainer(deviceId, keyType, &device, &application, &container, &containerType);
    if (rc != ZR_OK) return rc;

    ULONG length = 0;
    rc = Skf(&SkfFunctionTable::SKF_ExportCertificate, container.Get(), BOOL{TRUE},
             static_cast<BYTE*>(nullptr), &length);
    if (rc != SAR_OK) return ZR_DEV_ERR_CERT_DECODE;
    if (length == 0) return ZR_DEV_ERR_CERT_NO_KEY;
    std::vector<uint8_t> der(length);
    rc = Skf(&SkfFunctionTable::SKF_ExportCertificate, container.Get(), BOOL{TRUE}, der.data(),
             &length);
    if (rc != SAR_OK) return rc;
    if (length == 0) return ZR_DEV_ERR_CERT_NO_KEY;
    der.resize(length < der.size() ? length : der.size());

    const zr::X509Ptr cert = zr::LoadCertFromText(der.data(), der.size());
    if (!cert) return ZR_DEV_ERR_CERT_DECODE;

    // The whole 64-bit value: expiry times from 2038 on do not fit 32 bits.
    int error = zr::kCertTimeBadFormat;
    const int64_t expiry = zr::CertificateTimeToSeconds(X509_get0_notAfter(cert.get()), &error);
    if (error != zr::kCertTimeOk) return ZR_DEV_ERR_CERT_DECODE;
    const std::string time = std::to_string(expiry);

    zr::BnPtr number(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr));
    char* hex = number ? BN_bn2hex(number.get()) : nullptr;
    if (hex == nullptr) return ZR_DEV_ERR_CERT_DECODE;
    const std::string serialText = hex;
    OPENSSL_free(hex);

    const std::string dnText = zr::CertDnText(X509_get_subject_name(cert.get()));

    // Longer texts would be cut into something that looks right but is not.
    if (serialText.size() > kCertSerialSize || dnText.size() > kCertDnSize ||
        time.size() >= kCertTimeTextSize) {
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(serial, serialText.data(), serialText.size());
    std::memcpy(dn, dnText.data(), dnText.size());
    std::memcpy(timeText, time.c_str(), time.size() + 1);
    return ZR_OK;
}

// ---- Devices ----

uint32_t CZrExampleSkf::GetDeviceInfo(char* serial) {
    if (serial == nullptr) return ZR_ERR_INVALID_PARAM;
    ConnectedDevice device(m_table);
    uint32_t rc = ConnectFirstDevice(device.Out());
    if (rc != ZR_OK) return rc;
    DEVINFO info;
    std::memset(&info, 0, sizeof info);
    rc = Skf(&SkfFunctionTable::SKF_GetDevInfo, device.Get(), &info);
    if (rc != SAR_OK) return rc;
    static_assert(sizeof info.SerialNumber <= kDeviceSerialSize);
    std::memcpy(serial, info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber));
    return ZR_OK;
}

uint32_t CZrExampleSkf::GetDeviceID(char* deviceList, char** idSlots, char** nameSlots,
                                    int32_t* count) {
    if (deviceList == nullptr || idSlots == nullptr || nameSlots == nullptr || count == nullptr) {
        return ZR_ERR_INVALID_PARAM;
    }
    std::string list;
    uint32_t rc = EnumDeviceNames(&list);
    if (rc != SAR_OK) return rc;
    std::memcpy(deviceList, list.data(),
                list.size() < kDeviceListSize ? list.size() : kDeviceListSize);
    // Only as many devices as there are slots.
    const std::vector<std::string> devices =
        zr::SplitNameList(list, std::string::npos, kDeviceSlotCount);
    *count = static_cast<int32_t>(devices.size());
    rc = ZR_OK;
    for (size_t i = 0; i < devices.size(); ++i) {
        std::string id = devices[i].substr(0, kDeviceIdLength);
        std::memset(idSlots[i], 0, kDeviceIdSize);
        std::memcpy(idSlots[i], id.data(), id.size());

        ConnectedDevice device(m_table);
        rc = Skf(&SkfFunctionTable::SKF_ConnectDev, id.data(), device.Out());
        if (rc != SAR_OK) return rc;
        OpenedApplication application(m_table);
        rc = OpenKeyApplication(device.Get(), &application);
        if (rc != SAR_OK) return rc;
        std::string containers;
        rc = EnumContainerNames(application.Get(), &containers);
        if (rc != SAR_OK) return rc;
        const std::vector<std::string> names = zr::SplitNameList(containers, std::string::npos, 1);
        if (names.empty()) {
            std::memset(nameSlots[i], 0, kDeviceNameSize);
            std::memcpy(nameSlots[i], kNoContainer, sizeof kNoContainer);
            continue;
        }
        OpenedContainer container(m_table);
        std::string first = names.front();
        rc = OpenContainerNamed(application.Get(), first, &container);
        if (rc != SAR_OK) return rc;
        std::vector<uint8_t> der;
        uint32_t exported = ExportCertificate(container.Get(), true, &der);
        if (exported != SAR_OK || der.empty())
            exported = ExportCertificate(container.Get(), false, &der);
        // Neither certificate: the name slot stays as it was.
        if (exported != SAR_OK || der.empty()) continue;
        const zr::X509Ptr cert = zr::LoadCertFromText(der.data(), der.size());
        if (!cert) {
            std::memset(nameSlots[i], 0, kDeviceNameSize);
            std::memcpy(nameSlots[i], kNoCertificate, sizeof kNoCertificate);
            continue;
        }
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, nameSlots[i],
                                  static_cast<int>(kDeviceNameSize));
    }
    return rc;
}

// ---- The certificate list ----

uint32_t CZrExampleSkf::ParseCertForEntry(const uint8_t* der, uint32_t length, char* dn,
                                          uint32_t* dnLength, ZrAsymKey* key) {
    return zr::device::ParseCertForEntry(der, length, dn, dnLength, key);
}

namespace zr::device {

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

void* CopyCertEntry(void* item) {
    void* copy = std::malloc(sizeof(CertListEntry));
    if (copy != nullptr) std::memcpy(copy, item, sizeof(CertListEntry));
    return copy;
}

void FreeCertEntry(void* item) {
    std::free(item);
}

int32_t CompareCertEntryIds(void* item, void* key) {
    return static_cast<CertListEntry*>(item)->id == static_cast<CertListEntry*>(key)->id ? 0 : 1;
}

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
    const uint32_t room = *count;
    *count = 0;
    if (m_pCertList != nullptr) {
        ZrListRelease(m_pCertList);
        m_pCertList = nullptr;
    }
    uint32_t rc = ZrListInit(&m_pCertList, zr::device::CopyCertEntry, zr::device::FreeCertEntry,
                             zr::device::CompareCertEntryIds);
    if (rc != ZR_OK) return rc;
    const CommonLibrary library;
    if (library.Result() != ZR_OK) return library.Result();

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
            for (const bool signing : {true, false}) {
                std::vector<uint8_t> der;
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
                rc = ParseCertForEntry(der.data(), static_cast<uint32_t>(der.size()), entry.dn,
                                       &dnLength, &key);
                if (rc != ZR_OK) return rc;
                entry.usage = signing ? kCertUsageSign : kCertUsageEncrypt;
                entry.keyType = key.type;
                entry.keyLength = key.len;
                OPENSSL_cleanse(&key, sizeof key);
                rc = zr::device::AddCertEntry(m_pCertList, &entry);
                if (rc != ZR_OK) return rc;
                if (found.size() < kMaxListedCerts) found.push_back(entry.id);
            }
            rc = container.Close();
            if (rc != SAR_OK) return rc;
        }
    }
    *count = room;
    rc = ZrGetReturnCount(found.data(), static_cast<uint32_t>(found.size()), ids, count,
                          sizeof(uint32_t));
    // A short room is told the count it needs; any other failure leaves 0.
    if (rc != ZR_OK && rc != ZR_ERR_BUFFER_TOO_SMALL) *count = 0;
    return rc;
}

uint32_t CZrExampleSkf::FindEntryByDn(const char* dn, char (&containerName)[64], uint32_t* keyType,
                                      uint32_t* keyLength) {
    if (dn == nullptr || keyType == nullptr || keyLength == nullptr) return ZR_ERR_INVALID_PARAM;
    std::vector<uint32_t> ids(kFindEntryRoom);
    uint32_t count = kFindEntryRoom;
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
