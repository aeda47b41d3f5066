/*
 * Maps site patterns to the current user's browser security zones by reading and writing DWORD
 * values under the Internet Settings key, through the registry layer and its native view.
 * ParsePattern turns a pattern into a Site: a domain key with the scheme as the value name, or,
 * for a dotted four-part address, a range address that FindRange matches against the ":Range"
 * string of each Ranges subkey. Each public call parses the pattern, locates the key, then reads,
 * writes or deletes the scheme value. AddZoneMapping also checks the zone's flags and writes a new
 * range key's ":Range" before the zone value. RemoveZoneMapping deletes the value and then prunes
 * keys left empty through DropEmptied; registry codes leave as HRESULTs via HresultFromWin32.
 */
#include "platform/zonemap/ZoneMap.h"

#include <string>
#include <vector>

#include "base/AsciiCase.h"
#include "platform/registry/Registry.h"

namespace zr::platform {
namespace {

constexpr const char* kSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr RegView kView = RegView::kNative;  // the user's hive has one view

// Where a pattern lives: a key and the value name (the scheme).
struct Site {
    std::string key;     // below HKEY_CURRENT_USER
    std::string scheme;  // value name
    std::string range;   // an address: the ":Range" value that names its key
};

bool IsAddress(const std::string& host) {
    int dots = 0;
    size_t digits = 0;
    for (char c : host) {
        if (c == '.') {
            // A dot that closes an empty or four-digit group rejects the text at once.
            if (digits == 0 || digits > 3) return false;
            ++dots;
            digits = 0;
        } else if (c >= '0' && c <= '9') {
            ++digits;
        } else {
            return false;
        }
    }
    // The last group has no dot after it, so its length is checked here.
    return dots == 3 && digits > 0 && digits <= 3;
}

bool ParsePattern(std::string_view pattern, Site* site) {
    std::string text;
    for (char c : pattern) text += AsciiLower(c);
    std::string scheme = "*";
    const size_t sep = text.find("://");
    if (sep != std::string::npos) {
        scheme = text.substr(0, sep);
        text = text.substr(sep + 3);
        if (scheme.empty()) return false;
        for (char c : scheme) {
            if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                  c == '.')) {
                return false;
            }
        }
    }
    // A pattern names a site, never a path; a port does not change the site.
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        // Only a single trailing slash is allowed; "a.com/x" names a path and is refused.
        if (slash + 1 != text.size()) return false;
        text.erase(slash);
    }
    const size_t colon = text.find(':');
    // Anything after the first colon of the host part is treated as a port and removed.
    if (colon != std::string::npos) text.erase(colon);
    bool wildcard = false;
    if (text.rfind("*.", 0) == 0) {
        wildcard = true;
        text.erase(0, 2);
    }
    // Refuses an empty host, a leading or trailing dot and an empty label such as "a..b".
    if (text.empty() || text.front() == '.' || text.back() == '.' ||
        text.find("..") != std::string::npos) {
        return false;
    }
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
              c == '_')) {
            return false;
        }
    }
    site->scheme = scheme;
    if (IsAddress(text)) {
        // "*." in front of an address is refused, because a range entry names one address.
        if (wildcard) return false;
        site->range = text;
        return true;
    }
    std::vector<std::string> labels;
    size_t start = 0;
    // Splits the host at every dot; "a.b.example.com" yields a, b, example, com.
    for (size_t dot; (dot = text.find('.', start)) != std::string::npos; start = dot + 1) {
        labels.push_back(text.substr(start, dot - start));
    }
    labels.push_back(text.substr(start));
    std::string domain = labels.back();
    std::string sub;
    if (labels.size() >= 2) {
        domain = labels[labels.size() - 2] + "." + labels.back();
        // Joins every label before the last two, so "a.b.example.com" gives the single subkey name
        // "a.b" below "example.com".
        for (size_t i = 0; i + 2 < labels.size(); ++i) sub += (i ? "." : "") + labels[i];
    }
    site->key = std::string(kSettings) + "\\ZoneMap\\Domains\\" + domain;
    if (!sub.empty()) site->key += "\\" + sub;
    return true;
}

