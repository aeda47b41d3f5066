/*
 * Runs each parsed request against the key device and writes the device's answer back into the
 * request's block. DispatchRequest picks an adapter by the record's row id from kAdapters, which
 * the ZR_REQUESTS table builds in row order. Each adapter unpacks its block and calls a shared
 * helper, where a null devId selects the default-device call and a devId selects the "ByID"
 * variant. The helper returns the device's result code as the record's status. Requests that need
 * a device get REQ_NO_DEVICE when none is given.
 */
#include "certservice/server/RequestAdapters.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZrError.h"
#include "base/Base64.h"
#include "certservice/device/ZrDeviceError.h"
#include "certservice/server/RequestTable.h"

namespace zr {

namespace {

// The three constant arguments that the certificate-request operations
// ignore, and the include-key flag.
constexpr int32_t kCertReqUnused1 = 1;
constexpr int32_t kCertReqUnused2 = 128;
constexpr uint32_t kCertReqUnusedHash = 0x80000002u;  // ZR_HASH_SHA1
constexpr int32_t kCertReqIncludeKey = 1;

bool IsKeyType(int32_t keyType) {
    // Only 1 and 2 are accepted; any other value is refused before the device is called.
    return keyType == 1 || keyType == 2;
}

// The text of a buffer up to its first NUL, never beyond its size.
std::string TextOf(const char* buffer, size_t size) {
    // strnlen stops at `size`, so an unterminated buffer of 64 bytes yields at most 64 characters.
    return std::string(buffer, strnlen(buffer, size));
}

// A device text written without a terminator into `size` bytes, copied into
// a block field that has room for its terminator.
template <size_t Width>
void CopyUnterminated(const char* buffer, size_t size, char (&field)[Width]) {
    static_assert(Width > 0);
    // For example, a 64-byte buffer copied into char[33] gives at most 32 characters. Every byte
    // from the text's end through byte 32 is zeroed, so the field always ends with a NUL and keeps
    // no old content.
    const size_t n = strnlen(buffer, size < Width - 1 ? size : Width - 1);
    std::memcpy(field, buffer, n);
    std::memset(field + n, 0, Width - n);
}

void CutAtNul(std::string& s) {
    const size_t nul = s.find('\0');
    // A string without a NUL stays as it is.
    if (nul != std::string::npos) s.resize(nul);
}

int32_t CertReq(KeyDevice& device, const char* devId, const char* dn, int32_t keyType,
                std::string& p10, char (&certCode)[32]) {
    uint8_t random[8] = {};
    // The random bytes are drawn first, so a failing generator reports ZR_ERR_FAILED even for a
    // bad key type.
    if (RAND_bytes(random, sizeof random) != 1) return StatusOf(ZR_ERR_FAILED);
    if (!IsKeyType(keyType)) {
        // certCode is left untouched on this path.
        p10.clear();
        return StatusOf(ZR_DEV_ERR_BAD_INPUT);
    }
    // The 8 bytes become 16 lowercase hex characters at the start of certCode. BytesToHex writes
    // no terminator, so certCode's remaining 16 bytes stay as the block held them.
    BytesToHex(random, certCode, sizeof random);
    // The buffer is zero-filled so that TextOf finds an end when the device writes less than its
    // size.
    std::vector<char> text(kCertReqTextSize, 0);
    const uint32_t rc =
        devId == nullptr
            ? device.GetCertReq(keyType, certCode, dn, kCertReqUnused1, kCertReqUnused2,
                                kCertReqUnusedHash, kCertReqIncludeKey, text.data())
            : device.EXGetCertReqByID(devId, keyType, certCode, dn, kCertReqUnused1,
                                      kCertReqUnused2, kCertReqUnusedHash, kCertReqIncludeKey,
                                      text.data());
    // p10 holds the request text only on success and is empty after any failure.
    p10.clear();
    if (rc == 0) p10 = TextOf(text.data(), text.size());
    return StatusOf(rc);
}

int32_t Sign(KeyDevice& device, const char* devId, const std::string& inData, int32_t keyType,
             std::string& sign, std::string& cert) {
    if (!IsKeyType(keyType)) {
        sign.clear();
        // This path reports ZR_DEV_ERR_BAD_KEY_TYPE, while CertReq reports ZR_DEV_ERR_BAD_INPUT
        // for the same check.
        return StatusOf(ZR_DEV_ERR_BAD_KEY_TYPE);
    }
    std::vector<uint8_t> signature;
    std::vector<uint8_t> certificate;
    const uint32_t rc = device.SignText(devId, inData.c_str(), keyType, &signature, &certificate);
    if (rc != 0) {
        sign.clear();
        return StatusOf(rc);
    }
    // The signature as the key gave it: 64 bytes r || s for SM2, the
    // modulus length for RSA (128 bytes for RSA-1024, not padded).
    sign = Base64Encode(ByteView(signature));
    cert = Base64Encode(ByteView(certificate));
    return 0;
}

int32_t PubKey(KeyDevice& device, const char* devId, std::string& pubKey, int32_t& pubKeyLen) {
    std::vector<char> text(kTmpPubKeyTextSize, 0);
    const uint32_t rc = devId == nullptr ? device.TmpPubKey(text.data())
                                         : device.EXTmpPubKeyByID(devId, text.data());
    // On failure pubKey and pubKeyLen keep the values the block already had.
    if (rc != 0) return StatusOf(rc);
    pubKey = TextOf(text.data(), text.size());
    // The length counts the characters before the first NUL.
    pubKeyLen = static_cast<int32_t>(pubKey.size());
    return 0;
}

int32_t CertInfo(KeyDevice& device, const char* devId, int32_t keyType, char (&sn)[33],
                 char (&dn)[257], int64_t& time) {
    // The buffers start zeroed, so any field the device leaves unwritten comes back empty.
    char serial[kCertSerialSize] = {};
    char subject[kCertDnSize] = {};
    char timeText[kCertTimeTextSize] = {};
    const uint32_t rc = devId == nullptr
                            ? device.GetCertInfo(keyType, serial, subject, timeText)
                            : device.EXGetCertInfoByID(devId, keyType, serial, subject, timeText);
    // sn and dn are copied whatever rc is, so after a failure they hold what the device wrote, or
    // nothing.
    CopyUnterminated(serial, sizeof serial, sn);
    CopyUnterminated(subject, sizeof subject, dn);
    if (rc == 0) {
        // Forcing the last byte to NUL keeps strtoll inside the buffer. Text such as "123" gives
        // 123, and text that is not a number gives 0.
        timeText[sizeof timeText - 1] = '\0';
        time = std::strtoll(timeText, nullptr, 10);
    }
    return StatusOf(rc);
}

int32_t LoginWith(KeyDevice& device, const char* devId, const char* pin, int32_t& pinTryCount) {
    const uint32_t rc = devId == nullptr ? device.Login(pin, &pinTryCount)
                                         : device.EXLoginByID(devId, pin, &pinTryCount);
    if (rc == 0) {
        // After a successful log-in the PIN is kept on the device as the user credential, with its
        // length taken from strlen.
        device.SetCredential(KeyDevice::kUserPin, pin, static_cast<int32_t>(std::strlen(pin)));
        pinTryCount = 0;
        return 0;
    }
    // The status is chosen before the rewrite below, so SAR_PIN_INCORRECT with 0 tries left
    // becomes REQ_PIN_LOCK, and the answer then shows -1.
    const int32_t status = LoginStatusOf(rc, pinTryCount);
    if (pinTryCount == 0) pinTryCount = -1;
    // A failed log-in is a failed request; the answer still carries the
    // tries left.
    return status;
}

int32_t Import(KeyDevice& device, const char* devId, const char* scert, const char* dcert,
               const char* encryptedPrivateKey, const char* encryptedSessionKey,
               const char* certCode, int32_t keyType) {
    uint32_t rc = devId == nullptr ? device.ImportSignCert(scert, certCode)
                                   : device.EXImportSignCertByID(devId, scert, certCode);
    // The signing certificate goes in first; if that fails, the second import is never tried.
    if (rc != 0) return StatusOf(rc);
    rc = devId == nullptr ? device.ImportCert(scert, dcert, encryptedPrivateKey,
                                              encryptedSessionKey, certCode, keyType)
                          : device.EXImportCertByID(devId, scert, dcert, encryptedPrivateKey,
                                                    encryptedSessionKey, certCode, keyType);
    return StatusOf(rc);
}

}  // namespace

int32_t StatusOf(uint32_t deviceResult) {
    // The device's code is passed through unchanged, with 0 meaning success.
    return static_cast<int32_t>(deviceResult);
}

int32_t LoginStatusOf(uint32_t deviceResult, int32_t triesLeft) {
    // A wrong PIN that used the last try locks the PIN as well.
    const bool locked =
        deviceResult == SAR_PIN_LOCKED || (deviceResult == SAR_PIN_INCORRECT && triesLeft == 0);
    return locked ? REQ_PIN_LOCK : StatusOf(deviceResult);
}

int32_t HandleGetDeviceID(KeyDevice& device, GetDeviceIDBlock& b) {
    // The device fills fixed-size rows through pointers into the block's own id and name fields,
    // and reports how many it filled in b.count.
    char* ids[kMaxListedDevices];
    char* names[kMaxListedDevices];
    for (size_t i = 0; i < kMaxListedDevices; ++i) {
        ids[i] = b.ids[i];
        names[i] = b.names[i];
    }
    return StatusOf(device.GetDeviceID(b.deviceList, ids, names, &b.count));
}

int32_t HandleGetCertReq(KeyDevice& device, GetCertReqBlock& b) {
    return CertReq(device, nullptr, b.dn, b.keyType, b.p10, b.certCode);
}

int32_t HandleEXGetCertReqByID(KeyDevice& device, EXGetCertReqByIDBlock& b) {
    return CertReq(device, b.devId, b.dn, b.keyType, b.p10, b.certCode);
}

int32_t HandleEXChangePinByID(KeyDevice& device, EXChangePinByIDBlock& b) {
    return StatusOf(device.EXChangePinByID(b.devId, b.oldPin, b.newPin, &b.pinTryCount));
}

int32_t HandleGetVersion(GetVersionBlock& b) {
    static_assert(sizeof kServiceVersion <= sizeof b.version);
    // sizeof of the array counts the terminator, so the copied version ends with its NUL.
    std::memcpy(b.version, kServiceVersion, sizeof kServiceVersion);
    return 0;
}

int32_t HandleSignData(KeyDevice& device, SignDataBlock& b) {
    return Sign(device, nullptr, b.inData, b.keyType, b.sign, b.cert);
}

int32_t HandleEXSignDataByID(KeyDevice& device, EXSignDataByIDBlock& b) {
    return Sign(device, b.devId, b.inData, b.keyType, b.sign, b.cert);
}

int32_t HandleTmpPubKey(KeyDevice& device, TmpPubKeyBlock& b) {
    return PubKey(device, nullptr, b.pubKey, b.pubKeyLen);
}

int32_t HandleEXTmpPubKeyByID(KeyDevice& device, EXTmpPubKeyByIDBlock& b) {
    return PubKey(device, b.devId, b.pubKey, b.pubKeyLen);
}

int32_t HandleImportCert(KeyDevice& device, ImportCertBlock& b) {
    return Import(device, nullptr, b.scert, b.dcert, b.encryptedPrivateKey, b.encryptedSessionKey,
                  b.certCode, b.keyType);
}

int32_t HandleEXImportCertByID(KeyDevice& device, EXImportCertByIDBlock& b) {
    return Import(device, b.devId, b.scert, b.dcert, b.encryptedPrivateKey, b.encryptedSessionKey,
                  b.certCode, b.keyType);
}

int32_t HandleGetCertInfo(KeyDevice& device, GetCertInfoBlock& b) {
    return CertInfo(device, nullptr, b.keyType, b.sn, b.dn, b.time);
}

int32_t HandleEXGetCertInfoByID(KeyDevice& device, EXGetCertInfoByIDBlock& b) {
    return CertInfo(device, b.devId, b.keyType, b.sn, b.dn, b.time);
}

int32_t HandleGetDeviceInfo(KeyDevice& device, GetDeviceInfoBlock& b) {
    char serial[kDeviceSerialSize] = {};
    const uint32_t rc = device.GetDeviceInfo(serial);
    CopyUnterminated(serial, sizeof serial, b.keySn);
    return StatusOf(rc);
}

int32_t HandleDeleteOldCert(KeyDevice& device, DeleteOldCertBlock&) {
    return StatusOf(device.DeleteOldCert());
}

int32_t HandleEXDeleteOldCertByID(KeyDevice& device, EXDeleteOldCertByIDBlock& b) {
    return StatusOf(device.EXDeleteOldCertByID(b.devId));
}

int32_t HandleClearCachePin(KeyDevice& device, ClearCachePinBlock&) {
    return StatusOf(device.ClearCachePin());
}

int32_t HandleDeleteEmptyContainer(KeyDevice& device, DeleteEmptyContainerBlock&) {
    return StatusOf(device.DeleteEmptyContainer());
}

int32_t HandleLogin(KeyDevice& device, LoginBlock& b) {
    return LoginWith(device, nullptr, b.pin, b.pinTryCount);
}

int32_t HandleEXLoginByID(KeyDevice& device, EXLoginByIDBlock& b) {
    return LoginWith(device, b.devId, b.pin, b.pinTryCount);
}

int32_t HandleP7EncodeData(KeyDevice& device, P7EncodeDataBlock& b) {
    // An empty text is refused without calling the device; the same holds for the ciphertext in
    // HandleP7DecodeData.
    if (b.plaintext.empty()) return StatusOf(ZR_DEV_ERR_BAD_INPUT);
    const uint32_t rc = device.P7EncodeData(b.plaintext.c_str(), &b.ciphertext);
    CutAtNul(b.ciphertext);
    return StatusOf(rc);
}

int32_t HandleP7DecodeData(KeyDevice& device, P7DecodeDataBlock& b) {
    if (b.ciphertext.empty()) return StatusOf(ZR_DEV_ERR_BAD_INPUT);
    const uint32_t rc = device.P7DecodeData(b.ciphertext.c_str(), &b.plaintext);
    CutAtNul(b.plaintext);
    return StatusOf(rc);
}

namespace {

// Each request's adapter called with the record: its block, and the device
// where the request needs one. In the order of the rows, as RequestId is.
using Adapter = int32_t (*)(RequestContext&, KeyDevice*);
// With no device, the block is not touched and the status is REQ_NO_DEVICE.
#define ZR_CALL_Device(Name)                                                                    \
    [](RequestContext& r, KeyDevice* device) {                                                  \
        return device != nullptr ? Handle##Name(*device, *r.As<Name##Block>()) : REQ_NO_DEVICE; \
    }
#define ZR_CALL_NoDevice(Name) \
    [](RequestContext& r, KeyDevice*) { return Handle##Name(*r.As<Name##Block>()); }
// Only each row's name and its device flag are used here. The entries follow the rows' order, so
// index i is the adapter for the row whose id is i.
#define ZR_ADAPTER(Name, answer, device, block, fields) Adapter{ZR_CALL_##device(Name)},
constexpr Adapter kAdapters[] = {ZR_REQUESTS(ZR_ADAPTER)};
#undef ZR_ADAPTER
#undef ZR_CALL_NoDevice
#undef ZR_CALL_Device

}  // namespace

void DispatchRequest(RequestContext& r, KeyDevice* device) {
    // A record without a row keeps the status it already had.
    if (r.row() != nullptr) r.status = kAdapters[static_cast<size_t>(r.row()->id)](r, device);
}

void BytesToHex(const uint8_t* bytes, char* out, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    // Each byte becomes two characters, high half first, so 0xA7 gives "a7". `out` needs 2 * count
    // bytes and gets no terminator.
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
}

}  // namespace zr
