#include "certservice/server/DispatchRequest.h"

#include <string_view>

#include "certservice/device/RequestAdapters.h"

namespace zr {

void DispatchRequest(RequestContext& r) {
    const std::string_view fn = r.function;
    int32_t& status = r.status;
    if (fn == "GetDeviceID") {
        auto& b = r.getDeviceID;
        char* ids[kMaxListedDevices];
        char* names[kMaxListedDevices];
        for (size_t i = 0; i < kMaxListedDevices; ++i) {
            ids[i] = b.ids[i];
            names[i] = b.names[i];
        }
        status = HandleGetDeviceID(b.deviceList, ids, names, b.count);
    } else if (fn == "GetCertReq") {
        auto& b = r.getCertReq;
        status = HandleGetCertReq(b.dn, b.keyType, b.p10, b.certCode);
    } else if (fn == "EXGetCertReqByID") {
        auto& b = r.exGetCertReqByID;
        status = HandleEXGetCertReqByID(b.devId, b.dn, b.keyType, b.p10, b.certCode);
    } else if (fn == "EXChangePinByID") {
        auto& b = r.exChangePinByID;
        status = HandleEXChangePinByID(b.devId, b.newPin, b.oldPin, b.pinTryCount);
    } else if (fn == "GetVersion") {
        status = HandleGetVersion(r.getVersion.version);
    } else if (fn == "SignData") {
        auto& b = r.signData;
        status = HandleSignData(b.inData, b.keyType, b.sign, b.cert);
    } else if (fn == "EXSignDataByID") {
        auto& b = r.exSignDataByID;
        status = HandleEXSignDataByID(b.inData, b.devId, b.keyType, b.sign, b.cert);
    } else if (fn == "TmpPubKey") {
        status = HandleTmpPubKey(r.tmpPubKey.pubKey, r.tmpPubKey.pubKeyLen);
    } else if (fn == "EXTmpPubKeyByID") {
        auto& b = r.exTmpPubKeyByID;
        status = HandleEXTmpPubKeyByID(b.devId, b.pubKey, b.pubKeyLen);
    } else if (fn == "ImportCert") {
        auto& b = r.importCert;
        status = HandleImportCert(b.scert, b.dcert, b.encryptedPrivateKey, b.encryptedSessionKey,
                                  b.certCode, b.keyType);
    } else if (fn == "EXImportCertByID") {
        auto& b = r.exImportCertByID;
        status = HandleEXImportCertByID(b.devId, b.scert, b.dcert, b.encryptedPrivateKey,
                                        b.encryptedSessionKey, b.certCode, b.keyType);
    } else if (fn == "GetCertInfo") {
        auto& b = r.getCertInfo;
        status = HandleGetCertInfo(b.keyType, b.sn, b.dn, b.time);
    } else if (fn == "EXGetCertInfoByID") {
        auto& b = r.exGetCertInfoByID;
        status = HandleEXGetCertInfoByID(b.devId, b.keyType, b.sn, b.dn, b.time);
    } else if (fn == "GetDeviceInfo") {
        status = HandleGetDeviceInfo(r.getDeviceInfo.keySn);
    } else if (fn == "DeleteOldCert") {
        status = HandleDeleteOldCert();
    } else if (fn == "EXDeleteOldCertByID") {
        status = HandleEXDeleteOldCertByID(r.exDeleteOldCertByID.devId);
    } else if (fn == "ClearCachePin") {
        status = HandleClearCachePin();
    } else if (fn == "DeleteEmptyContainer") {
        status = HandleDeleteEmptyContainer();
    } else if (fn == "Login") {
        status = HandleLogin(r.login.pin, r.login.pinTryCount);
    } else if (fn == "EXLoginByID") {
        auto& b = r.exLoginByID;
        status = HandleEXLoginByID(b.devId, b.pin, b.pinTryCount);
    } else if (fn == "P7EncodeData") {
        status = HandleP7EncodeData(r.p7EncodeData.plaintext, r.p7EncodeData.ciphertext);
    } else if (fn == "P7DecodeData") {
        status = HandleP7DecodeData(r.p7DecodeData.ciphertext, r.p7DecodeData.plaintext);
    }
}

}  // namespace zr
