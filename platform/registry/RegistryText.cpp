/*
 * Converts between the registry editor's text format and RegKey trees. ParseRegText turns text
 * into a list of RegEdit records. LogicalLines joins continued lines and drops comments, key lines
 * become create or delete edits, and ReadQuoted and ParseData turn value lines into typed bytes.
 * WriteRegText goes the other way: it writes the tree depth first with subkeys sorted, each value
 * as a string, a dword or hex, in forms that ParseData reads. RegFileToUtf8 turns a file's bytes
 * into the UTF-8 text the parser reads.
 */
#include "platform/registry/RegistryText.h"

#include <algorithm>
#include <cstdio>

#include "base/AsciiCase.h"
#include "platform/text/TextCodec.h"

namespace zr::platform {
namespace {

// The first logical line must equal one of these exactly; WriteRegText always writes the version 5
// header.
constexpr std::string_view kHeader5 = "Windows Registry Editor Version 5.00";
constexpr std::string_view kHeader4 = "REGEDIT4";

// Also strips a trailing CR, so CRLF files read like LF ones.
std::string_view TrimSpace(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// Logical lines: continuation lines joined, comments and blanks dropped.
std::vector<std::string> LogicalLines(std::string_view text) {
    std::vector<std::string> lines;
    std::string current;
    bool continuing = false;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = TrimSpace(text.substr(pos, end - pos));
        pos = end + 1;
        // Blank and ';' lines are dropped only outside a continuation; inside one, a blank line
        // ends the joined line.
        if (!continuing && (line.empty() || line.front() == ';')) continue;
        const bool more = !line.empty() && line.back() == '\\';
        if (more) line.remove_suffix(1);
        current += std::string(line);
        continuing = more;
        if (!continuing) {
            lines.push_back(std::move(current));
            current.clear();
        }
        if (end == text.size()) break;
    }
    // Text that ends in a backslash still yields its last joined line.
    if (!current.empty()) lines.push_back(std::move(current));
    return lines;
}

// A quoted string at the start of s (the quote included); *rest is what
// follows the closing quote.
bool ReadQuoted(std::string_view s, std::string* out, std::string_view* rest) {
    // Only backslash-backslash and backslash-quote are escapes; any other backslash is kept, so
    // "a\b" reads as a\b. Without a closing quote it returns false and leaves rest untouched.
    if (s.empty() || s[0] != '"') return false;
    out->clear();
    for (size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 1 < s.size() && (s[i + 1] == '\\' || s[i + 1] == '"')) {
            *out += s[++i];
        } else if (s[i] == '"') {
            *rest = s.substr(i + 1);
            return true;
        } else {
            *out += s[i];
        }
    }
    return false;
}

// Either letter case; -1 for any other character.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = AsciiLower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Reads two-digit hex bytes separated by commas, with blanks allowed around them: "01, ff" gives
// {0x01, 0xff}, and empty text gives no bytes. A single digit, three digits in a row, or a
// trailing comma fails.
bool ReadHexBytes(std::string_view s, std::vector<uint8_t>* out) {
    out->clear();
    s = TrimSpace(s);
    if (s.empty()) return true;
    size_t i = 0;
    for (;;) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i + 2 > s.size()) return false;
        const int hi = HexDigit(s[i]);
        const int lo = HexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<uint8_t>(hi * 16 + lo));
        i += 2;
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        if (i == s.size()) return true;
        if (s[i] != ',') return false;
        ++i;
    }
}

