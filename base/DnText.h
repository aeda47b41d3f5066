// Values of distinguished-name texts (name=value pairs joined by ","), with
// the escapes of RFC 4514 where a value needs them and only there: a value
// without a special character is written, and read, as it is, so the names
// that stored files and pages hold read as before. The common library's
// name texts and the key-device layer's certificate names both use these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zr {

namespace dntext {

inline bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

inline int HexValue(char c) {
    return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
}

// The characters RFC 4514 lets a backslash stand before: those a value
// escapes, and "=".
inline bool IsEscapable(char c) {
    return c == ' ' || c == '"' || c == '#' || c == '+' || c == ',' || c == ';' || c == '<' ||
           c == '=' || c == '>' || c == '\\';
}

// The length of the escape at text[i] (a backslash): 3 for two hex digits,
// 2 for a character it may stand before, 0 when it is no escape.
inline size_t EscapeLength(std::string_view text, size_t i) {
    if (i + 2 < text.size() && IsHexDigit(text[i + 1]) && IsHexDigit(text[i + 2])) return 3;
    if (i + 1 < text.size() && IsEscapable(text[i + 1])) return 2;
    return 0;
}

}  // namespace dntext

// The value as a name text writes it: "\" before , + " \ < > ; anywhere,
// before a space or # at the start and a space at the end; a zero byte as
// \00. Every other byte as it is.
inline std::string EscapeDnValue(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        const bool special = c == ',' || c == '+' || c == '"' || c == '\\' || c == '<' ||
                             c == '>' || c == ';';
        const bool edge = (i == 0 && (c == ' ' || c == '#')) || (i + 1 == value.size() && c == ' ');
        if (c == '\0') {
            out += "\\00";
            continue;
        }
        if (special || edge) out += '\\';
        out += c;
    }
    return out;
}

// Where the value that starts at `from` ends: at the next "," that is not
// escaped, or at the end of the text.
inline size_t DnValueEnd(std::string_view text, size_t from) {
    for (size_t i = from; i < text.size(); ++i) {
        if (text[i] == ',') return i;
        if (text[i] == '\\') {
            const size_t n = dntext::EscapeLength(text, i);
            if (n != 0) i += n - 1;
        }
    }
    return text.size();
}

// The value with its escapes read. A backslash that starts no escape stays
// as it is, as in the texts written before values were escaped.
inline std::string UnescapeDnValue(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); ++i) {
        const size_t n = raw[i] == '\\' ? dntext::EscapeLength(raw, i) : 0;
        if (n == 3) {
            out += static_cast<char>(dntext::HexValue(raw[i + 1]) * 16 + dntext::HexValue(raw[i + 2]));
        } else if (n == 2) {
            out += raw[i + 1];
        } else {
            out += raw[i];
            continue;
        }
        i += n - 1;
    }
    return out;
}

}  // namespace zr
