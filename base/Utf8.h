// UTF-8 as RFC 3629 has it: Unicode scalar values (no surrogate, nothing
// above 10FFFF), each in its shortest form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zr {

// The length of the UTF-8 sequence a lead octet starts (0: no lead octet).
inline size_t Utf8SequenceLength(uint8_t lead) {
    return lead < 0x80             ? 1
           : (lead & 0xE0) == 0xC0 ? 2
           : (lead & 0xF0) == 0xE0 ? 3
           : (lead & 0xF8) == 0xF0 ? 4
                                   : 0;
}

inline bool IsUnicodeScalar(uint32_t c) {
    return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF);
}

inline bool IsUtf8(std::string_view s) {
    static const uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    for (size_t i = 0; i < s.size();) {
        const auto lead = static_cast<uint8_t>(s[i]);
        const size_t n = Utf8SequenceLength(lead);
        if (n == 0 || n > s.size() - i) return false;
        uint32_t c = n == 1 ? lead : lead & (0x7Fu >> n);
        for (size_t k = 1; k < n; ++k) {
            const auto next = static_cast<uint8_t>(s[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = c << 6 | (next & 0x3Fu);
        }
        if (c < kLeast[n] || !IsUnicodeScalar(c)) return false;
        i += n;
    }
    return true;
}

// The length of s without a last character that a cut left unfinished
// (a lead octet followed by fewer octets than it announces); s itself when
// it ends with a whole character or is no UTF-8 there.
inline size_t Utf8WholeLength(std::string_view s) {
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const auto c = static_cast<uint8_t>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80) continue;  // a continuation octet: look further back
        const size_t n = Utf8SequenceLength(c);
        return n > back ? s.size() - back : s.size();
    }
    return s.size();
}

}  // namespace zr
