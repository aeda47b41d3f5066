// Read-only descriptions of the key and its certificates.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ZrError.h"
#include "base/Utf8.h"
#include "certservice/device/AskSizeThenCall.h"
#include "certservice/device/CZrExampleSkf/CZrExampleSkfRequests.h"
#include "certservice/device/CertText.h"
#include "certservice/device/CertTime.h"
#include "certservice/device/SkfNameList.h"
#include "certservice/device/ZrDeviceError.h"

namespace {

// Put in a name slot, terminator included since sizeof counts it, when the device's application
// lists no container.
constexpr char kNoContainer[] = "NO Container";
// Put in a name slot, likewise with its terminator, when the exported certificate bytes do not
// load as a certificate.
constexpr char kNoCertificate[] = "NO Certificate";

}  // namespace

// ---- Signing certificate information ----

uint32_t CZrExampleSkfRequests::GetCertInfo(int32_t keyType, char* serial, char* dn,
                                            char* timeText) {
    // A null device id makes ConnectTo take the first enumerated device.
    return CertInfoOnDevice(nullptr, keyType, serial, dn, timeText);
}

uint32_t CZrExampleSkfRequests::EXGetCertInfoByID(const char* deviceId, int32_t keyType,
                                                  char* serial, char* dn, char* timeText) {
    // Rejected here so that the by-ID form never falls back to the first device, which a null id
    // would select below.
    if (deviceId == nullptr) return ZR_ERR_INVALID_PARAM;
    return CertInfoOnDevice(deviceId, keyType, serial, dn, timeText);
}

uint32_t CZrExampleSkfRequests::CertInfoOnDevice(const char* deviceId, int32_t keyType,
                                                 char* serial, char* dn, char* timeText) {
    // A key type of zero is refused before any device is touched; other values are matched against
    // container types in ChooseKeyContainer.
    if (keyType == 0) return ZR_DEV_ERR_BAD_INPUT;
    if (serial == nullptr || dn == nullptr || timeText == nullptr) return ZR_ERR_INVALID_PARAM;

    // The device, application and container wrappers release their handles when they leave scope,
    // in reverse order of declaration, on every return path.
    ConnectedDevice device(m_table);
    OpenedApplication application(m_table);
    OpenedContainer container(m_table);
    ULONG containerType = CONTAINER_TYPE_EMPTY;
    uint32_t rc =
        OpenKeyContainer(deviceId, keyType, &device, &application, &container, &containerType);
    if (rc != ZR_OK) return rc;

    std::vector<uint8_t> der;
    zr::device::SizedCallStep failed = zr::device::SizedCallStep::kAsk;
    // The size is asked first, then the certificate is read into der; failed records which of the
    // two steps went wrong. TRUE asks for the signing certificate.
    rc = zr::device::AskProviderSizeThenCall(
        *this,
        [&](BYTE* out, ULONG* length) {
            return Skf(&SkfFunctionTable::SKF_ExportCertificate, container.Get(), BOOL{TRUE}, out,
                       length);
        },
        &der, &failed);
    if (rc != SAR_OK) {
        // A failure while asking the size is reported as a decode failure; a failure while reading
        // passes the provider's code through.
        return failed == zr::device::SizedCallStep::kAsk ? ZR_DEV_ERR_CERT_DECODE : rc;
    }
    // A successful export of zero bytes means the container holds no signing certificate.
    if (der.empty()) return ZR_DEV_ERR_CERT_NO_KEY;

    const zr::X509Ptr cert = zr::LoadCertFromText(der.data(), der.size());
    if (!cert) return ZR_DEV_ERR_CERT_DECODE;

    // The whole 64-bit value: expiry times from 2038 on do not fit 32 bits.
    int error = zr::kCertTimeBadFormat;
    const int64_t expiry = zr::CertificateTimeToSeconds(X509_get0_notAfter(cert.get()), &error);
    // Any error reading notAfter aborts, so no partial time text is returned.
    if (error != zr::kCertTimeOk) return ZR_DEV_ERR_CERT_DECODE;
    // Seconds as decimal text: a ten-digit value becomes ten characters, which need eleven bytes
    // with the terminator.
    const std::string time = std::to_string(expiry);

    // The ASN.1 serial goes through a BIGNUM so BN_bn2hex can print it as upper-case hex; a null
    // BIGNUM leaves hex null, which counts as a decode failure.
    zr::BnPtr number(ASN1_INTEGER_to_BN(X509_get0_serialNumber(cert.get()), nullptr));
    const zr::OsslTextPtr hex(number ? BN_bn2hex(number.get()) : nullptr);
    if (!hex) return ZR_DEV_ERR_CERT_DECODE;
    const std::string serialText = hex.get();

    // The subject name is rendered by CertDnText; its length is checked below with the others.
    const std::string dnText = zr::CertDnText(X509_get_subject_name(cert.get()));

    // Longer texts would be cut into something that looks right but is not.
    if (serialText.size() > kCertSerialSize || dnText.size() > kCertDnSize ||
        time.size() >= kCertTimeTextSize) {
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    // Only the characters are copied for serial and DN; any terminator must already be in the
    // caller's buffer.
    std::memcpy(serial, serialText.data(), serialText.size());
    std::memcpy(dn, dnText.data(), dnText.size());
    // The time text is copied with its terminating zero.
    std::memcpy(timeText, time.c_str(), time.size() + 1);
    return ZR_OK;
}

// ---- Devices ----

uint32_t CZrExampleSkfRequests::GetDeviceInfo(char* serial) {
    if (serial == nullptr) return ZR_ERR_INVALID_PARAM;
    // The wrapper disconnects the first device when this method returns.
    ConnectedDevice device(m_table);
    uint32_t rc = ConnectFirstDevice(device.Out());
    if (rc != ZR_OK) return rc;
    DEVINFO info;
    // Zeroed first so fields the provider does not set read as empty.
    std::memset(&info, 0, sizeof info);
    rc = Skf(&SkfFunctionTable::SKF_GetDevInfo, device.Get(), &info);
    if (rc != SAR_OK) return rc;
    // The field's size bounds the copy below, so the caller's buffer of kDeviceSerialSize always
    // holds it.
    static_assert(sizeof info.SerialNumber <= kDeviceSerialSize);
    // The copy stops at the first zero inside the field and writes no terminator.
    std::memcpy(serial, info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber));
    return ZR_OK;
}

