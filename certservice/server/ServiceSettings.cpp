#include "certservice/server/ServiceSettings.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <string_view>

namespace zr {

namespace {

// Credential slots of the device object hold 259 characters and a NUL.
constexpr size_t kMaxCredentialLength = 259;

std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return std::string_view();
    const size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

bool SetCredential(const char* key, std::string_view value, SecureString* slot,
                   std::string* error) {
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

bool ParseServiceSettings(std::string_view text, ServiceSettings* settings, std::string* error) {
    *settings = ServiceSettings();
    // The lines are read in place: the credentials are copied only into
    // their wiping slots.
    const std::string_view all = text;
    int lineNo = 0;
    for (size_t at = 0; at < all.size();) {
        const size_t end = std::min(all.find('\n', at), all.size());
        const std::string_view t = Trim(all.substr(at, end - at));
        at = end + 1;
        ++lineNo;
        if (t.empty() || t[0] == '#') continue;
        const size_t eq = t.find('=');
        if (eq == std::string_view::npos) {
            *error = "line " + std::to_string(lineNo) + ": expected key = value";
            return false;
        }
        const std::string_view key = Trim(t.substr(0, eq));
        const std::string_view value = Trim(t.substr(eq + 1));
        bool ok = true;
        if (key == "DeviceAuthKey") {
            ok = SetCredential("DeviceAuthKey", value, &settings->deviceAuthKey, error);
        } else if (key == "AdminPin") {
            ok = SetCredential("AdminPin", value, &settings->adminPin, error);
        } else if (key == "AllowedOrigins") {
            std::istringstream words{std::string(value)};
            settings->allowedOrigins.assign(std::istream_iterator<std::string>(words),
                                            std::istream_iterator<std::string>());
        } else if (key == "DispatchTimeLimitMs") {
            const std::string number(value);
            char* stop = nullptr;
            const long ms = std::strtol(number.c_str(), &stop, 10);
            if (number.empty() || *stop != '\0' || ms < 1 || ms > 24L * 3600 * 1000) {
                *error = "DispatchTimeLimitMs must be a number of milliseconds";
                ok = false;
            } else {
                settings->dispatchTimeLimitMs = static_cast<int>(ms);
            }
        } else {
            *error =
                "line " + std::to_string(lineNo) + ": unknown setting '" + std::string(key) + "'";
            ok = false;
        }
        if (!ok) return false;
    }
    if (settings->deviceAuthKey.empty() || settings->adminPin.empty()) {
        *error = "DeviceAuthKey and AdminPin must be set";
        return false;
    }
    return true;
}

bool LoadServiceSettings(const std::string& path, ServiceSettings* settings, std::string* error) {
    // Unbuffered, so that no library buffer keeps a copy of the credentials.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        *error = "cannot read " + path;
        return false;
    }
    std::setvbuf(file, nullptr, _IONBF, 0);
    SecureString text;
    char chunk[4096];
    size_t n = 0;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
    const bool readOk = std::ferror(file) == 0;
    std::fclose(file);
    OPENSSL_cleanse(chunk, sizeof chunk);
    if (!readOk) {
        *error = "cannot read " + path;
        return false;
    }
    const bool ok = ParseServiceSettings(text, settings, error);
    if (!ok) *error = path + ": " + *error;
    return ok;
}

}  // namespace zr
