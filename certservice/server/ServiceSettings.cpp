#include "certservice/server/ServiceSettings.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

namespace zr {

namespace {

// Credential slots of the device object hold 259 characters and a NUL.
constexpr size_t kMaxCredentialLength = 259;

std::string Trim(const std::string& s) {
    const char* blanks = " \t\r";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return std::string();
    const size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

void Wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(&s[0], s.size());
}

bool SetCredential(const char* key, std::string& value, SecureString* slot, std::string* error) {
    if (value.empty() || value.size() > kMaxCredentialLength) {
        *error = std::string(key) + " must hold 1 to 259 characters";
        return false;
    }
    slot->assign(value.begin(), value.end());
    return true;
}

}  // namespace

bool ServiceSettings::IsOriginAllowed(const std::string& origin) const {
    return std::find(allowedOrigins.begin(), allowedOrigins.end(), origin) != allowedOrigins.end();
}

bool ParseServiceSettings(const std::string& text, ServiceSettings* settings, std::string* error) {
    *settings = ServiceSettings();
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    bool ok = true;
    while (ok && std::getline(in, line)) {
        ++lineNo;
        std::string t = Trim(line);
        Wipe(line);
        if (t.empty() || t[0] == '#') continue;
        const size_t eq = t.find('=');
        if (eq == std::string::npos) {
            *error = "line " + std::to_string(lineNo) + ": expected key = value";
            ok = false;
            break;
        }
        const std::string key = Trim(t.substr(0, eq));
        std::string value = Trim(t.substr(eq + 1));
        Wipe(t);
        if (key == "DeviceAuthKey") {
            ok = SetCredential("DeviceAuthKey", value, &settings->deviceAuthKey, error);
        } else if (key == "AdminPin") {
            ok = SetCredential("AdminPin", value, &settings->adminPin, error);
        } else if (key == "AllowedOrigins") {
            std::istringstream words(value);
            settings->allowedOrigins.assign(std::istream_iterator<std::string>(words),
                                            std::istream_iterator<std::string>());
        } else if (key == "DispatchTimeLimitMs") {
            char* end = nullptr;
            const long ms = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end != '\0' || ms < 1 || ms > 24L * 3600 * 1000) {
                *error = "DispatchTimeLimitMs must be a number of milliseconds";
                ok = false;
            } else {
                settings->dispatchTimeLimitMs = static_cast<int>(ms);
            }
        } else {
            *error = "line " + std::to_string(lineNo) + ": unknown setting '" + key + "'";
            ok = false;
        }
        Wipe(value);
    }
    Wipe(line);
    if (!ok) return false;
    if (settings->deviceAuthKey.empty() || settings->adminPin.empty()) {
        *error = "DeviceAuthKey and AdminPin must be set";
        return false;
    }
    return true;
}

bool LoadServiceSettings(const std::string& path, ServiceSettings* settings, std::string* error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        *error = "cannot read " + path;
        return false;
    }
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const bool ok = ParseServiceSettings(text, settings, error);
    Wipe(text);
    if (!ok) *error = path + ": " + *error;
    return ok;
}

}  // namespace zr