std::string RangesKey() {
    return std::string(kSettings) + "\\ZoneMap\\Ranges";
}

// False on any query failure, on a type other than DWORD, or on data not exactly four bytes; the
// bytes are read little-endian.
bool ReadDword(const std::string& key, const std::string& name, uint32_t* out) {
    uint32_t type = 0;
    std::vector<uint8_t> data;
    if (RegQueryValueData(kHkeyCurrentUser, key, name, &type, &data, kView) != 0 ||
        type != kRegDword || data.size() != 4) {
        return false;
    }
    *out = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
           static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    return true;
}

uint32_t WriteDword(const std::string& key, const std::string& name, uint32_t value) {
    const uint8_t data[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    // The key path is created first because the value is set on an existing key; the Win32 code is
    // returned unconverted.
    if (const uint32_t rc = RegCreateKeyPath(kHkeyCurrentUser, key, kView); rc != 0) return rc;
    return RegSetValueData(kHkeyCurrentUser, key, name, kRegDword, data, sizeof data, kView);
}

// The key of an address's range entry; empty when there is none. *free
// receives the first unused "Range<n>" name.
std::string FindRange(const std::string& address, std::string* free) {
    // Its return code is not checked; the loop works on whatever names the vector holds.
    std::vector<std::string> names;
    RegEnumSubKeys(kHkeyCurrentUser, RangesKey(), &names, kView);
    for (const auto& name : names) {
        const std::string key = RangesKey() + "\\" + name;
        uint32_t type = 0;
        std::vector<uint8_t> data;
        if (RegQueryValueData(kHkeyCurrentUser, key, ":Range", &type, &data, kView) != 0) continue;
        // REG_SZ in UTF-16 with its terminator.
        std::string value;
        // Takes the low byte of each UTF-16 unit up to the first zero unit, which is enough for
        // the digits and dots that AddZoneMapping stores.
        for (size_t i = 0; i + 1 < data.size() && (data[i] | data[i + 1]) != 0; i += 2) {
            value += static_cast<char>(data[i]);
        }
        if (value == address) return key;
    }
    if (free != nullptr) {
        // Only reached when no range matched. Tries Range1, Range2 and so on, case-insensitively:
        // with Range1 and Range3 present, *free gets "...\Ranges\Range2".
        for (int n = 1;; ++n) {
            const std::string name = "Range" + std::to_string(n);
            bool used = false;
            for (const auto& existing : names) used = used || EqualsNoCase(existing, name);
            if (!used) {
                *free = RangesKey() + "\\" + name;
                break;
            }
        }
    }
    return {};
}

// After a mapping is removed, its key goes when nothing else is mapped by
// it: a range key holding only its ":Range", and a domain key without values
// or subkeys, then its parent domain key in the same way. What is left of a
// site is what another mapping still needs. A key that cannot be removed is
// left; the mapping is gone either way.
void DropEmptied(std::string key, bool range) {
    const std::string domains = std::string(kSettings) + "\\ZoneMap\\Domains";
    // Stops at the Domains key itself, so it is never deleted; a range key is longer than this, so
    // it also enters the loop.
    while (key.size() > domains.size()) {
        std::vector<std::string> values, subkeys;
        if (RegEnumValueNames(kHkeyCurrentUser, key, &values, kView) != 0 ||
            RegEnumSubKeys(kHkeyCurrentUser, key, &subkeys, kView) != 0 || !subkeys.empty()) {
            return;
        }
        for (const auto& name : values) {
            if (!(range && name == ":Range")) return;
        }
        // A range key is removed once and the loop ends; a domain key goes on to its parent.
        if (RegDeleteKeyOnly(kHkeyCurrentUser, key, kView) != 0 || range) return;
        // Moves to the parent: "...\Domains\example.com\www" becomes "...\Domains\example.com",
        // and the next step reaches "...\Domains", where the loop ends.
        key.erase(key.rfind('\\'));
    }
}

}  // namespace

