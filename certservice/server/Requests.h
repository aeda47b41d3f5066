// The service's requests, one row each. A row names the request and its
// parameter block, says how its answer body is formed and whether it needs
// the device, and lists the block fields the request uses: the required
// members with their limits (In) and the outputs with their answer members
// (Out). The blocks and request ids (RequestContext.h; a record holds the
// block of its one request), the table that validation, the worker's record
// codec and the answer builder read (RequestTable.h), and the adapters'
// declarations and their dispatch (RequestAdapters.h) are all generated
// from these rows, so a new request is one row here and its adapter,
// Handle<Name>(KeyDevice&, <Name>Block&) (a NoDevice row's without the
// device), in RequestAdapters.cpp. The member names and answer forms are the
// service's wire format; the key device below knows none of them.
//
// X(Name, AnswerForm, Device | NoDevice, (block members), (fields))
// Fields name a member of the block:
//   ZR_IN(json, field)               a required member
//   ZR_IN_LONG(json, field, width)   a required member held in a string, as
//                                    long as a whole request (width - 1 bytes)
//   ZR_OUT(json, field)              an output and its answer member
//   ZR_KEPT(field)                   an output the answer does not show by name
// Texts are NUL-terminated character arrays that hold at most their width
// less one byte.
#pragma once

// clang-format off
#define ZR_REQUESTS(X)                                                                         \
    X(GetDeviceID, DeviceList, Device,                                                         \
      (char deviceList[128]; /* the raw device-name list, kept inside the record */            \
       char ids[kMaxListedDevices][kDeviceIdSlotWidth];                                        \
       char names[kMaxListedDevices][kDeviceNameSlotWidth];                                    \
       int32_t count;),                                                                        \
      (ZR_KEPT(deviceList), ZR_KEPT(ids), ZR_KEPT(names), ZR_KEPT(count)))                     \
                                                                                               \
    X(GetCertReq, Members, Device,                                                             \
      (char dn[512]; int32_t keyType; std::string p10; char certCode[32];),                    \
      (ZR_IN("dn", dn), ZR_IN("keyType", keyType), ZR_OUT("p10", p10),                         \
       ZR_OUT("CertCode", certCode)))                                                          \
                                                                                               \
    X(EXGetCertReqByID, Members, Device,                                                       \
      (char dn[512]; char devId[kDevIdWidth]; int32_t keyType; std::string p10;                \
       char certCode[32];),                                                                    \
      (ZR_IN("dn", dn), ZR_IN("DevID", devId), ZR_IN("keyType", keyType), ZR_OUT("p10", p10),  \
       ZR_OUT("CertCode", certCode)))                                                          \
                                                                                               \
    X(EXChangePinByID, MembersAndStatus, Device,                                               \
      (char oldPin[64]; char newPin[64]; char devId[kDevIdWidth]; int32_t pinTryCount;),       \
      (ZR_IN("OldPin", oldPin), ZR_IN("NewPin", newPin), ZR_IN("DevID", devId),                \
       ZR_OUT("nPinTryCount", pinTryCount)))                                                   \
                                                                                               \
    X(GetVersion, Members, NoDevice,                                                           \
      (char version[32];),                                                                     \
      (ZR_OUT("version", version)))                                                            \
                                                                                               \
    X(SignData, Members, Device,                                                               \
      (std::string inData; int32_t keyType; std::string sign; std::string cert;),              \
      (ZR_IN_LONG("InData", inData, kInDataWidth), ZR_IN("keyType", keyType),                  \
       ZR_OUT("sign", sign), ZR_OUT("cert", cert)))                                            \
                                                                                               \
    X(EXSignDataByID, Members, Device,                                                         \
      (std::string inData; char devId[kDevIdWidth]; int32_t keyType; std::string sign;         \
       std::string cert;),                                                                     \
      (ZR_IN_LONG("InData", inData, kInDataWidth), ZR_IN("DevID", devId),                      \
       ZR_IN("keyType", keyType), ZR_OUT("sign", sign), ZR_OUT("cert", cert)))                 \
                                                                                               \
    X(TmpPubKey, Members, Device,                                                              \
      (std::string pubKey; int32_t pubKeyLen;),                                                \
      (ZR_OUT("pubKey", pubKey), ZR_OUT("pubKeyLen", pubKeyLen)))                              \
                                                                                               \
    X(EXTmpPubKeyByID, Members, Device,                                                        \
      (char devId[kDevIdWidth]; std::string pubKey; int32_t pubKeyLen;),                       \
      (ZR_IN("DevID", devId), ZR_OUT("pubKey", pubKey), ZR_OUT("pubKeyLen", pubKeyLen)))       \
                                                                                               \
    X(ImportCert, Members, Device,                                                             \
      (char scert[4096]; char dcert[4096]; char encryptedPrivateKey[4096];                     \
       char encryptedSessionKey[4096]; char certCode[64]; int32_t keyType;),                   \
      (ZR_IN("Scert", scert), ZR_IN("Dcert", dcert),                                           \
       ZR_IN("EncryptedPrivateKey", encryptedPrivateKey),                                      \
       ZR_IN("EncryptedSessionKey", encryptedSessionKey), ZR_IN("CertCode", certCode),         \
       ZR_IN("keyType", keyType)))                                                             \
                                                                                               \
    X(EXImportCertByID, Members, Device,                                                       \
      (char scert[4096]; char dcert[4096]; char encryptedPrivateKey[4096];                     \
       char encryptedSessionKey[4096]; char certCode[64]; int32_t keyType;                     \
       char devId[kDevIdWidth];),                                                              \
      (ZR_IN("Scert", scert), ZR_IN("Dcert", dcert),                                           \
       ZR_IN("EncryptedPrivateKey", encryptedPrivateKey),                                      \
       ZR_IN("EncryptedSessionKey", encryptedSessionKey), ZR_IN("CertCode", certCode),         \
       ZR_IN("keyType", keyType), ZR_IN("DevID", devId)))                                      \
                                                                                               \
    X(GetCertInfo, Members, Device,                                                            \
      (int32_t keyType;                                                                        \
       char sn[33];  /* 32 characters and a NUL */                                             \
       char dn[257]; /* 256 characters and a NUL */                                            \
       int64_t time; /* seconds since 1970: 2038 and later need 64 bits */),                   \
      (ZR_IN("keyType", keyType), ZR_OUT("sn", sn), ZR_OUT("dn", dn), ZR_OUT("time", time)))   \
                                                                                               \
    X(EXGetCertInfoByID, Members, Device,                                                      \
      (int32_t keyType; char devId[kDevIdWidth];                                               \
       char sn[33];  /* 32 characters and a NUL */                                             \
       char dn[257]; /* 256 characters and a NUL */                                            \
       int64_t time; /* seconds since 1970: 2038 and later need 64 bits */),                   \
      (ZR_IN("keyType", keyType), ZR_IN("DevID", devId), ZR_OUT("sn", sn), ZR_OUT("dn", dn),   \
       ZR_OUT("time", time)))                                                                  \
                                                                                               \
    X(GetDeviceInfo, Members, Device,                                                          \
      (char keySn[33]; /* 32 characters and a NUL */),                                         \
      (ZR_OUT("keySn", keySn)))                                                                \
                                                                                               \
    X(DeleteOldCert, Empty, Device, (), ())                                                    \
                                                                                               \
    X(EXDeleteOldCertByID, Empty, Device,                                                      \
      (char devId[kDevIdWidth];),                                                              \
      (ZR_IN("DevID", devId)))                                                                 \
                                                                                               \
    X(ClearCachePin, Members, Device, (), ())                                                  \
                                                                                               \
    X(DeleteEmptyContainer, Members, Device, (), ())                                           \
                                                                                               \
    X(Login, PinTries, Device,                                                                 \
      (char pin[32]; int32_t pinTryCount;),                                                    \
      (ZR_IN("pin", pin), ZR_OUT("nPinTryCount", pinTryCount)))                                \
                                                                                               \
    X(EXLoginByID, PinTries, Device,                                                           \
      (char devId[kDevIdWidth]; char pin[32]; int32_t pinTryCount;),                           \
      (ZR_IN("pin", pin), ZR_IN("DevID", devId), ZR_OUT("nPinTryCount", pinTryCount)))         \
                                                                                               \
    X(P7EncodeData, Members, Device,                                                           \
      (std::string plaintext; std::string ciphertext;),                                        \
      (ZR_IN_LONG("plaintext", plaintext, kPlaintextWidth), ZR_OUT("ciphertext", ciphertext))) \
                                                                                               \
    X(P7DecodeData, Members, Device,                                                           \
      (std::string ciphertext; std::string plaintext;),                                        \
      (ZR_IN_LONG("ciphertext", ciphertext, kCiphertextWidth),                                 \
       ZR_OUT("plaintext", plaintext)))
// clang-format on

// The parenthesised list without its parentheses.
#define ZR_UNPAREN(...) __VA_ARGS__
