/*
 * Loads an SKF provider library into a table of function entries and builds the connection, log-in
 * and container steps that the request methods run on top of it. Provider calls go through Skf,
 * whose ConnectDev form records the name of the device just connected in m_connectedDevice; the
 * cached log-in state is compared against that name. The user PIN lives in a credential slot
 * alongside three device names: m_verifiedDevice (just verified by a log-in), m_loginDevice (the
 * key holds the log-in there) and m_adoptedDevice (a PIN taken over that still needs one
 * verification). A typical operation connects with ConnectTo, opens the application, resumes or
 * verifies the cached log-in, then picks a container in ChooseKeyContainer.
 */
#include "certservice/device/CZrExampleSkf/CZrExampleSkfRequests.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZrError.h"
#include "certservice/device/EnrolSupport.h"
#include "certservice/device/SkfNameList.h"
#include "certservice/device/ZrDeviceError.h"
#include "platform/dynlib/DynamicLibrary.h"

// The base class is told which device kind this object serves.
CZrExampleSkfRequests::CZrExampleSkfRequests() : CZrExample(kZrExampleSkf) {}

// The library is freed before the credential slots are wiped.
CZrExampleSkfRequests::~CZrExampleSkfRequests() {
    if (m_hProvider != nullptr) zr::platform::FreeDynamicLibrary(m_hProvider);
    OPENSSL_cleanse(m_credentials, sizeof m_credentials);
}

CZrExampleSkfRequests::ConnectedDevice::~ConnectedDevice() {
    // Skipped when nothing was connected or the provider lacked the entry.
    if (m_handle != nullptr && m_table.SKF_DisConnectDev != nullptr) {
        m_table.SKF_DisConnectDev(m_handle);
    }
}

// ---- Provider ----

uint32_t CZrExampleSkfRequests::SetProvider(const char* libraryName) {
    // Always reports success; a library that fails to load leaves the entries null for later calls
    // to find.
    LoadSkfLibrary(libraryName);
    return ZR_OK;
}

void CZrExampleSkfRequests::LoadSkfLibrary(const char* libraryName) {
    // The first library loaded stays: a later name is ignored while one is held, though the
    // symbols are resolved again.
    if (libraryName != nullptr && m_hProvider == nullptr) {
        m_hProvider = zr::platform::LoadDynamicLibrary(libraryName);
    }
    // Reset first so no entry from an earlier resolve survives.
    m_table = SkfFunctionTable{};
// Expanded once per function named by ZR_SKF_FUNCTIONS: the symbol is looked up by its own name as
// a string and cast to that function's PFN_ type.
#define ZR_SKF_RESOLVE(name) \
    m_table.name = reinterpret_cast<PFN_##name>(zr::platform::FindSymbol(m_hProvider, #name));
    ZR_SKF_FUNCTIONS(ZR_SKF_RESOLVE)
#undef ZR_SKF_RESOLVE
}

void CZrExampleSkfRequests::UnloadProvider() {
    zr::platform::FreeDynamicLibrary(m_hProvider);
    m_hProvider = nullptr;
    // The entries would point into the freed library.
    m_table = SkfFunctionTable{};
}

uint32_t CZrExampleSkfRequests::SetCredential(int32_t index, const char* text, int32_t length) {
    // Only the slots from kUserPin to kAdminPin can be set.
    if (index < kUserPin || index > kAdminPin) return ZR_ERR_INVALID_PARAM;
    // A cut-off PIN or key would only fail later, less clearly.
    if (length < 0 || static_cast<size_t>(length) >= kCredentialSize) return ZR_ERR_INVALID_PARAM;
    // A null text is allowed only to clear a slot with length zero.
    if (text == nullptr && length != 0) return ZR_ERR_INVALID_PARAM;
    CredentialSlot& slot = m_credentials[index];
    OPENSSL_cleanse(slot.text, sizeof slot.text);
    // Copies at most length bytes, stopping at an embedded zero: 12, a zero byte, then 34, given
    // with length 5, stores 12 and length 2.
    if (length > 0) std::memcpy(slot.text, text, strnlen(text, static_cast<size_t>(length)));
    // Because the slot was wiped and length stays below kCredentialSize, strlen always finds the
    // terminator inside the slot.
    slot.length = static_cast<int32_t>(std::strlen(slot.text));
    if (index == kUserPin) {
        // The PIN that a log-in has just verified holds on that log-in's
        // device; any other PIN has yet to be verified here.
        m_loginDevice = slot.length > 0 ? m_verifiedDevice : std::string();
        m_adoptedDevice.clear();
        m_verifiedDevice.clear();
        // Counts each change of the user PIN; ForgetCachedLogin bumps it too.
        ++m_loginGeneration;
    }
    return ZR_OK;
}

