#include "certservice/server/ValidateRequest.h"

#include <json/json.h>
#include <openssl/crypto.h>

#include <climits>
#include <cstring>
#include <exception>
#include <string>

#include "certservice/server/RequestTable.h"

namespace zr {

namespace {

void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
}

// A member's value as text, as the JSON library's asString gives it (null is
// the empty text, numbers and booleans their JSON text). Arrays and objects
// have no text, and neither has a text holding a NUL: the fields end at the
// first NUL, so the device would act on a cut name, PIN or identifier.
bool MemberText(const Json::Value& value, std::string* text) {
    if (value.isArray() || value.isObject()) return false;
    try {
        // Copied, not moved: the library's copy is wiped here, and the
        // caller's buffer keeps its own size and is wiped by the caller.
        std::string copy = value.asString();
        text->assign(copy);
        Wipe(copy);
    } catch (const std::exception&) {
        return false;
    }
    return text->find('\0') == std::string::npos;
}

// atoi's reading (leading blanks, a sign, the digits up to the first other
// character, 0 without digits), clamped to the 32-bit range.
int32_t DecimalValue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::strchr(" \t\n\v\f\r", text[i]) != nullptr) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        if (v > int64_t{INT32_MAX} + 1) v = int64_t{INT32_MAX} + 1;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

bool StoreInput(const RequestField& input, RequestContext& record, const std::string& text) {
    if (input.kind == FieldKind::Int32) {
        Int32Field(input, record.block()) = DecimalValue(text);
        return true;
    }
    // A text that does not fit is refused rather than cut: a shortened
    // PIN, name or certificate would act on something the caller never sent.
    if (text.size() >= input.width) return false;
    if (input.kind == FieldKind::String) {
        StringField(input, record.block()).assign(text);
    } else {
        std::memcpy(TextField(input, record.block()), text.data(), text.size());
    }
    return true;
}

// The parsed request may hold PINs: its strings are wiped before the
// library frees them.
void WipeStrings(const Json::Value& root) {
    if (!root.isObject()) return;
    for (const auto& member : root) {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (member.isString() && member.getString(&begin, &end) && end > begin) {
            OPENSSL_cleanse(const_cast<char*>(begin), static_cast<size_t>(end - begin));
        }
    }
}

bool CheckAndCopy(const Json::Value& root, RequestContext& record) {
    if (root.empty() || !root.isObject() || !root.isMember("function")) return false;
    std::string function;
    if (!MemberText(root["function"], &function)) return false;
    const RequestRow* row = FindRequest(function);
    if (row == nullptr) return false;
    for (const RequestField& input : row->Listed()) {
        if (input.flow == FieldFlow::In && !root.isMember(input.member)) return false;
    }
    // The block of this one request, made now that it has been read.
    record.Begin(*row);
    std::string text;
    bool ok = true;
    for (const RequestField& input : row->Listed()) {
        if (input.flow != FieldFlow::In) continue;
        ok = MemberText(root[input.member], &text) && StoreInput(input, record, text);
        Wipe(text);
        if (!ok) break;
    }
    // A request that is refused keeps nothing of what it carried.
    if (!ok) record.Forget();
    return ok;
}

}  // namespace

bool ValidateRequest(std::string_view body, RequestContext& record) {
    Json::Value root;
    bool ok = false;
    try {
        // The classic reader with its default features (comments allowed,
        // any root); it throws on nesting beyond its stack limit.
        Json::Reader reader;
        ok = reader.parse(body.data(), body.data() + body.size(), root, false) &&
             CheckAndCopy(root, record);
    } catch (const std::exception&) {
        ok = false;
    }
    WipeStrings(root);
    return ok;
}

}  // namespace zr
