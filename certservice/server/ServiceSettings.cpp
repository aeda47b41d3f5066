/*
 * Parses the "key = value" settings text into ServiceSettings, checking credential lengths,
 * millisecond ranges and yes/no flags. Credentials go from the file straight into SecureString
 * slots, and the text is read through string_views so no other copy is made. Loopback or
 * unspecified hosts in AllowedOrigins are dropped with a warning, while DevelopmentOrigins are
 * kept except "null".
 */
#include "certservice/server/ServiceSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <sstream>
#include <string_view>

#include "platform/fileio/ReadWholeFile.h"
#include "platform/net/TcpSocket.h"

namespace zr {

namespace {

// Credential slots of the device object hold 259 characters and a NUL.
constexpr size_t kMaxCredentialLength = 259;

// Strips spaces, tabs and carriage returns at both ends, so CRLF files parse like LF ones; an
// all-blank line yields an empty view.
std::string_view Trim(std::string_view s) {
    const char* blanks = " \t\r";
    const size_t b = s.find_first_not_of(blanks);
    if (b == std::string_view::npos) return std::string_view();
    const size_t e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

bool SetCredential(const char* key, std::string_view value, SecureString* slot,
                   std::string* error) {
    // An empty value after trimming, e.g. "AdminPin =", is rejected here rather than left unset.
    if (value.empty() || value.size() > kMaxCredentialLength) {
        *error = std::string(key) + " must hold 1 to 259 characters";
        return false;
    }
    slot->assign(value.begin(), value.end());
    return true;
}

bool ReadMilliseconds(const char* key, std::string_view value, int* ms, std::string* error) {
    const std::string number(value);
    char* stop = nullptr;
    const long v = std::strtol(number.c_str(), &stop, 10);
    // Rejects empty text, trailing characters ("500ms" stops at 'm') and values outside 1 to
    // 86400000, one day, so the cast to int cannot overflow.
    if (number.empty() || *stop != '\0' || v < 1 || v > 24L * 3600 * 1000) {
        *error = std::string(key) + " must be a number of milliseconds";
        return false;
    }
    *ms = static_cast<int>(v);
    return true;
}

bool ReadYesNo(const char* key, std::string_view value, bool* yes, std::string* error) {
    if (value != "yes" && value != "no") {
        *error = std::string(key) + " must be yes or no";
        return false;
    }
    *yes = value == "yes";
    return true;
}

// Splits on any whitespace, so runs of blanks produce no empty words.
std::vector<std::string> Words(std::string_view value) {
    std::istringstream words{std::string(value)};
    return {std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// 127.0.0.0/8 and the unspecified address 0.0.0.0: a page served there
// comes from this machine.
bool IsLocalIPv4(const uint8_t (&a)[4]) {
    return a[0] == 127 || (a[0] == 0 && a[1] == 0 && a[2] == 0 && a[3] == 0);
}

// ::1 and the unspecified ::, and the IPv4 addresses above mapped into
// IPv6 (::ffff:127.0.0.1, ::ffff:0.0.0.0), in whatever spelling.
bool IsLocalIPv6(const uint8_t (&a)[16]) {
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    // When the first 12 bytes are ::ffff:, the last four are an IPv4 address and are judged by the
    // IPv4 rule.
    if (std::memcmp(a, kMapped, sizeof kMapped) == 0) {
        const uint8_t v4[4] = {a[12], a[13], a[14], a[15]};
        return IsLocalIPv4(v4);
    }
    // Otherwise only :: (all bytes zero) and ::1 (last byte 1) are local.
    for (int i = 0; i < 15; ++i) {
        if (a[i] != 0) return false;
    }
    return a[15] == 0 || a[15] == 1;
}

}  // namespace

bool IsLocallyServableOrigin(std::string_view origin) {
    const std::string o = Lower(origin);
    if (o == "null") return true;
    const size_t scheme = o.find("://");
    if (scheme == std::string::npos) return false;
    std::string_view host = std::string_view(o).substr(scheme + 3);
    // A bracketed host is IPv6: the address between the brackets is parsed, so it is the address
    // that is compared, not its spelling.
    if (!host.empty() && host.front() == '[') {
        const size_t close = host.find(']');
        if (close == std::string_view::npos) return false;
        uint8_t address[16];
        return platform::ParseIPv6Host(std::string(host.substr(1, close - 1)), address) &&
               IsLocalIPv6(address);
    }
    host = host.substr(0, host.find_first_of(":/"));
    // One trailing dot, as in the fully qualified "localhost.", is dropped before comparing.
    if (!host.empty() && host.back() == '.') host.remove_suffix(1);
    if (host == "localhost" ||
        (host.size() > 10 && host.substr(host.size() - 10) == ".localhost")) {
        return true;
    }
    uint8_t address[4];
    if (platform::ParseIPv4Host(std::string(host), address)) return IsLocalIPv4(address);
    // A name that begins with a loopback address (127.0.0.1.nip.io and the
    // like are made to resolve there).
    return host.rfind("127.", 0) == 0;
}

bool ServiceSettings::IsOriginAllowed(const std::string& origin) const {
    // The match is exact and case-sensitive, so a request's origin must be spelled as in the file.
    return std::find(allowedOrigins.begin(), allowedOrigins.end(), origin) != allowedOrigins.end();
}

bool ParseServiceSettings(std::string_view text, ServiceSettings* settings, std::string* error) {
    *settings = ServiceSettings();
    std::vector<std::string> allowed, development;
    // The lines are read in place: the credentials are copied only into
    // their wiping slots.
    const std::string_view all = text;
    int lineNo = 0;
    for (size_t at = 0; at < all.size();) {
        // A last line without a newline ends at the text's end; at then moves past the end and the
        // loop stops.
        const size_t end = std::min(all.find('\n', at), all.size());
        const std::string_view t = Trim(all.substr(at, end - at));
        at = end + 1;
        ++lineNo;
        // Only lines that start with # are comments; a # after a value stays part of the value.
        if (t.empty() || t[0] == '#') continue;
        const size_t eq = t.find('=');
        if (eq == std::string_view::npos) {
            *error = "line " + std::to_string(lineNo) + ": expected key = value";
            return false;
        }
        const std::string_view key = Trim(t.substr(0, eq));
        const std::string_view value = Trim(t.substr(eq + 1));
        bool ok = true;
        // Keys are case-sensitive, and an unrecognised one fails the whole file rather than being
        // ignored.
        if (key == "DeviceAuthKey") {
            ok = SetCredential("DeviceAuthKey", value, &settings->deviceAuthKey, error);
        } else if (key == "AdminPin") {
            ok = SetCredential("AdminPin", value, &settings->adminPin, error);
        } else if (key == "AllowedOrigins") {
            // A repeated key replaces the earlier list; for every key, the last value in the file
            // wins.
            allowed = Words(value);
        } else if (key == "DevelopmentOrigins") {
            development = Words(value);
        } else if (key == "DispatchTimeLimitMs") {
            ok = ReadMilliseconds("DispatchTimeLimitMs", value, &settings->dispatchTimeLimitMs,
                                  error);
        } else if (key == "DeviceWaitLimitMs") {
            ok = ReadMilliseconds("DeviceWaitLimitMs", value, &settings->deviceWaitLimitMs, error);
        } else if (key == "ProviderUsesPcsc") {
            ok = ReadYesNo("ProviderUsesPcsc", value, &settings->providerUsesPcsc, error);
        } else {
            *error =
                "line " + std::to_string(lineNo) + ": unknown setting '" + std::string(key) + "'";
            ok = false;
        }
        if (!ok) return false;
    }
    // While lines are parsed each key is optional; only here are both credentials required.
    if (settings->deviceAuthKey.empty() || settings->adminPin.empty()) {
        *error = "DeviceAuthKey and AdminPin must be set";
        return false;
    }
    // Origins are filtered only after every line is read, so the order of the two keys in the file
    // does not matter.
    for (const std::string& origin : allowed) {
        if (IsLocallyServableOrigin(origin)) {
            settings->warnings.push_back(
                "AllowedOrigins: " + origin +
                " left out: any user of this machine could serve a page there (list it under "
                "DevelopmentOrigins to allow it anyway)");
        } else {
            settings->allowedOrigins.push_back(origin);
        }
    }
    for (const std::string& origin : development) {
        // Loopback development origins are kept; only "null", in any case, is refused here.
        if (Lower(origin) == "null") {
            settings->warnings.push_back(
                "DevelopmentOrigins: null left out: any web site's sandboxed frame sends it");
        } else {
            settings->allowedOrigins.push_back(origin);
        }
    }
    return true;
}

bool LoadServiceSettings(const std::string& path, ServiceSettings* settings, std::string* error) {
    // Read straight into a buffer that wipes itself, so that no copy of the
    // credentials stays behind.
    SecureString text;
    int err = 0;
    if (!platform::ReadWholeFileChunks(
            path, [&text](const char* p, size_t n) { text.append(p, n); }, &err)) {
        *error = "cannot read " + path;
        return false;
    }
    const bool ok = ParseServiceSettings(text, settings, error);
    if (!ok) *error = path + ": " + *error;
    return ok;
}

}  // namespace zr