// ---- The cached log-in ----

void CZrExampleSkfRequests::ForgetCachedLogin() const {
    // Changes state from a const method, so the slot and device names are mutable members.
    CredentialSlot& slot = m_credentials[kUserPin];
    // Nothing cached: returns without bumping the generation.
    if (slot.length == 0 && m_loginDevice.empty() && m_adoptedDevice.empty()) return;
    OPENSSL_cleanse(slot.text, sizeof slot.text);
    slot.length = 0;
    m_loginDevice.clear();
    m_adoptedDevice.clear();
    ++m_loginGeneration;
}

void CZrExampleSkfRequests::LoginEndedOnKey() const {
    // Forgets only a log-in held on the device connected now; one on another device stays.
    if (!m_loginDevice.empty() && m_loginDevice == m_connectedDevice) ForgetCachedLogin();
}

uint32_t CZrExampleSkfRequests::Skf(PFN_SKF_ConnectDev SkfFunctionTable::*entry, LPSTR name,
                                    DEVHANDLE* device) const {
    // Recorded before the call and cleared if it fails, so m_connectedDevice names the device just
    // connected through this overload, or is empty after a failed connect or a null name.
    m_connectedDevice = name != nullptr ? std::string(name) : std::string();
    const PFN_SKF_ConnectDev fn = m_table.*entry;
    // An unresolved entry returns kMissingEntry without calling.
    if (fn == nullptr) return kMissingEntry;
    const uint32_t rc = fn(name, device);
    if (rc != SAR_OK) m_connectedDevice.clear();
    return rc;
}

bool CZrExampleSkfRequests::CachedLogin(std::string* deviceName, zr::SecureString* pin) const {
    const CredentialSlot& slot = m_credentials[kUserPin];
    // A log-in held by the key takes precedence over an adopted PIN still waiting for
    // verification.
    const std::string& device = m_loginDevice.empty() ? m_adoptedDevice : m_loginDevice;
    // No PIN or no device: false, and neither output is written.
    if (slot.length == 0 || device.empty()) return false;
    *deviceName = device;
    if (pin != nullptr) pin->assign(slot.text, static_cast<size_t>(slot.length));
    return true;
}

void CZrExampleSkfRequests::AdoptCachedLogin(const std::string& deviceName, const char* pin) {
    // Any earlier log-in is dropped even when the new arguments are rejected below.
    ForgetCachedLogin();
    if (pin == nullptr || pin[0] == '\0' || deviceName.empty()) return;
    // Cleared before SetCredential so that it sets m_loginDevice empty: the adopted PIN is not yet
    // verified anywhere.
    m_verifiedDevice.clear();
    SetCredential(kUserPin, pin, static_cast<int32_t>(std::strlen(pin)));
    // Set after SetCredential, which would have cleared it.
    if (m_credentials[kUserPin].length > 0) m_adoptedDevice = deviceName;
}

uint32_t CZrExampleSkfRequests::VerifyCachedPin(HAPPLICATION application) {
    // Without a PIN or a connected device there is nothing to verify.
    if (m_credentials[kUserPin].length == 0 || m_connectedDevice.empty()) {
        return SAR_USER_NOT_LOGGED_IN;
    }
    if (!m_loginDevice.empty()) {
        // The key keeps the log-in; another device's PIN is never tried here.
        return m_loginDevice == m_connectedDevice ? SAR_OK : SAR_USER_NOT_LOGGED_IN;
    }
    // A PIN adopted for one device is never tried on another.
    if (!m_adoptedDevice.empty() && m_adoptedDevice != m_connectedDevice) {
        return SAR_USER_NOT_LOGGED_IN;
    }
    // Reached when the key holds no log-in: either the adopted device matches, or a PIN is set
    // with no device named yet.
    ULONG retries = 0;
    const uint32_t rc = Skf(&SkfFunctionTable::SKF_VerifyPIN, application, ULONG{USER_TYPE},
                            m_credentials[kUserPin].text, &retries);
    // Success moves the PIN from adopted to held by the key on this device.
    if (rc == SAR_OK) {
        m_loginDevice = m_connectedDevice;
        m_adoptedDevice.clear();
        return SAR_OK;
    }
    // Errors other than these PIN refusals are returned and leave the cached PIN in place, so a
    // later call tries again.
    if (rc != SAR_PIN_INCORRECT && rc != SAR_PIN_LOCKED && rc != SAR_PIN_LEN_RANGE &&
        rc != SAR_PIN_INVALID) {
        return rc;
    }
    // Refused once: the PIN is never tried again.
    ForgetCachedLogin();
    return SAR_USER_NOT_LOGGED_IN;
}