// For "-" it sets remove and leaves v alone; otherwise it fills v's type and data, or returns
// false.
bool ParseData(std::string_view s, RegValue* v, bool* remove) {
    *remove = false;
    s = TrimSpace(s);
    if (s == "-") {
        *remove = true;
        return true;
    }
    if (!s.empty() && s[0] == '"') {
        std::string text;
        std::string_view rest;
        // Only blanks may follow the closing quote.
        if (!ReadQuoted(s, &text, &rest) || !TrimSpace(rest).empty()) return false;
        std::u16string wide;
        if (!ToUtf16(kCodePageUtf8, text, &wide)) return false;
        // Stored as UTF-16LE with a terminating zero unit: "ab" becomes 61 00 62 00 00 00.
        v->type = kRegSz;
        v->data.clear();
        for (char16_t c : wide) {
            v->data.push_back(static_cast<uint8_t>(c));
            v->data.push_back(static_cast<uint8_t>(c >> 8));
        }
        v->data.push_back(0);
        v->data.push_back(0);
        return true;
    }
    // One to eight hex digits, stored little-endian: dword:00000102 gives 02 01 00 00. "dword:"
    // with no digits, or with nine digits, fails.
    if (s.size() > 6 && s.substr(0, 6) == "dword:") {
        const std::string_view digits = s.substr(6);
        if (digits.size() > 8) return false;
        uint32_t n = 0;
        for (char c : digits) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            n = n * 16 + static_cast<uint32_t>(d);
        }
        v->type = kRegDword;
        v->data = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                   static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
        return true;
    }
    if (s.substr(0, 4) == "hex:") {
        v->type = kRegBinary;
        return ReadHexBytes(s.substr(4), &v->data);
    }
    if (s.substr(0, 4) == "hex(") {
        const size_t close = s.find("):");
        // The type takes one to eight hex digits: close == 4 is "hex():", and close above 12 is
        // more than eight digits. For example, hex(a):01 gives type 10 with the byte 01.
        if (close == std::string_view::npos || close == 4 || close > 12) return false;
        uint32_t type = 0;
        for (char c : s.substr(4, close - 4)) {
            const int d = HexDigit(c);
            if (d < 0) return false;
            type = type * 16 + static_cast<uint32_t>(d);
        }
        v->type = type;
        return ReadHexBytes(s.substr(close + 2), &v->data);
    }
    return false;
}

// The inverse of ReadQuoted's escaping: a backslash or quote gets a backslash before it.
std::string Escape(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out;
}

// A REG_SZ that reads as text: UTF-16 with one terminating zero and no other.
bool AsText(const RegValue& v, std::string* out) {
    // A value refused here is written in hex form instead. That keeps a string with embedded
    // zeros, no terminator, or a CR or LF, which would break the line-based format.
    if (v.type != kRegSz || v.data.size() < 2 || v.data.size() % 2 != 0) return false;
    std::u16string wide;
    for (size_t i = 0; i + 1 < v.data.size(); i += 2) {
        wide += static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8));
    }
    if (wide.back() != 0) return false;
    wide.pop_back();
    if (wide.find(u'\0') != std::u16string::npos) return false;
    return FromUtf16(kCodePageUtf8, wide, out) && out->find_first_of("\r\n") == std::string::npos;
}

// The unnamed value is written as @, which the parser reads back with an empty name.
void WriteValue(const RegValue& v, std::string* out) {
    *out += v.name.empty() ? "@" : "\"" + Escape(v.name) + "\"";
    *out += "=";
    std::string text;
    char buf[32];
    if (AsText(v, &text)) {
        *out += "\"" + Escape(text) + "\"";
    } else if (v.type == kRegDword && v.data.size() == 4) {
        // Writes the digits most significant first from the little-endian bytes, the inverse of
        // ParseData's dword reading.
        std::snprintf(buf, sizeof buf, "dword:%02x%02x%02x%02x", v.data[3], v.data[2], v.data[1],
                      v.data[0]);
        *out += buf;
    } else {
        if (v.type == kRegBinary) {
            *out += "hex:";
        } else {
            // Any other type is written as hex(type) with the raw bytes, including a REG_SZ that
            // AsText refused or a dword that is not four bytes long.
            std::snprintf(buf, sizeof buf, "hex(%x):", v.type);
            *out += buf;
        }
        for (size_t i = 0; i < v.data.size(); ++i) {
            std::snprintf(buf, sizeof buf, i == 0 ? "%02x" : ",%02x", v.data[i]);
            *out += buf;
        }
    }
    *out += "\n";
}

