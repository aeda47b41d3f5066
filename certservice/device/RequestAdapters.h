// One plain function per request between the service and the one device
// object g_pKeyDevice: each takes fields of the request record, converts
// them where the device operation wants another form, calls one or two
// operations and turns their outputs into record fields. The result is the
// request's status: 0, 256 or 258 for the input checks, otherwise the
// device operation's own code. The adapters keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "certservice/device/RequestContext.h"

namespace zr {

// The version text that GetVersion reports.
inline constexpr char kServiceVersion[] = "1.0.1.8";
// The provider library, loaded by plain name.
inline constexpr char kProviderLibraryName[] = "PrynoxCspV2.dll";

// Loads the provider unless it is loaded, connects the first device and
// sets the device authentication key and the administrator PIN (from the
// service's settings). Reports the last step's result, so a missing key does
// not fail it: each operation meets that itself.
int32_t OpenKeyDevice(const char* deviceAuthKey, const char* adminPin);
int32_t UnloadKeyDevice();

int32_t HandleGetDeviceID(char (&deviceList)[128], char* ids[], char* names[], int32_t& count);
int32_t HandleGetCertReq(const char* dn, int32_t keyType, std::string& p10, char (&certCode)[32]);
int32_t HandleEXGetCertReqByID(const char* devId, const char* dn, int32_t keyType, std::string& p10,
                               char (&certCode)[32]);
int32_t HandleEXChangePinByID(const char* devId, const char* newPin, const char* oldPin,
                              int32_t& pinTryCount);
int32_t HandleGetVersion(char (&version)[32]);
int32_t HandleSignData(const std::string& inData, int32_t keyType, std::string& sign,
                       std::string& cert);
int32_t HandleEXSignDataByID(const std::string& inData, const char* devId, int32_t keyType,
                             std::string& sign, std::string& cert);
int32_t HandleTmpPubKey(std::string& pubKey, int32_t& pubKeyLen);
int32_t HandleEXTmpPubKeyByID(const char* devId, std::string& pubKey, int32_t& pubKeyLen);
int32_t HandleImportCert(const char* scert, const char* dcert, const char* encryptedPrivateKey,
                         const char* encryptedSessionKey, const char* certCode, int32_t keyType);
int32_t HandleEXImportCertByID(const char* devId, const char* scert, const char* dcert,
                               const char* encryptedPrivateKey, const char* encryptedSessionKey,
                               const char* certCode, int32_t keyType);
// `time`: the expiry in seconds since 1970, 64 bits wide.
int32_t HandleGetCertInfo(int32_t keyType, char (&sn)[33], char (&dn)[257], int64_t& time);
int32_t HandleEXGetCertInfoByID(const char* devId, int32_t keyType, char (&sn)[33], char (&dn)[257],
                                int64_t& time);
int32_t HandleGetDeviceInfo(char (&keySn)[33]);
int32_t HandleDeleteOldCert();
int32_t HandleEXDeleteOldCertByID(const char* devId);
int32_t HandleClearCachePin();
int32_t HandleDeleteEmptyContainer();
int32_t HandleLogin(const char* pin, int32_t& pinTryCount);
int32_t HandleEXLoginByID(const char* devId, const char* pin, int32_t& pinTryCount);
int32_t HandleP7EncodeData(const std::string& plaintext, std::string& ciphertext);
int32_t HandleP7DecodeData(const std::string& ciphertext, std::string& plaintext);

// Two lowercase hexadecimal digits per byte, high half first; no terminator.
void BytesToHex(const uint8_t* bytes, char* out, size_t count);
// Reverses the bytes in place.
void ReverseBytes(uint8_t* buffer, size_t length);

}  // namespace zr