uint32_t CZrExampleSkfRequests::ResumeCachedLogin(HAPPLICATION application) {
    // Only an adopted PIN for this very device is verified; otherwise nothing is checked here and
    // the key itself decides whether the user is logged in.
    if (m_adoptedDevice.empty() || m_adoptedDevice != m_connectedDevice) return SAR_OK;
    return VerifyCachedPin(application);
}

// A provider reporting more bytes than the buffer it was given sets m_providerMisbehaved, which is
// not cleared here.
bool CZrExampleSkfRequests::ProviderLengthFits(ULONG length, size_t room) const {
    if (length <= room) return true;
    m_providerMisbehaved = true;
    return false;
}

// ---- Device connection: what every operation opens first ----

uint32_t CZrExampleSkfRequests::ConnectDevice() {
    // Checks that the first device connects and is present; the wrapper disconnects it at return.
    ConnectedDevice device(m_table);
    return ConnectFirstDevice(device.Out());
}

uint32_t CZrExampleSkfRequests::ConnectFirstDevice(DEVHANDLE* device) {
    // The names fill a fixed 1024-byte buffer; the first name, read up to its zero, is the one
    // connected.
    char list[1024] = {};
    ULONG size = sizeof list;
    uint32_t rc = Skf(&SkfFunctionTable::SKF_EnumDev, TRUE, list, &size);
    if (rc != SAR_OK) return rc;
    // The reported size must not exceed the buffer, and the last byte is forced to zero so the
    // name below always ends inside it.
    if (!ProviderLengthFits(size, sizeof list)) return SAR_INDATALENERR;
    list[sizeof list - 1] = '\0';
    rc = Skf(&SkfFunctionTable::SKF_ConnectDev, list, device);
    if (rc != SAR_OK) return rc;
    ULONG state = DEV_UNKNOW_STATE;
    // The state is asked by name after connecting; a device that is not present yields
    // ZR_DEV_ERR_NOT_PRESENT with the handle still set for the caller's wrapper.
    rc = Skf(&SkfFunctionTable::SKF_GetDevState, list, &state);
    if (rc != SAR_OK) return rc;
    return state == DEV_PRESENT_STATE ? ZR_OK : ZR_DEV_ERR_NOT_PRESENT;
}

uint32_t CZrExampleSkfRequests::ConnectDeviceById(const char* deviceId, DEVHANDLE* device) {
    std::string id = zr::device::NameArg(deviceId);
    // Only an id of exactly kDeviceIdLength characters is connected; any other leaves *device
    // unset, and only its state is asked.
    if (deviceId != nullptr && id.size() == kDeviceIdLength) {
        const uint32_t rc = Skf(&SkfFunctionTable::SKF_ConnectDev, id.data(), device);
        if (rc != SAR_OK) return rc;
    }
    ULONG state = DEV_UNKNOW_STATE;
    const uint32_t rc =
        Skf(&SkfFunctionTable::SKF_GetDevState, deviceId ? id.data() : nullptr, &state);
    if (rc != SAR_OK) return rc;
    return state == DEV_PRESENT_STATE ? ZR_OK : ZR_DEV_ERR_NOT_PRESENT;
}

uint32_t CZrExampleSkfRequests::ConnectTo(const char* deviceId, ConnectedDevice* device) {
    return deviceId == nullptr ? ConnectFirstDevice(device->Out())
                               : ConnectDeviceById(deviceId, device->Out());
}