uint32_t CZrExampleSkfRequests::GetDeviceID(char* deviceList, char** idSlots, char** nameSlots,
                                            int32_t* count) {
    if (deviceList == nullptr || idSlots == nullptr || nameSlots == nullptr || count == nullptr) {
        return ZR_ERR_INVALID_PARAM;
    }
    std::string list;
    // The whole multi-string of device names as the provider returns it.
    uint32_t rc = EnumDeviceNames(&list);
    if (rc != SAR_OK) return rc;
    // The raw list, cut to kDeviceListSize bytes; a list of that size or longer gets no terminator
    // from this copy.
    std::memcpy(deviceList, list.data(),
                list.size() < kDeviceListSize ? list.size() : kDeviceListSize);
    // Only as many devices as there are slots.
    const std::vector<std::string> devices =
        zr::SplitNameList(list, std::string::npos, kDeviceSlotCount);
    *count = static_cast<int32_t>(devices.size());
    // rc ends as the result of the last step reached; any provider failure inside the loop returns
    // at once, after *count has already been set and earlier slots filled.
    rc = ZR_OK;
    for (size_t i = 0; i < devices.size(); ++i) {
        // The id is the name's first kDeviceIdLength characters, written into a zeroed slot.
        std::string id = devices[i].substr(0, kDeviceIdLength);
        std::memset(idSlots[i], 0, kDeviceIdSize);
        std::memcpy(idSlots[i], id.data(), id.size());

        ConnectedDevice device(m_table);
        // Connecting through Skf records this id as the connected device.
        rc = Skf(&SkfFunctionTable::SKF_ConnectDev, id.data(), device.Out());
        if (rc != SAR_OK) return rc;
        OpenedApplication application(m_table);
        rc = OpenKeyApplication(device.Get(), &application);
        if (rc != SAR_OK) return rc;
        std::string containers;
        rc = EnumContainerNames(application.Get(), &containers);
        if (rc != SAR_OK) return rc;
        // Only the first container name is needed.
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
        // The signing certificate is tried first, then the encryption certificate.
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
        // The common name is written with a terminator and at most kDeviceNameSize - 1 characters;
        // a subject without a common name leaves the slot untouched.
        X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, nameSlots[i],
                                  static_cast<int>(kDeviceNameSize));
        // A name cut to its slot ends with a whole character, never with the
        // first octets of one (which would read as another).
        const size_t n = strnlen(nameSlots[i], kDeviceNameSize);
        // A length of exactly kDeviceNameSize - 1 is where the call may have cut. For example, if
        // the last two bytes are the first two of a three-byte character, whole is n - 2 and those
        // two bytes are zeroed.
        if (n == kDeviceNameSize - 1) {
            const size_t whole = zr::Utf8WholeLength(std::string_view(nameSlots[i], n));
            std::memset(nameSlots[i] + whole, 0, n - whole);
        }
    }
    return rc;
}
