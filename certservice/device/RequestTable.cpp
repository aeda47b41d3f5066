#include "certservice/device/RequestTable.h"

#include <cstring>

#include "certservice/device/RequestAdapters.h"

namespace zr {

namespace {

// A record field by its path from the record, with its JSON member.
#define ZR_FIELD(flow, member, limit, path)                        \
    DescribeField<decltype(std::declval<RequestContext&>().path)>( \
        member, flow, limit, [](RequestContext& r) -> void* { return &r.path; })
// A required member.
#define ZR_IN(member, path) ZR_FIELD(FieldFlow::In, member, 0, path)
// A required member held in a string, as long as a whole request.
#define ZR_IN_LONG(member, path, width) ZR_FIELD(FieldFlow::In, member, width, path)
// An output and its answer member.
#define ZR_OUT(member, path) ZR_FIELD(FieldFlow::Out, member, 0, path)
// An output the answer does not show by its own name.
#define ZR_KEPT(path) ZR_FIELD(FieldFlow::Out, nullptr, 0, path)

constexpr RequestRow kRows[] = {
    {"GetDeviceID",
     AnswerForm::DeviceList,
     [](RequestContext& r) {
         auto& b = r.getDeviceID;
         char* ids[kMaxListedDevices];
         char* names[kMaxListedDevices];
         for (size_t i = 0; i < kMaxListedDevices; ++i) {
             ids[i] = b.ids[i];
             names[i] = b.names[i];
         }
         return HandleGetDeviceID(b.deviceList, ids, names, b.count);
     },
     {ZR_KEPT(getDeviceID.deviceList), ZR_KEPT(getDeviceID.ids), ZR_KEPT(getDeviceID.names),
      ZR_KEPT(getDeviceID.count)}},

    {"GetCertReq",
     AnswerForm::Members,
     [](RequestContext& r) {
         auto& b = r.getCertReq;
         return HandleGetCertReq(b.dn, b.keyType, b.p10, b.certCode);
     },
     {ZR_IN("dn", getCertReq.dn), ZR_IN("keyType", getCertReq.keyType),
      ZR_OUT("p10", getCertReq.p10), ZR_OUT("CertCode", getCertReq.certCode)}},

    {"EXGetCertReqByID",
     AnswerForm::Members,
     [](RequestContext& r) {
         auto& b = r.exGetCertReqByID;
         return HandleEXGetCertReqByID(b.devId, b.dn, b.keyType, b.p10, b.certCode);
     },
     {ZR_IN("dn", exGetCertReqByID.dn), ZR_IN("DevID", exGetCertReqByID.devId),
      ZR_IN("keyType", exGetCertReqByID.keyType), ZR_OUT("p10", exGetCertReqByID.p10),
      ZR_OUT("CertCode", exGetCertReqByID.certCode)}},

    {"EXChangePinByID",
     AnswerForm::MembersAndStatus,
     [](RequestContext& r) {
         auto& b = r.exChangePinByID;
         return HandleEXChangePinByID(b.devId, b.newPin, b.oldPin, b.pinTryCount);
     },
     {ZR_IN("OldPin", exChangePinByID.oldPin), ZR_IN("NewPin", exChangePinByID.newPin),
      ZR_IN("DevID", exChangePinByID.devId), ZR_OUT("nPinTryCount", exChangePinByID.pinTryCount)}},

    {"GetVersion",
     AnswerForm::Members,
     [](RequestContext& r) { return HandleGetVersion(r.getVersion.version); },
     {ZR_OUT("version", getVersion.version)},
     /*needsDevice=*/false},

    {"SignData",
     AnswerForm::Members,
     [](RequestContext& r) {
         auto& b = r.signData;
         return HandleSignData(b.inData, b.keyType, b.sign, b.cert);
     },
     {ZR_IN_LONG("InData", signData.inData, kInDataWidth), ZR_IN("keyType", signData.keyType),
      ZR_OUT("sign", signData.sign), ZR_OUT("cert", signData.cert)}},

    {"EXSignDataByID",
     AnswerForm::Members,
     [](RequestContext& r) {
         auto& b = r.exSignDataByID;
         return HandleEXSignDataByID(b.inData, b.devId, b.keyType, b.sign, b.cert);
     },
     {ZR_IN_LONG("InData", exSignDataByID.inData, kInDataWidth),
      ZR_IN("DevID", exSignDataByID.devId), ZR_IN("keyType", exSignDataByID.keyType),
      ZR_OUT("sign", exSignDataByID.sign), ZR_OUT("cert", exSignDataByID.cert)}},

    {"TmpPubKey",
     AnswerForm::Members,
     [](RequestContext& r) { return HandleTmpPubKey(r.tmpPubKey.pubKey, r.tmpPubKey.pubKeyLen); },
     {ZR_OUT("pubKey", tmpPubKey.pubKey), ZR_OUT("pubKeyLen", tmpPubKey.pubKeyLen)}},

    {"EXTmpPubKeyByID",
     AnswerForm::Members,
     [](RequestContext& r) {
         auto& b = r.exTmpPubKeyByID;
         return HandleEXTmpPubKeyByID(b.devId, b.pubKey, b.pubKeyLen);
     },
     {ZR_IN("DevID", exTmpPubKeyByID.devId), ZR_OUT("pubKey", exTmpPubKeyByID.pubKey),
      ZR_OUT("pubKeyLen", exTmpPubKeyByID.pubKeyLen)}},

    {"ImportCert",
     AnswerForm::Members,
     [](RequestContext& r) {
         auto& b = r.importCert;
         return HandleImportCert(b.scert, b.dcert, b.encryptedPrivateKey, b.encryptedSessionKey,
                                 b.certCode, b.keyType);
     },
     {ZR_IN("Scert", importCert.scert), ZR_IN("Dcert", importCert.dcert),
      ZR_IN("EncryptedPrivateKey", importCert.encryptedPrivateKey),
      ZR_IN("EncryptedSessionKey", importCert.encryptedSessionKey),
      ZR_IN("CertCode", importCert.certCode), ZR_IN("keyType", importCert.keyType)}},

    {"EXImportCertByID",
     AnswerForm::Members,
     [](RequestContext& r) {
         auto& b = r.exImportCertByID;
         return HandleEXImportCertByID(b.devId, b.scert, b.dcert, b.encryptedPrivateKey,
                                       b.encryptedSessionKey, b.certCode, b.keyType);
     },
     {ZR_IN("Scert", exImportCertByID.scert), ZR_IN("Dcert", exImportCertByID.dcert),
      ZR_IN("EncryptedPrivateKey", exImportCertByID.encryptedPrivateKey),
      ZR_IN("EncryptedSessionKey", exImportCertByID.encryptedSessionKey),
      ZR_IN("CertCode", exImportCertByID.certCode), ZR_IN("keyType", exImportCertByID.keyType),
      ZR_IN("DevID", exImportCertByID.devId)}},

    {"GetCertInfo",
     AnswerForm::Members,
     [](RequestContext& r) {
         auto& b = r.getCertInfo;
         return HandleGetCertInfo(b.keyType, b.sn, b.dn, b.time);
     },
     {ZR_IN("keyType", getCertInfo.keyType), ZR_OUT("sn", getCertInfo.sn),
      ZR_OUT("dn", getCertInfo.dn), ZR_OUT("time", getCertInfo.time)}},

    {"EXGetCertInfoByID",
     AnswerForm::Members,
     [](RequestContext& r) {
         auto& b = r.exGetCertInfoByID;
         return HandleEXGetCertInfoByID(b.devId, b.keyType, b.sn, b.dn, b.time);
     },
     {ZR_IN("keyType", exGetCertInfoByID.keyType), ZR_IN("DevID", exGetCertInfoByID.devId),
      ZR_OUT("sn", exGetCertInfoByID.sn), ZR_OUT("dn", exGetCertInfoByID.dn),
      ZR_OUT("time", exGetCertInfoByID.time)}},

    {"GetDeviceInfo",
     AnswerForm::Members,
     [](RequestContext& r) { return HandleGetDeviceInfo(r.getDeviceInfo.keySn); },
     {ZR_OUT("keySn", getDeviceInfo.keySn)}},

    {"DeleteOldCert", AnswerForm::Empty, [](RequestContext&) { return HandleDeleteOldCert(); }, {}},

    {"EXDeleteOldCertByID",
     AnswerForm::Empty,
     [](RequestContext& r) { return HandleEXDeleteOldCertByID(r.exDeleteOldCertByID.devId); },
     {ZR_IN("DevID", exDeleteOldCertByID.devId)}},

    {"ClearCachePin",
     AnswerForm::Members,
     [](RequestContext&) { return HandleClearCachePin(); },
     {}},

    {"DeleteEmptyContainer",
     AnswerForm::Members,
     [](RequestContext&) { return HandleDeleteEmptyContainer(); },
     {}},

    {"Login",
     AnswerForm::PinTries,
     [](RequestContext& r) { return HandleLogin(r.login.pin, r.login.pinTryCount); },
     {ZR_IN("pin", login.pin), ZR_OUT("nPinTryCount", login.pinTryCount)}},

    {"EXLoginByID",
     AnswerForm::PinTries,
     [](RequestContext& r) {
         auto& b = r.exLoginByID;
         return HandleEXLoginByID(b.devId, b.pin, b.pinTryCount);
     },
     {ZR_IN("pin", exLoginByID.pin), ZR_IN("DevID", exLoginByID.devId),
      ZR_OUT("nPinTryCount", exLoginByID.pinTryCount)}},

    {"P7EncodeData",
     AnswerForm::Members,
     [](RequestContext& r) {
         return HandleP7EncodeData(r.p7EncodeData.plaintext, r.p7EncodeData.ciphertext);
     },
     {ZR_IN_LONG("plaintext", p7EncodeData.plaintext, kPlaintextWidth),
      ZR_OUT("ciphertext", p7EncodeData.ciphertext)}},

    {"P7DecodeData",
     AnswerForm::Members,
     [](RequestContext& r) {
         return HandleP7DecodeData(r.p7DecodeData.ciphertext, r.p7DecodeData.plaintext);
     },
     {ZR_IN_LONG("ciphertext", p7DecodeData.ciphertext, kCiphertextWidth),
      ZR_OUT("plaintext", p7DecodeData.plaintext)}},
};

#undef ZR_KEPT
#undef ZR_OUT
#undef ZR_IN_LONG
#undef ZR_IN
#undef ZR_FIELD

static_assert(sizeof kRows / sizeof kRows[0] == 22, "the service has 22 requests");

}  // namespace

const RequestRow* RequestRows::begin() const {
    return kRows;
}

const RequestRow* RequestRows::end() const {
    return kRows + sizeof kRows / sizeof kRows[0];
}

const RequestRow* FindRequest(std::string_view function) {
    for (const RequestRow& row : RequestRows()) {
        if (function == row.name) return &row;
    }
    return nullptr;
}

const RequestRow* FindRequest(const RequestContext& record) {
    return FindRequest(
        std::string_view(record.function, strnlen(record.function, sizeof record.function)));
}

}  // namespace zr
