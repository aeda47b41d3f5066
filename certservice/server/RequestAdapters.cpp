#include "certservice/server/RequestAdapters.h"

#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ZrError.h"
#include "certservice/device/DeviceText.h"
#include "certservice/device/KeyDevice.h"
#include "certservice/device/ZrDeviceError.h"

namespace zr {

namespace {

// The three constant arguments that the certificate-request operations
// ignore, and the include-key flag.
constexpr int32_t kCertReqUnused1 = 1;
constexpr int32_t kCertReqUnused2 = 128;
constexpr uint32_t kCertReqUnusedHash = 0x80000002u;  // ZR_HASH_SHA1
constexpr int32_t kCertReqIncludeKey = 1;

// First room for the signing certificate; a longer one gets the room it
// needs.
constexpr size_t kSignCertRoom = 4096;

int32_t Code(uint32_t result) {
    return static_cast<int32_t>(result);
}

std::string Base64Text(const uint8_t* data, size_t length);

bool IsKeyType(int32_t keyType) {
    return keyType == 1 || keyType == 2;
}

// The text of a buffer up to its first NUL, never beyond its size.
std::string TextOf(const char* buffer, size_t size) {
    return std::string(buffer, strnlen(buffer, size));
}

// A device text written without a terminator into `size` bytes, copied into
// a record field that has room for its terminator.
template <size_t Width>
void CopyUnterminated(const char* buffer, size_t size, char (&field)[Width]) {
    static_assert(Width > 0);
    const size_t n = strnlen(buffer, size < Width - 1 ? size : Width - 1);
    std::memcpy(field, buffer, n);
    std::memset(field + n, 0, Width - n);
}

int32_t CertReq(const char* devId, const char* dn, int32_t keyType, std::string& p10,
                char (&certCode)[32]) {
    uint8_t random[8] = {};
    if (RAND_bytes(random, sizeof random) != 1) return Code(ZR_ERR_FAILED);
    if (!IsKeyType(keyType)) {
        p10.clear();
        return Code(ZR_DEV_ERR_BAD_INPUT);
    }
    BytesToHex(random, certCode, sizeof random);
    std::vector<char> text(kCertReqTextSize, 0);
    const uint32_t rc =
        devId == nullptr
            ? g_pKeyDevice->GetCertReq(keyType, certCode, dn, kCertReqUnused1, kCertReqUnused2,
                                       kCertReqUnusedHash, kCertReqIncludeKey, text.data())
            : g_pKeyDevice->EXGetCertReqByID(devId, keyType, certCode, dn, kCertReqUnused1,
                                             kCertReqUnused2, kCertReqUnusedHash,
                                             kCertReqIncludeKey, text.data());
    p10.clear();
    if (rc == 0) p10 = TextOf(text.data(), text.size());
    return Code(rc);
}

int32_t Sign(const char* devId, const std::string& inData, int32_t keyType, std::string& sign,
             std::string& cert) {
    if (!IsKeyType(keyType)) {
        sign.clear();
        return Code(ZR_DEV_ERR_BAD_KEY_TYPE);
    }
    uint8_t signature[kSignatureSize] = {};
    uint32_t signatureLength = sizeof signature;
    std::vector<uint8_t> certificate(kSignCertRoom, 0);
    uint32_t rc = ZR_ERR_BUFFER_TOO_SMALL;
    // A certificate longer than the room is reported before anything is
    // signed; the second call has room for it.
    for (int attempt = 0; attempt < 2 && rc == ZR_ERR_BUFFER_TOO_SMALL; ++attempt) {
        uint32_t certLength = static_cast<uint32_t>(certificate.size());
        rc = devId == nullptr
                 ? g_pKeyDevice->SignData(inData.c_str(), keyType, signature, &signatureLength,
                                          certificate.data(), &certLength)
                 : g_pKeyDevice->EXSignDataByID(devId, inData.c_str(), keyType, signature,
                                                &signatureLength, certificate.data(), &certLength);
        if (rc == ZR_ERR_BUFFER_TOO_SMALL && certLength > certificate.size()) {
            certificate.assign(certLength, 0);
            continue;
        }
        if (rc == 0) certificate.resize(certLength);
        break;
    }
    if (rc != 0) {
        sign.clear();
        return Code(rc);
    }
    // The signature as the key gave it: 64 bytes r || s for SM2, the
    // modulus length for RSA (128 bytes for RSA-1024, not padded).
    sign = Base64Text(signature, signatureLength);
    cert = Base64Text(certificate.data(), certificate.size());
    return 0;
}

int32_t PubKey(const char* devId, std::string& pubKey, int32_t& pubKeyLen) {
    std::vector<char> text(kTmpPubKeyTextSize, 0);
    const uint32_t rc = devId == nullptr ? g_pKeyDevice->TmpPubKey(text.data())
                                         : g_pKeyDevice->EXTmpPubKeyByID(devId, text.data());
    if (rc != 0) return Code(rc);
    pubKey = TextOf(text.data(), text.size());
    pubKeyLen = static_cast<int32_t>(pubKey.size());
    return 0;
}

int32_t CertInfo(const char* devId, int32_t keyType, char (&sn)[33], char (&dn)[257],
                 int64_t& time) {
    char serial[kCertSerialSize] = {};
    char subject[kCertDnSize] = {};
    char timeText[kCertTimeTextSize] = {};
    const uint32_t rc =
        devId == nullptr
            ? g_pKeyDevice->GetCertInfo(keyType, serial, subject, timeText)
            : g_pKeyDevice->EXGetCertInfoByID(devId, keyType, serial, subject, timeText);
    CopyUnterminated(serial, sizeof serial, sn);
    CopyUnterminated(subject, sizeof subject, dn);
    if (rc == 0) {
        timeText[sizeof timeText - 1] = '\0';
        time = std::strtoll(timeText, nullptr, 10);
    }
    return Code(rc);
}

int32_t LoginWith(const char* devId, const char* pin, int32_t& pinTryCount) {
    const uint32_t rc = devId == nullptr ? g_pKeyDevice->Login(pin, &pinTryCount)
                                         : g_pKeyDevice->EXLoginByID(devId, pin, &pinTryCount);
    if (rc == 0) {
        g_pKeyDevice->SetCredential(CZrExampleSkfRequests::kUserPin, pin,
                                    static_cast<int32_t>(std::strlen(pin)));
        pinTryCount = 0;
        return 0;
    }
    // A wrong PIN that used the last try locks the PIN as well.
    const bool locked = rc == SAR_PIN_LOCKED || (rc == SAR_PIN_INCORRECT && pinTryCount == 0);
    if (pinTryCount == 0) pinTryCount = -1;
    // A failed log-in is a failed request; the answer still carries the
    // tries left.
    return locked ? REQ_PIN_LOCK : Code(rc);
}

int32_t Import(const char* devId, const char* scert, const char* dcert,
               const char* encryptedPrivateKey, const char* encryptedSessionKey,
               const char* certCode, int32_t keyType) {
    uint32_t rc = devId == nullptr ? g_pKeyDevice->ImportSignCert(scert, certCode)
                                   : g_pKeyDevice->EXImportSignCertByID(devId, scert, certCode);
    if (rc != 0) return Code(rc);
    rc = devId == nullptr ? g_pKeyDevice->ImportCert(scert, dcert, encryptedPrivateKey,
                                                     encryptedSessionKey, certCode, keyType)
                          : g_pKeyDevice->EXImportCertByID(devId, scert, dcert, encryptedPrivateKey,
                                                           encryptedSessionKey, certCode, keyType);
    return Code(rc);
}

std::string Base64Text(const uint8_t* data, size_t length) {
    std::string text(4 * ((length + 2) / 3) + 1, '\0');
    const int n = ::Base64Encode(data, length, text.data(), text.size());
    text.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return text;
}

void CutAtNul(std::string& s) {
    const size_t nul = s.find('\0');
    if (nul != std::string::npos) s.resize(nul);
}

}  // namespace

int32_t OpenKeyDevice(const char* deviceAuthKey, const char* adminPin) {
    // Every step runs whatever the earlier ones gave; only the last counts.
    g_pKeyDevice->SetProvider(kProviderLibraryName);
    g_pKeyDevice->ConnectDevice();
    g_pKeyDevice->SetCredential(CZrExampleSkfRequests::kDeviceAuthKey, deviceAuthKey,
                                static_cast<int32_t>(std::strlen(deviceAuthKey)));
    return Code(g_pKeyDevice->SetCredential(CZrExampleSkfRequests::kAdminPin, adminPin,
                                            static_cast<int32_t>(std::strlen(adminPin))));
}

int32_t HandleGetDeviceID(GetDeviceIDBlock& b) {
    char* ids[kMaxListedDevices];
    char* names[kMaxListedDevices];
    for (size_t i = 0; i < kMaxListedDevices; ++i) {
        ids[i] = b.ids[i];
        names[i] = b.names[i];
    }
    return Code(g_pKeyDevice->GetDeviceID(b.deviceList, ids, names, &b.count));
}

int32_t HandleGetCertReq(GetCertReqBlock& b) {
    return CertReq(nullptr, b.dn, b.keyType, b.p10, b.certCode);
}

int32_t HandleEXGetCertReqByID(EXGetCertReqByIDBlock& b) {
    return CertReq(b.devId, b.dn, b.keyType, b.p10, b.certCode);
}

int32_t HandleEXChangePinByID(EXChangePinByIDBlock& b) {
    return Code(g_pKeyDevice->EXChangePinByID(b.devId, b.oldPin, b.newPin, &b.pinTryCount));
}

int32_t HandleGetVersion(GetVersionBlock& b) {
    static_assert(sizeof kServiceVersion <= sizeof b.version);
    std::memcpy(b.version, kServiceVersion, sizeof kServiceVersion);
    return 0;
}

int32_t HandleSignData(SignDataBlock& b) {
    return Sign(nullptr, b.inData, b.keyType, b.sign, b.cert);
}

int32_t HandleEXSignDataByID(EXSignDataByIDBlock& b) {
    return Sign(b.devId, b.inData, b.keyType, b.sign, b.cert);
}

int32_t HandleTmpPubKey(TmpPubKeyBlock& b) {
    return PubKey(nullptr, b.pubKey, b.pubKeyLen);
}

int32_t HandleEXTmpPubKeyByID(EXTmpPubKeyByIDBlock& b) {
    return PubKey(b.devId, b.pubKey, b.pubKeyLen);
}

int32_t HandleImportCert(ImportCertBlock& b) {
    return Import(nullptr, b.scert, b.dcert, b.encryptedPrivateKey, b.encryptedSessionKey,
                  b.certCode, b.keyType);
}

int32_t HandleEXImportCertByID(EXImportCertByIDBlock& b) {
    return Import(b.devId, b.scert, b.dcert, b.encryptedPrivateKey, b.encryptedSessionKey,
                  b.certCode, b.keyType);
}

int32_t HandleGetCertInfo(GetCertInfoBlock& b) {
    return CertInfo(nullptr, b.keyType, b.sn, b.dn, b.time);
}

int32_t HandleEXGetCertInfoByID(EXGetCertInfoByIDBlock& b) {
    return CertInfo(b.devId, b.keyType, b.sn, b.dn, b.time);
}

int32_t HandleGetDeviceInfo(GetDeviceInfoBlock& b) {
    char serial[kDeviceSerialSize] = {};
    const uint32_t rc = g_pKeyDevice->GetDeviceInfo(serial);
    CopyUnterminated(serial, sizeof serial, b.keySn);
    return Code(rc);
}

int32_t HandleDeleteOldCert(DeleteOldCertBlock&) {
    return Code(g_pKeyDevice->DeleteOldCert());
}

int32_t HandleEXDeleteOldCertByID(EXDeleteOldCertByIDBlock& b) {
    return Code(g_pKeyDevice->EXDeleteOldCertByID(b.devId));
}

int32_t HandleClearCachePin(ClearCachePinBlock&) {
    return Code(g_pKeyDevice->ClearCachePin());
}

int32_t HandleDeleteEmptyContainer(DeleteEmptyContainerBlock&) {
    return Code(g_pKeyDevice->DeleteEmptyContainer());
}

int32_t HandleLogin(LoginBlock& b) {
    return LoginWith(nullptr, b.pin, b.pinTryCount);
}

int32_t HandleEXLoginByID(EXLoginByIDBlock& b) {
    return LoginWith(b.devId, b.pin, b.pinTryCount);
}

int32_t HandleP7EncodeData(P7EncodeDataBlock& b) {
    if (b.plaintext.empty()) return Code(ZR_DEV_ERR_BAD_INPUT);
    const uint32_t rc = g_pKeyDevice->P7EncodeData(b.plaintext.c_str(), &b.ciphertext);
    CutAtNul(b.ciphertext);
    return Code(rc);
}

int32_t HandleP7DecodeData(P7DecodeDataBlock& b) {
    if (b.ciphertext.empty()) return Code(ZR_DEV_ERR_BAD_INPUT);
    const uint32_t rc = g_pKeyDevice->P7DecodeData(b.ciphertext.c_str(), &b.plaintext);
    CutAtNul(b.plaintext);
    return Code(rc);
}

void BytesToHex(const uint8_t* bytes, char* out, size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
    }
}

}  // namespace zr
