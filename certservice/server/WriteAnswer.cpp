#include "certservice/server/WriteAnswer.h"

#include <json/json.h>

#include <cstring>
#include <string_view>

namespace zr {

namespace {

template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

std::string Styled(const Json::Value& value) {
    return Json::StyledWriter().write(value);
}

}  // namespace

std::string StatusLine(int32_t status, const std::string& body) {
    switch (status) {
        case REQ_OK:
            return "200 OK";
        case REQ_BAD_DEVICE_PARAM:
            return "450 Bad Request device param";
        case REQ_METHOD_NOT_ALLOWED:
            return "451 Method Not Allowed";
        case REQ_BAD_HEAD_DATA:
            return "452 Bad Request Head_Data";
        case REQ_BAD_POST_DATA:
            return "453 Bad Request POSTData";
        case REQ_SIGN_DATA_ERROR:
            return "454 Bad Request SignDataError";
        case REQ_NO_DEVICE:
            return "455 No Device";
        case REQ_GET_CERT_ERROR:
            return "456 Get Certificate Error";
        case REQ_TEXT_ERROR:
            return "457 " + body.substr(0, body.find('\0'));
        case REQ_PIN_LOCK:
            return "458 PIN Lock";
        case REQ_TIMEOUT:
            return "490 DlgErr 490";
        case REQ_ORIGIN_REFUSED:
            return "403 Origin Not Allowed";
        default: {
            const std::string n = std::to_string(status);
            return n + " Else Error = " + n;
        }
    }
}

std::string BuildAnswerBody(const RequestContext& r) {
    const std::string_view fn = r.function;
    const int32_t status = r.status;
    Json::Value root;
    if (fn == "GetDeviceID") {
        if (status != 0) return std::string();
        const auto& b = r.getDeviceID;
        for (int32_t i = 0; i < b.count && i < static_cast<int32_t>(kMaxListedDevices); ++i) {
            root[Text(b.ids[i])] = Text(b.names[i]);
        }
    } else if (fn == "GetCertReq" || fn == "EXGetCertReqByID") {
        if (status != 0) return std::string();
        const bool ex = fn == "EXGetCertReqByID";
        root["p10"] = ex ? r.exGetCertReqByID.p10 : r.getCertReq.p10;
        root["CertCode"] = ex ? Text(r.exGetCertReqByID.certCode) : Text(r.getCertReq.certCode);
    } else if (fn == "EXChangePinByID") {
        root["nPinTryCount"] = r.exChangePinByID.pinTryCount;
        root["status"] = status == 0 ? 0 : 1;
    } else if (fn == "SignData" || fn == "EXSignDataByID") {
        if (status != 0) return std::string();
        const bool ex = fn == "EXSignDataByID";
        root["sign"] = ex ? r.exSignDataByID.sign : r.signData.sign;
        root["cert"] = ex ? r.exSignDataByID.cert : r.signData.cert;
    } else if (fn == "Login" || fn == "EXLoginByID") {
        const int32_t tries = fn == "Login" ? r.login.pinTryCount : r.exLoginByID.pinTryCount;
        // A failed log-in leaves the tries (or -1); a request that never
        // reached the key has none to tell.
        if (status != 0 && tries == 0) return std::string();
        root["nPinTryCount"] = tries;
    } else if (fn == "TmpPubKey" || fn == "EXTmpPubKeyByID") {
        if (status != 0) return std::string();
        const bool ex = fn == "EXTmpPubKeyByID";
        root["pubKey"] = ex ? r.exTmpPubKeyByID.pubKey : r.tmpPubKey.pubKey;
        root["pubKeyLen"] = ex ? r.exTmpPubKeyByID.pubKeyLen : r.tmpPubKey.pubKeyLen;
    } else if (fn == "GetCertInfo" || fn == "EXGetCertInfoByID") {
        if (status != 0) return std::string();
        const bool ex = fn == "EXGetCertInfoByID";
        root["sn"] = ex ? Text(r.exGetCertInfoByID.sn) : Text(r.getCertInfo.sn);
        root["dn"] = ex ? Text(r.exGetCertInfoByID.dn) : Text(r.getCertInfo.dn);
        root["time"] = Json::Int64(ex ? r.exGetCertInfoByID.time : r.getCertInfo.time);
    } else if (fn == "GetDeviceInfo") {
        if (status != 0) return std::string();
        root["keySn"] = Text(r.getDeviceInfo.keySn);
    } else if (fn == "GetVersion") {
        if (status != 0) return std::string();
        root["version"] = Text(r.getVersion.version);
    } else if (fn == "ImportCert" || fn == "EXImportCertByID" || fn == "ClearCachePin" ||
               fn == "DeleteEmptyContainer") {
        if (status != 0) return std::string();
        // No member: the text of the null object.
    } else if (fn == "P7EncodeData") {
        if (status != 0) return std::string();
        root["ciphertext"] = r.p7EncodeData.ciphertext;
    } else if (fn == "P7DecodeData") {
        if (status != 0) return std::string();
        root["plaintext"] = r.p7DecodeData.plaintext;
    } else {
        // DeleteOldCert, EXDeleteOldCertByID, and requests that were never read.
        return std::string();
    }
    return Styled(root);
}

bool BuildHttpAnswer(const std::string& body, int32_t status, const std::string& origin,
                     std::string* answer, bool bodyOnFailure) {
    std::string& a = *answer;
    a = "HTTP/1.1 " + StatusLine(status, body) + "\r\n";
    a += "Access-Control-Allow-Credentials:true\r\n";
    if (status != REQ_ORIGIN_REFUSED) {
        a +=
            "Access-Control-Allow-Origin: " + (origin.empty() ? std::string("*") : origin) + "\r\n";
    }
    a += "Access-Control-Allow-Methods: GET,POST\r\n";
    a += "Server: TarvelCert's HTTP Server/1.5\r\n";
    // Name, one TAB and the word, with no colon: part of the wire format.
    a += "Transfer-Encoding\tchunked\r\n\r\n";
    if (status == 0 || bodyOnFailure) a.append(body, 0, body.find('\0'));
    return true;
}

int32_t WriteAnswer(RequestContext& r, TlsConnection& connection) {
    std::string answer;
    // A failed log-in still tells the page how many tries are left.
    const std::string_view fn = r.function;
    BuildHttpAnswer(BuildAnswerBody(r), r.status, r.origin, &answer,
                    fn == "Login" || fn == "EXLoginByID");
    if (r.status == NET_TLS_FAILED || !connection.open()) return NET_NOT_ANSWERED;
    connection.SetTimeLimit(kAnswerTimeLimitMs);
    const int written = connection.Write(answer);
    if (written == 0) return NET_NOT_ANSWERED;
    if (written > 0) connection.Finish();
    connection.Close();
    return 0;
}

}  // namespace zr
