// Log-in, PIN change, forgetting the log-in, and tidying the containers of
// the key.
#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "ZrError.h"
#include "certservice/device/CZrExampleSkf/CZrExampleSkfRequests.h"
#include "certservice/device/CertText.h"
#include "certservice/device/CertTime.h"
#include "certservice/device/EnrolSupport.h"
#include "certservice/device/SkfNameList.h"
#include "certservice/device/ZrDeviceError.h"

namespace {

bool SamePin(const char* a, const char* b) {
    const size_t n = std::strlen(a);
    return n == std::strlen(b) && CRYPTO_memcmp(a, b, n) == 0;
}

}  // namespace

// ---- Log-in ----

uint32_t CZrExampleSkfRequests::Login(const char* pin, int32_t* retryCount) {
    return LoginOnDevice(nullptr, pin, retryCount);
}

uint32_t CZrExampleSkfRequests::EXLoginByID(const char* deviceId, const char* pin,
                                            int32_t* retryCount) {
    if (deviceId == nullptr) return ZR_ERR_INVALID_PARAM;
    return LoginOnDevice(deviceId, pin, retryCount);
}

uint32_t CZrExampleSkfRequests::LoginOnDevice(const char* deviceId, const char* pin,
                                              int32_t* retryCount) {
    if (pin == nullptr || pin[0] == '\0') return ZR_DEV_ERR_BAD_INPUT;
    if (retryCount == nullptr) return ZR_ERR_INVALID_PARAM;
    m_verifiedDevice.clear();
    ConnectedDevice device(m_table);
    uint32_t rc = ConnectTo(deviceId, &device);
    if (rc != ZR_OK) return rc;

    OpenedApplication application(m_table);
    std::string enteredPin = pin;
    rc = OpenKeyApplication(device.Get(), &application);
    if (rc == SAR_OK) {
        ULONG retries = 0;
        rc = Skf(&SkfFunctionTable::SKF_VerifyPIN, application.Get(), ULONG{USER_TYPE},
                 enteredPin.data(), &retries);
        *retryCount = static_cast<int32_t>(retries);
        OPENSSL_cleanse(enteredPin.data(), enteredPin.size());
        // The PIN cached next (SetCredential) holds on this device.
        if (rc == SAR_OK) m_verifiedDevice = m_connectedDevice;
        return rc;
    }
    // A key without the application: the entered PIN becomes its
    // administrator PIN, and nothing is verified.
    rc = AuthenticateDevice(device.Get());
    if (rc == ZR_OK) {
        std::string appName = kKeyApplicationName;
        std::string userPin = Credential(kUserPin);
        rc = Skf(&SkfFunctionTable::SKF_CreateApplication, device.Get(), appName.data(),
                 enteredPin.data(), DWORD{kNewApplicationPinRetries}, userPin.data(),
                 DWORD{kNewApplicationPinRetries}, DWORD{kNewApplicationFileRights},
                 application.Out());
        OPENSSL_cleanse(userPin.data(), userPin.size());
    }
    OPENSSL_cleanse(enteredPin.data(), enteredPin.size());
    return rc;
}

uint32_t CZrExampleSkfRequests::EXChangePinByID(const char* deviceId, const char* oldPin,
                                                const char* newPin, int32_t* retryCount) {
    if (deviceId == nullptr || oldPin == nullptr || newPin == nullptr || retryCount == nullptr) {
        return ZR_ERR_INVALID_PARAM;
    }
    ConnectedDevice device(m_table);
    uint32_t rc = ConnectDeviceById(deviceId, device.Out());
    if (rc != ZR_OK) return rc;

    OpenedApplication application(m_table);
    rc = OpenKeyApplication(device.Get(), &application);
    if (rc != SAR_OK) {
        const uint32_t auth = AuthenticateDevice(device.Get());
        // Without an application there is no PIN to check or change.
        return auth != ZR_OK ? auth : rc;
    }
    std::string oldText = oldPin;
    std::string newText = newPin;
    ULONG retries = 0;
    rc = Skf(&SkfFunctionTable::SKF_VerifyPIN, application.Get(), ULONG{USER_TYPE}, oldText.data(),
             &retries);
    if (rc == SAR_OK) {
        rc = Skf(&SkfFunctionTable::SKF_ChangePIN, application.Get(), ULONG{USER_TYPE},
                 oldText.data(), newText.data(), &retries);
    }
    *retryCount = static_cast<int32_t>(retries);
    // The cached log-in follows a change of its own PIN on its own device:
    // the key has just verified the old PIN and keeps the user logged in.
    std::string cachedDevice;
    const bool cached = CachedLogin(&cachedDevice);
    if (rc == SAR_OK && SamePin(Credential(kUserPin), oldPin) &&
        (!cached || cachedDevice == m_connectedDevice)) {
        m_verifiedDevice = m_connectedDevice;
        SetCredential(kUserPin, newPin, static_cast<int32_t>(std::strlen(newPin)));
    }
    OPENSSL_cleanse(oldText.data(), oldText.size());
    OPENSSL_cleanse(newText.data(), newText.size());
    return rc;
}

// ---- The first application of the first device ----