uint32_t GetZoneFlags(uint32_t zone) {
    uint32_t flags = 0;
    if (ReadDword(std::string(kSettings) + "\\Zones\\" + std::to_string(zone), "Flags", &flags)) {
        return flags;
    }
    // With no stored value: 0x47 & kZoneRequireVerification is 0x4 for the trusted sites, while
    // 0x43 & 0x4 is 0.
    return zone == kZoneTrusted ? 0x47u : 0x43u;
}

uint32_t SetZoneFlags(uint32_t zone, uint32_t flags) {
    // WriteDword creates "Zones\<zone>" when it is missing.
    return HresultFromWin32(
        WriteDword(std::string(kSettings) + "\\Zones\\" + std::to_string(zone), "Flags", flags));
}

int FindZoneMapping(std::string_view pattern) {
    Site site;
    if (!ParsePattern(pattern, &site)) return -1;
    const std::string key = site.range.empty() ? site.key : FindRange(site.range, nullptr);
    uint32_t zone = 0;
    if (key.empty() || !ReadDword(key, site.scheme, &zone)) return -1;
    return static_cast<int>(zone);
}

uint32_t AddZoneMapping(uint32_t zone, std::string_view pattern) {
    Site site;
    // Zones above kZoneUntrusted (4) are rejected before the pattern is parsed.
    if (zone > kZoneUntrusted || !ParsePattern(pattern, &site)) return kHrInvalidArg;
    std::string key = site.key;
    std::string freeRange;
    // For an address, freeRange is filled only when no range key holds it yet.
    if (!site.range.empty()) key = FindRange(site.range, &freeRange);
    uint32_t existing = 0;
    // A value under this scheme in any zone counts as an existing mapping.
    if (!key.empty() && ReadDword(key, site.scheme, &existing)) return kHrFileExists;
    // A zone that demands verified servers takes only sites reached over TLS.
    if ((GetZoneFlags(zone) & kZoneRequireVerification) != 0 && site.scheme != "https") {
        return kHrAccessDenied;
    }
    // Only an address without a range key can reach here with an empty key.
    if (key.empty()) key = freeRange;
    if (!site.range.empty()) {
        std::u16string wide(site.range.begin(), site.range.end());
        std::vector<uint8_t> data;
        // Low byte then zero: UTF-16LE, the form FindRange reads back.
        for (char16_t c : wide) {
            data.push_back(static_cast<uint8_t>(c));
            data.push_back(0);
        }
        // Two zero bytes end the string, as REG_SZ data carries its terminator.
        data.push_back(0);
        data.push_back(0);
        if (const uint32_t rc = RegCreateKeyPath(kHkeyCurrentUser, key, kView); rc != 0) {
            return HresultFromWin32(rc);
        }
        // ":Range" goes in before the zone value, so the entry can be found by FindRange for later
        // calls.
        if (const uint32_t rc = RegSetValueData(kHkeyCurrentUser, key, ":Range", kRegSz,
                                                data.data(), data.size(), kView);
            rc != 0) {
            return HresultFromWin32(rc);
        }
    }
    return HresultFromWin32(WriteDword(key, site.scheme, zone));
}

uint32_t RemoveZoneMapping(uint32_t zone, std::string_view pattern) {
    Site site;
    if (!ParsePattern(pattern, &site)) return kHrInvalidArg;
    const std::string key = site.range.empty() ? site.key : FindRange(site.range, nullptr);
    uint32_t existing = 0;
    // A mapping into another zone counts as missing, so only the stored zone can remove it.
    if (key.empty() || !ReadDword(key, site.scheme, &existing) || existing != zone) {
        return kHrFileNotFound;
    }
    if (const uint32_t rc = RegDeleteValueName(kHkeyCurrentUser, key, site.scheme, kView);
        rc != 0) {
        return HresultFromWin32(rc);
    }
    // Pruning failures are ignored; the value is already gone, so success is returned.
    DropEmptied(key, !site.range.empty());
    return 0;
}

}  // namespace zr::platform