// Encrypts a random challenge with the key from the kDeviceAuthKey slot and sends the result to
// SKF_DevAuth.
uint32_t CZrExampleSkfRequests::AuthenticateDevice(DEVHANDLE device) {
    DEVINFO info;
    std::memset(&info, 0, sizeof info);
    uint32_t rc = Skf(&SkfFunctionTable::SKF_GetDevInfo, device, &info);
    if (rc != SAR_OK) return rc;

    // The key is read from the credential slot, which is longer than any
    // block-cipher key, so the provider never reads past it.
    HANDLE key = nullptr;
    // The algorithm is the one the device reports in DevAuthAlgId.
    rc = Skf(&SkfFunctionTable::SKF_SetSymmKey, device,
             reinterpret_cast<BYTE*>(m_credentials[kDeviceAuthKey].text), info.DevAuthAlgId, &key);
    if (rc != SAR_OK) return rc;
    // Closes the session key on every return after this point, including the unsupported-algorithm
    // one.
    struct KeyCloser {
        const SkfFunctionTable& table;
        HANDLE key;
        ~KeyCloser() {
            if (key != nullptr && table.SKF_CloseHandle != nullptr) table.SKF_CloseHandle(key);
        }
    } closer{m_table, key};

    BLOCKCIPHERPARAM param;
    std::memset(&param, 0, sizeof param);
    // A zeroed parameter block: no IV and no padding fields set.
    rc = Skf(&SkfFunctionTable::SKF_EncryptInit, key, param);
    if (rc != SAR_OK) return rc;

    ULONG block = 0;
    // Block length by algorithm: 16 for the SM4 and SM1 ECB ids, 8 for id 1; any other id is
    // refused.
    switch (info.DevAuthAlgId) {
        case SGD_SM4_ECB:
        case SGD_SM1_ECB:
            block = 16;
            break;
        case 1:
            block = 8;
            break;
        default:
            return ZR_DEV_ERR_AUTH_ALG;
    }

    // Eight random bytes, zero-filled up to the block.
    BYTE challenge[16] = {};
    // Only the first 8 bytes are random; with a 16-byte block the other 8 stay zero, and with an
    // 8-byte block just the random part is encrypted.
    rc = Skf(&SkfFunctionTable::SKF_GenRandom, device, challenge, ULONG{8});
    if (rc != SAR_OK) return rc;
    BYTE response[256] = {};
    ULONG responseLength = sizeof response;
    rc = Skf(&SkfFunctionTable::SKF_Encrypt, key, challenge, block, response, &responseLength);
    // The challenge is wiped before the result is checked.
    OPENSSL_cleanse(challenge, sizeof challenge);
    if (rc != SAR_OK) return rc;
    // A response longer than its buffer is refused before it reaches SKF_DevAuth.
    if (!ProviderLengthFits(responseLength, sizeof response)) return SAR_INDATALENERR;
    return Skf(&SkfFunctionTable::SKF_DevAuth, device, response, responseLength);
}

uint32_t CZrExampleSkfRequests::OpenOrCreateApplication(DEVHANDLE device,
                                                        HAPPLICATION* application) {
    std::string appName = kKeyApplicationName;
    uint32_t rc = Skf(&SkfFunctionTable::SKF_OpenApplication, device, appName.data(), application);
    // An existing application counts as opened only if the cached log-in check passes; that
    // check's result is returned.
    if (rc == SAR_OK) return VerifyCachedPin(*application);
    // Creating needs device authentication first; the new application takes its administrator and
    // user PINs from the credential slots, each with kNewApplicationPinRetries retries.
    rc = AuthenticateDevice(device);
    if (rc != ZR_OK) return rc;
    return Skf(&SkfFunctionTable::SKF_CreateApplication, device, appName.data(),
               m_credentials[kAdminPin].text, DWORD{kNewApplicationPinRetries},
               m_credentials[kUserPin].text, DWORD{kNewApplicationPinRetries},
               DWORD{kNewApplicationFileRights}, application);
}

uint32_t CZrExampleSkfRequests::OpenKeyApplication(DEVHANDLE device,
                                                   OpenedApplication* application) {
    // Copied so the provider gets a writable string; no log-in is checked.
    std::string appName = kKeyApplicationName;
    return Skf(&SkfFunctionTable::SKF_OpenApplication, device, appName.data(), application->Out());
}

uint32_t CZrExampleSkfRequests::ConnectAndOpenApplication(const char* deviceId,
                                                          ConnectedDevice* device,
                                                          OpenedApplication* application) {
    const uint32_t rc = ConnectTo(deviceId, device);
    if (rc != ZR_OK) return rc;
    // Unlike OpenKeyContainer, this path creates the application when it is missing and verifies
    // the cached PIN.
    return OpenOrCreateApplication(device->Get(), application->Out());
}

// ---- The container of a key type ----

