#include "certservice/server/WriteAnswer.h"

#include <json/json.h>

#include <cstring>

#include "certservice/server/RequestTable.h"

namespace zr {

namespace {

template <size_t N>
std::string Text(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}

std::string Styled(const Json::Value& value) {
    return Json::StyledWriter().write(value);
}

// The named outputs of the row as members of the answer object.
Json::Value OutputMembers(const RequestRow& row, const RequestContext& r) {
    Json::Value root;
    for (const RequestField& f : row.Listed()) {
        if (f.flow != FieldFlow::Out || f.member == nullptr) continue;
        switch (f.kind) {
            case FieldKind::Text: {
                const char* text = TextField(f, r.block());
                root[f.member] = std::string(text, strnlen(text, f.width));
                break;
            }
            case FieldKind::String:
                root[f.member] = StringField(f, r.block());
                break;
            case FieldKind::Int32:
                root[f.member] = Int32Field(f, r.block());
                break;
            case FieldKind::Int64:
                root[f.member] = Json::Int64(Int64Field(f, r.block()));
                break;
            case FieldKind::None:
                break;
        }
    }
    return root;
}

// The tries left: the one number among a log-in row's outputs.
int32_t PinTries(const RequestRow& row, const RequestContext& r) {
    for (const RequestField& f : row.Listed()) {
        if (f.flow == FieldFlow::Out && f.kind == FieldKind::Int32) return Int32Field(f, r.block());
    }
    return 0;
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
        case REQ_BAD_FRAMING:
            return "400 Bad Request";
        default:
            // Any other code, a device's among them: a server error whose
            // reason text carries the code, so a page reads it from the
            // status text. The bare code is no HTTP status (browsers take it
            // modulo 65536, some as a success).
            return "500 Else Error = " + std::to_string(status);
    }
}

std::string BuildAnswerBody(const RequestContext& r) {
    const RequestRow* row = r.row();
    // Requests that were never read have no body.
    if (row == nullptr) return std::string();
    const int32_t status = r.status;
    Json::Value root;
    switch (row->answer) {
        case AnswerForm::Empty:
            return std::string();
        case AnswerForm::Members:
            if (status != 0) return std::string();
            root = OutputMembers(*row, r);
            break;
        case AnswerForm::DeviceList: {
            if (status != 0) return std::string();
            const GetDeviceIDBlock& b = *r.As<GetDeviceIDBlock>();
            for (int32_t i = 0; i < b.count && i < static_cast<int32_t>(kMaxListedDevices); ++i) {
                root[Text(b.ids[i])] = Text(b.names[i]);
            }
            break;
        }
        case AnswerForm::PinTries:
            // A failed log-in leaves the tries (or -1); a request that never
            // reached the key has none to tell.
            if (status != 0 && PinTries(*row, r) == 0) return std::string();
            root = OutputMembers(*row, r);
            break;
        case AnswerForm::MembersAndStatus:
            root = OutputMembers(*row, r);
            root["status"] = status == 0 ? 0 : 1;
            break;
    }
    return Styled(root);
}

bool BuildHttpAnswer(const std::string& body, int32_t status, const std::string& origin,
                     std::string* answer, bool bodyOnFailure) {
    std::string& a = *answer;
    a = "HTTP/1.1 " + StatusLine(status, body) + "\r\n";
    a += "Access-Control-Allow-Credentials:true\r\n";
    if (status != REQ_ORIGIN_REFUSED && status != REQ_BAD_FRAMING) {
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

bool AnswerFor(const RequestContext& r, std::string* answer) {
    if (r.status == NET_TLS_FAILED || r.status == NET_PEER_CLOSED || r.status == NET_READ_FAILED) {
        return false;
    }
    // A failed log-in still tells the page how many tries are left.
    const RequestRow* row = r.row();
    return BuildHttpAnswer(BuildAnswerBody(r), r.status, r.origin, answer,
                           row != nullptr && row->answer == AnswerForm::PinTries);
}

}  // namespace zr