// With header, writes the [path] line and the values in stored order. Subkeys follow, sorted
// without case, so the text does not depend on creation order. Each subkey gets a header even
// without values, so parsing the text again recreates empty keys.
void WriteKey(const RegKey& key, const std::string& path, bool header, std::string* out) {
    if (header) {
        *out += "\n[" + path + "]\n";
        for (const auto& v : key.values) WriteValue(v, out);
    }
    std::vector<const RegKey*> sorted;
    for (const auto& k : key.subkeys) sorted.push_back(&k);
    std::sort(sorted.begin(), sorted.end(),
              [](const RegKey* a, const RegKey* b) { return LessNoCase(a->name, b->name); });
    for (const RegKey* k : sorted) WriteKey(*k, path + "\\" + k->name, true, out);
}

}  // namespace

// Linear, case-insensitive, first match: of duplicate names only the first is ever found.
RegKey* RegKey::Find(std::string_view child) {
    for (auto& k : subkeys) {
        if (EqualsNoCase(k.name, child)) return &k;
    }
    return nullptr;
}

const RegKey* RegKey::Find(std::string_view child) const {
    for (const auto& k : subkeys) {
        if (EqualsNoCase(k.name, child)) return &k;
    }
    return nullptr;
}

RegValue* RegKey::FindValue(std::string_view valueName) {
    for (auto& v : values) {
        if (EqualsNoCase(v.name, valueName)) return &v;
    }
    return nullptr;
}

// Produces edits in file order. At the first bad line it sets error and returns false, keeping the
// edits parsed so far.
bool ParseRegText(std::string_view text, std::vector<RegEdit>* edits, std::string* error) {
    edits->clear();
    const std::vector<std::string> lines = LogicalLines(text);
    // A file holding only "REGEDIT4" is a valid empty file.
    if (lines.empty() || (lines[0] != kHeader5 && lines[0] != kHeader4)) {
        *error = "not a registry file";
        return false;
    }
    std::string key;
    for (size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line[0] == '[') {
            // [-path] deletes and [path] creates; "[]" is refused.
            if (line.back() != ']' || line.size() < 3) {
                *error = "bad key line: " + line;
                return false;
            }
            RegEdit e;
            const bool remove = line[1] == '-';
            e.kind = remove ? RegEdit::kDeleteKey : RegEdit::kCreateKey;
            e.keyPath = line.substr(remove ? 2 : 1, line.size() - (remove ? 3 : 2));
            // After a deletion line no value line is accepted until the next [path], since a value
            // needs a current key.
            key = remove ? std::string() : e.keyPath;
            edits->push_back(std::move(e));
            continue;
        }
        RegEdit e;
        std::string_view rest;
        // @ names the default value, whose name stays empty.
        if (line[0] == '@') {
            rest = std::string_view(line).substr(1);
        } else if (!ReadQuoted(line, &e.value.name, &rest)) {
            *error = "bad value line: " + line;
            return false;
        }
        rest = TrimSpace(rest);
        bool remove = false;
        if (key.empty() || rest.empty() || rest[0] != '=' ||
            !ParseData(rest.substr(1), &e.value, &remove)) {
            *error = "bad value line: " + line;
            return false;
        }
        e.kind = remove ? RegEdit::kDeleteValue : RegEdit::kSetValue;
        e.keyPath = key;
        edits->push_back(std::move(e));
    }
    return true;
}

// The root's own section appears only when it has values. Its subkeys' paths start with rootName,
// which LoadHive requires as their first segment.
std::string WriteRegText(const RegKey& root, const std::string& rootName) {
    std::string out(kHeader5);
    out += "\n";
    WriteKey(root, rootName, !root.values.empty(), &out);
    return out;
}

// A UTF-16LE byte order mark means UTF-16 text, and a UTF-8 one is stripped. A REGEDIT4 start
// means the ANSI code page. Anything else is taken as UTF-8 as it stands.
bool RegFileToUtf8(std::string_view bytes, std::string* out) {
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF &&
        static_cast<uint8_t>(bytes[1]) == 0xFE) {
        return ConvertCodePage(kCodePageUtf16Le, kCodePageUtf8, bytes.substr(2), out);
    }
    if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        *out = std::string(bytes.substr(3));
        return true;
    }
    if (bytes.substr(0, kHeader4.size()) == kHeader4) {
        return ConvertCodePage(kCodePageAnsi, kCodePageUtf8, bytes, out);
    }
    *out = std::string(bytes);
    return true;
}

}  // namespace zr::platform