uint32_t CZrExampleSkfRequests::OpenKeyContainer(const char* deviceId, int32_t keyType,
                                                 ConnectedDevice* device,
                                                 OpenedApplication* application,
                                                 OpenedContainer* container, ULONG* containerType,
                                                 bool signingCert) {
    uint32_t rc = ConnectTo(deviceId, device);
    if (rc != ZR_OK) return rc;
    // No log-in here: signing needs the user logged in already (by this
    // worker, or by the one before it, whose PIN is verified now).
    rc = OpenKeyApplication(device->Get(), application);
    // Only reached after a successful open; an adopted PIN for this device is verified now.
    if (rc == SAR_OK) rc = ResumeCachedLogin(application->Get());
    if (rc != SAR_OK) return rc;
    return ChooseKeyContainer(application->Get(), keyType, container, containerType, signingCert);
}

uint32_t CZrExampleSkfRequests::ChooseKeyContainer(HAPPLICATION application, int32_t keyType,
                                                   OpenedContainer* chosen, ULONG* containerType,
                                                   bool signingCert) {
    std::string list;
    uint32_t rc = EnumContainerNames(application, &list);
    if (rc != SAR_OK) return rc;
    // The list is cut to kChosenListChars characters and at most kMaxChosenContainers names.
    const std::vector<std::string> names =
        zr::SplitNameList(list, kChosenListChars, kMaxChosenContainers);
    if (names.empty()) return ZR_DEV_ERR_NO_CONTAINER;
    for (std::string name : names) {
        OpenedContainer container(m_table);
        rc = OpenContainerNamed(application, name, &container);
        // A container that fails to open stops the search rather than being skipped.
        if (rc != SAR_OK) return rc;
        ULONG type = CONTAINER_TYPE_EMPTY;
        rc = Skf(&SkfFunctionTable::SKF_GetContainerType, container.Get(), &type);
        if (rc != SAR_OK) return rc;
        // Only a non-empty container whose type equals keyType qualifies.
        if (type == CONTAINER_TYPE_EMPTY || type != static_cast<ULONG>(keyType)) continue;
        ULONG length = 0;
        rc = Skf(&SkfFunctionTable::SKF_ExportCertificate, container.Get(),
                 BOOL{signingCert ? TRUE : FALSE}, static_cast<BYTE*>(nullptr), &length);
        // It must also hold the requested certificate, with a non-zero length.
        if (rc != SAR_OK || length == 0) continue;
        *chosen->Out() = *container.Out();
        *container.Out() = nullptr;
        *containerType = type;
        // Before this, the handle moved into chosen and the local wrapper was emptied, so it does
        // not close the container when it leaves scope.
        return ZR_OK;
    }
    // No listed container fit.
    return ZR_DEV_ERR_NO_KEY_CONTAINER;
}

// Signature checks are not offered by this kind of device.
uint32_t CZrExampleSkfRequests::Verify(const char*, uint32_t, const uint8_t*, uint32_t,
                                       const uint8_t*, uint32_t) {
    return ZR_ERR_INVALID_PARAM;
}

// ---- The interface operations that no request reaches: CZrExampleSkf's ----

uint32_t CZrExampleSkfRequests::CreateTestCert(int32_t, int32_t, uint32_t, int32_t) {
    // Every argument is ignored and ZR_ERR_INVALID_PARAM is returned, as for each method from here
    // to the end.
    return ZR_ERR_INVALID_PARAM;
}

uint32_t CZrExampleSkfRequests::EnumCerts(uint32_t*, uint32_t*) {
    return ZR_ERR_INVALID_PARAM;
}

uint32_t CZrExampleSkfRequests::ImportPfx(const char*, const char*) {
    return ZR_ERR_INVALID_PARAM;
}

uint32_t CZrExampleSkfRequests::Sign(const char*, uint32_t, int32_t, const uint8_t*, uint32_t,
                                     uint8_t*, uint32_t*) {
    return ZR_ERR_INVALID_PARAM;
}

uint32_t CZrExampleSkfRequests::Encrypt(const char*, const uint8_t*, uint32_t, uint8_t*,
                                        uint32_t*) {
    return ZR_ERR_INVALID_PARAM;
}

uint32_t CZrExampleSkfRequests::Decrypt(const char*, const uint8_t*, uint32_t, uint8_t*,
                                        uint32_t*) {
    return ZR_ERR_INVALID_PARAM;
}

uint32_t CZrExampleSkfRequests::GetSerialNumber(char*, uint32_t*) {
    return ZR_ERR_INVALID_PARAM;
}
