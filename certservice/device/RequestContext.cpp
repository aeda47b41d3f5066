#include "certservice/device/RequestContext.h"

#include <openssl/crypto.h>

#include <cstring>

namespace zr {

namespace {

struct ClearField {
    bool wipe;
    void operator()(char* text, size_t width, FieldFlow) const {
        if (wipe) {
            OPENSSL_cleanse(text, width);
        } else {
            std::memset(text, 0, width);
        }
    }
    void operator()(int32_t& number, FieldFlow) const { number = 0; }
    void operator()(int64_t& number, FieldFlow) const { number = 0; }
    void operator()(std::string& s, FieldFlow) const {
        // The whole buffer: a text that was shortened, or one short enough
        // to live inside the string object, leaves bytes beyond its size.
        if (wipe) OPENSSL_cleanse(&s[0], s.capacity());
        s.clear();
    }
};

RequestInput Text(const char* member, char* field, size_t width) {
    RequestInput in{member};
    in.text = field;
    in.width = width;
    return in;
}
template <size_t N>
RequestInput Text(const char* member, char (&field)[N]) {
    return Text(member, field, N);
}
RequestInput LongText(const char* member, std::string& field, size_t width) {
    RequestInput in{member};
    in.longText = &field;
    in.width = width;
    return in;
}
RequestInput Number(const char* member, int32_t& field) {
    RequestInput in{member};
    in.number = &field;
    return in;
}

}  // namespace

RequestContext::RequestContext() {
    VisitRequestFields(*this, ClearField{false});
}

RequestContext::~RequestContext() {
    VisitRequestFields(*this, ClearField{true});
    OPENSSL_cleanse(&origin[0], origin.capacity());
}

bool FindRequestInputs(RequestContext& r, std::string_view function,
                       std::vector<RequestInput>* inputs) {
    inputs->clear();
    auto& in = *inputs;
    if (function == "GetCertReq") {
        in = {Text("dn", r.getCertReq.dn), Number("keyType", r.getCertReq.keyType)};
    } else if (function == "EXGetCertReqByID") {
        in = {Text("dn", r.exGetCertReqByID.dn), Number("keyType", r.exGetCertReqByID.keyType),
              Text("DevID", r.exGetCertReqByID.devId)};
    } else if (function == "EXChangePinByID") {
        in = {Text("OldPin", r.exChangePinByID.oldPin), Text("NewPin", r.exChangePinByID.newPin),
              Text("DevID", r.exChangePinByID.devId)};
    } else if (function == "SignData") {
        in = {LongText("InData", r.signData.inData, kInDataWidth),
              Number("keyType", r.signData.keyType)};
    } else if (function == "EXSignDataByID") {
        in = {LongText("InData", r.exSignDataByID.inData, kInDataWidth),
              Number("keyType", r.exSignDataByID.keyType), Text("DevID", r.exSignDataByID.devId)};
    } else if (function == "Login") {
        in = {Text("pin", r.login.pin)};
    } else if (function == "EXLoginByID") {
        in = {Text("pin", r.exLoginByID.pin), Text("DevID", r.exLoginByID.devId)};
    } else if (function == "ImportCert") {
        in = {Text("Scert", r.importCert.scert),
              Text("Dcert", r.importCert.dcert),
              Text("EncryptedPrivateKey", r.importCert.encryptedPrivateKey),
              Text("EncryptedSessionKey", r.importCert.encryptedSessionKey),
              Text("CertCode", r.importCert.certCode),
              Number("keyType", r.importCert.keyType)};
    } else if (function == "EXImportCertByID") {
        in = {Text("Scert", r.exImportCertByID.scert),
              Text("Dcert", r.exImportCertByID.dcert),
              Text("EncryptedPrivateKey", r.exImportCertByID.encryptedPrivateKey),
              Text("EncryptedSessionKey", r.exImportCertByID.encryptedSessionKey),
              Text("CertCode", r.exImportCertByID.certCode),
              Number("keyType", r.exImportCertByID.keyType),
              Text("DevID", r.exImportCertByID.devId)};
    } else if (function == "EXTmpPubKeyByID") {
        in = {Text("DevID", r.exTmpPubKeyByID.devId)};
    } else if (function == "GetCertInfo") {
        in = {Number("keyType", r.getCertInfo.keyType)};
    } else if (function == "EXGetCertInfoByID") {
        in = {Number("keyType", r.exGetCertInfoByID.keyType),
              Text("DevID", r.exGetCertInfoByID.devId)};
    } else if (function == "EXDeleteOldCertByID") {
        in = {Text("DevID", r.exDeleteOldCertByID.devId)};
    } else if (function == "P7EncodeData") {
        in = {LongText("plaintext", r.p7EncodeData.plaintext, kPlaintextWidth)};
    } else if (function == "P7DecodeData") {
        in = {LongText("ciphertext", r.p7DecodeData.ciphertext, kCiphertextWidth)};
    } else if (function == "TmpPubKey" || function == "ClearCachePin" ||
               function == "DeleteEmptyContainer" || function == "GetDeviceInfo" ||
               function == "GetVersion" || function == "DeleteOldCert" ||
               function == "GetDeviceID") {
        // No members beyond "function".
    } else {
        return false;
    }
    return true;
}

}  // namespace zr