uint32_t CZrExampleSkfRequests::ClearCachePin() {
    // The object's own copy goes first: it would log the user in again at
    // the next operation that checks it.
    SetCredential(kUserPin, "", 0);
    ConnectedDevice device(m_table);
    uint32_t rc = ConnectFirstListedDevice(&device);
    if (rc != SAR_OK) return rc;
    OpenedApplication application(m_table);
    rc = OpenFirstListedApplication(device.Get(), &application);
    if (rc != SAR_OK) return rc;
    return Skf(&SkfFunctionTable::ZrClearCachePin, application.Get());
}

// ---- Containers ----

uint32_t CZrExampleSkfRequests::DeleteEmptyContainer() {
    ConnectedDevice device(m_table);
    uint32_t rc = ConnectFirstListedDevice(&device);
    if (rc != SAR_OK) return rc;
    OpenedApplication application(m_table);
    rc = OpenFirstListedApplication(device.Get(), &application);
    if (rc != SAR_OK) return rc;
    std::vector<std::string> names;
    rc = ListContainers(application.Get(), &names);
    if (rc != SAR_OK) return rc;
    if (names.empty()) return ZR_DEV_ERR_NO_CONTAINER;
    for (std::string name : names) {
        OpenedContainer container(m_table);
        rc = OpenContainerNamed(application.Get(), name, &container);
        if (rc != SAR_OK) return rc;
        // A container without an encryption certificate may still hold a
        // key or a signing certificate: then it is not empty.
        bool empty = false;
        rc = IsEmptyContainer(container.Get(), &empty);
        if (rc != SAR_OK) return rc;
        rc = container.Close();
        if (rc != SAR_OK) return rc;
        if (empty) {
            rc = Skf(&SkfFunctionTable::SKF_DeleteContainer, application.Get(), name.data());
            if (rc != SAR_OK) return rc;
        }
    }
    return rc;
}

uint32_t CZrExampleSkfRequests::DeleteOldCert() {
    ConnectedDevice device(m_table);
    const uint32_t rc = ConnectFirstListedDevice(&device);
    if (rc != SAR_OK) return rc;
    return DeleteOldCertOnDevice(device.Get());
}

uint32_t CZrExampleSkfRequests::EXDeleteOldCertByID(const char* deviceId) {
    if (deviceId == nullptr) return ZR_ERR_INVALID_PARAM;
    ConnectedDevice device(m_table);
    std::string id = zr::device::NameArg(deviceId);
    const uint32_t rc = Skf(&SkfFunctionTable::SKF_ConnectDev, id.data(), device.Out());
    if (rc != SAR_OK) return rc;
    return DeleteOldCertOnDevice(device.Get());
}

uint32_t CZrExampleSkfRequests::DeleteOldCertOnDevice(DEVHANDLE device) {
    OpenedApplication application(m_table);
    uint32_t rc = OpenFirstListedApplication(device, &application);
    if (rc != SAR_OK) return rc;
    std::vector<std::string> names;
    rc = ListContainers(application.Get(), &names);
    if (rc != SAR_OK) return rc;
    if (names.empty()) return ZR_DEV_ERR_BAD_INPUT;

    // Strictly later expiry wins; of two equal ones the container listed
    // first stays.
    int64_t newestTime = 0;
    std::string newestName;
    // A signing certificate whose expiry cannot be read is kept and
    // reported.
    uint32_t unreadable = ZR_OK;
    for (std::string name : names) {
        OpenedContainer container(m_table);
        rc = OpenContainerNamed(application.Get(), name, &container);
        if (rc != SAR_OK) return rc;

        // Deleted here only when it holds nothing at all; one with a key or
        // a signing certificate but no encryption certificate goes on to
        // the expiry comparison.
        bool empty = false;
        rc = IsEmptyContainer(container.Get(), &empty);
        if (rc != SAR_OK) return rc;
        if (empty) {
            container.Close();
            rc = Skf(&SkfFunctionTable::SKF_DeleteContainer, application.Get(), name.data());
            if (rc != SAR_OK) return rc;
            continue;
        }

        std::vector<uint8_t> der;
        rc = ExportCertificate(container.Get(), true, &der);
        if (rc == SAR_OK && der.empty()) rc = ZR_DEV_ERR_CERT_EMPTY;
        // No signing certificate: kept, and the failure stands unless a
        // later step replaces it.
        if (rc != SAR_OK) continue;
        const zr::X509Ptr cert = zr::LoadCertFromText(der.data(), der.size());
        int error = 1;
        const int64_t expiry =
            cert ? zr::CertificateTimeToSeconds(X509_get0_notAfter(cert.get()), &error) : 0;
        if (error != 0) {
            unreadable = ZR_DEV_ERR_CERT_DECODE;
            continue;
        }
        rc = container.Close();
        if (rc != SAR_OK) return rc;

        if (expiry <= newestTime) {
            rc = Skf(&SkfFunctionTable::SKF_DeleteContainer, application.Get(), name.data());
        } else {
            if (!newestName.empty()) {
                rc = Skf(&SkfFunctionTable::SKF_DeleteContainer, application.Get(),
                         newestName.data());
            }
            newestTime = expiry;
            newestName = name;
        }
        if (rc != SAR_OK) return rc;
    }
    return rc != SAR_OK ? rc : unreadable;
}
