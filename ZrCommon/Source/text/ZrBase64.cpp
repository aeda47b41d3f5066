#include "ZrBase64.h"

#include <array>
#include <cstring>

#include "core/ZrGuarded.h"
#include "text/ZrHexInternal.h"

namespace zr {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Indexed by unsigned byte: 0-63 for the alphabet, -1 for everything else.
constexpr std::array<int8_t, 256> MakeDecodeTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return t;
}
constexpr std::array<int8_t, 256> kDecode = MakeDecodeTable();

}  // namespace

std::string Base64Encode(ByteView data) {
    std::string s;
    s.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        const uint32_t v = uint32_t{data[i]} << 16 | uint32_t{data[i + 1]} << 8 | data[i + 2];
        s.push_back(kAlphabet[v >> 18]);
        s.push_back(kAlphabet[(v >> 12) & 63]);
        s.push_back(kAlphabet[(v >> 6) & 63]);
        s.push_back(kAlphabet[v & 63]);
    }
    const size_t rest = data.size() - i;
    if (rest != 0) {
        uint32_t v = uint32_t{data[i]} << 16;
        if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
        s.push_back(kAlphabet[v >> 18]);
        s.push_back(kAlphabet[(v >> 12) & 63]);
        s.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        s.push_back('=');
    }
    return s;
}

bool Base64Decode(std::string_view text, std::vector<uint8_t>* out) {
    out->clear();
    // Up to two "=" may end the text; nothing may follow them.
    size_t len = text.size();
    size_t pads = 0;
    while (len > 0 && pads < 2 && text[len - 1] == '=') {
        --len;
        ++pads;
    }
    if (pads != 0 && (len + pads) % 4 != 0) return false;
    if (len % 4 == 1) return false;
    out->reserve(len / 4 * 3 + 2);
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < len; ++i) {
        const int v = kDecode[static_cast<uint8_t>(text[i])];
        if (v < 0) return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out->push_back(static_cast<uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    return true;
}

}  // namespace zr

ZR_API uint32_t ZrBase64Encode(const uint8_t* data, uint32_t len, char* out, uint32_t capacity) {
    return zr::Guarded([&]() -> uint32_t {
        if (data == nullptr || out == nullptr || len == 0 || capacity == 0) return 0;
        const uint64_t need = (uint64_t{len} + 2) / 3 * 4;
        if (need + 1 > capacity) {
            out[0] = 0;
            return 0;
        }
        const std::string s = zr::Base64Encode(zr::ByteView(data, len));
        std::memcpy(out, s.c_str(), s.size() + 1);
        return static_cast<uint32_t>(s.size());
    });
}

ZR_API uint32_t ZrBase64Decode(const char* text, uint32_t len, uint8_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (text == nullptr || out == nullptr || len == 0) return 0;
        std::vector<uint8_t> bytes;
        if (!zr::Base64Decode(std::string_view(text, len), &bytes)) return 0;
        // The caller's room is 3 * ceil(len / 4) + 1, which always holds the
        // decoded bytes and the zero after them.
        if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
        out[bytes.size()] = 0;
        return static_cast<uint32_t>(bytes.size());
    });
}
