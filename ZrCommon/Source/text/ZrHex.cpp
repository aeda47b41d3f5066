/*
 * Converts between bytes and hex text: HexEncode and HexDecode for C++ callers, and exports in two
 * styles. ZrAsc2Hex, ZrHex2Asc and ZrHex2AscNoZeroLeading write into the caller's buffer with no
 * size given and return a count, 0 on bad arguments. The ZrAscToHex and ZrHexToAsc exports, each
 * in narrow and UTF-16 forms, share StrictDecode and Encode and follow CheckRoom's inoutLen rules.
 * Output digits are upper-case; input accepts either case.
 */
#include "ZrHex.h"

#include <cstring>

#include "ZrError.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"
#include "text/ZrHexInternal.h"

namespace zr {
namespace {

// Indexed by a nibble 0..15, so the byte 0xAB encodes as "AB".
constexpr char kDigits[] = "0123456789ABCDEF";

// The value of a hex digit, or -1.
int DigitValue(uint32_t c) {
    if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
    return -1;
}

// Maps any non-hex character to 0 instead of failing, so ZrAsc2Hex reads "G1" as 0x01.
int LenientValue(uint32_t c) {
    const int v = DigitValue(c);
    return v < 0 ? 0 : v;
}

// The output-length convention when inoutLen is given; without it there is
// no capacity to check. kProceed means: write the output.
constexpr uint32_t kProceed = 1;
// Cases: with no inoutLen, a non-null out proceeds and a null one is invalid; a null out with
// inoutLen is a query that stores need and returns ZR_OK; a short buffer stores need and returns
// ZR_ERR_BUFFER_TOO_SMALL; otherwise *inoutLen is left for the caller to set.
uint32_t CheckRoom(const void* out, uint32_t* inoutLen, uint32_t need) {
    if (inoutLen == nullptr) return out == nullptr ? ZR_ERR_INVALID_PARAM : kProceed;
    if (out == nullptr || *inoutLen < need) {
        const bool query = out == nullptr;
        *inoutLen = need;
        return query ? ZR_OK : ZR_ERR_BUFFER_TOO_SMALL;
    }
    return kProceed;
}

template <typename C>
uint32_t StrictDecode(const C* text, uint32_t len, uint8_t* out, uint32_t* inoutLen) {
    if (text == nullptr) return ZR_ERR_INVALID_PARAM;
    // In the installer flavour an empty length or a missing inoutLen is refused, so there a
    // capacity is always given.
    if constexpr (flavour::kInstallerBuild) {
        if (len == 0 || inoutLen == nullptr) return ZR_ERR_INVALID_PARAM;
    }
    // UINT32_MAX means the text is zero-terminated and its length is counted here, e.g. "0A1B"
    // gives 4.
    if (len == UINT32_MAX) {
        len = 0;
        while (text[len] != 0) ++len;
    }
    // An odd length is refused before the room check, so even a size query fails with
    // ZR_ERR_BAD_DATA.
    if (len % 2 != 0) return ZR_ERR_BAD_DATA;
    const uint32_t need = len / 2;
    // need is in bytes without a terminator: 4 characters need 2.
    if (uint32_t rc = CheckRoom(out, inoutLen, need); rc != kProceed) return rc;
    for (uint32_t i = 0; i < need; ++i) {
        const int hi = DigitValue(static_cast<uint32_t>(text[2 * i]));
        const int lo = DigitValue(static_cast<uint32_t>(text[2 * i + 1]));
        // A bad digit stops the loop after the bytes before it were written, and *inoutLen still
        // holds its input value.
        if (hi < 0 || lo < 0) return ZR_ERR_BAD_DATA;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    if (inoutLen != nullptr) *inoutLen = need;
    return ZR_OK;
}

template <typename C>
uint32_t Encode(const uint8_t* data, uint32_t len, C* out, uint32_t* inoutLen) {
    if (data == nullptr && len != 0) return ZR_ERR_INVALID_PARAM;
    // Keeps 2 * len + 1 within uint32_t; the largest accepted len is 2147483646, which needs
    // 4294967293.
    if (len >= UINT32_MAX / 2) return ZR_ERR_INVALID_PARAM;
    // need includes the terminator, so 3 bytes need 7 characters, and that is what *inoutLen
    // reports on success.
    const uint32_t need = 2 * len + 1;
    if (uint32_t rc = CheckRoom(out, inoutLen, need); rc != kProceed) return rc;
    for (uint32_t i = 0; i < len; ++i) {
        out[2 * i] = static_cast<C>(kDigits[data[i] >> 4]);
        out[2 * i + 1] = static_cast<C>(kDigits[data[i] & 0x0F]);
    }
    out[2 * len] = 0;
    if (inoutLen != nullptr) *inoutLen = need;
    return ZR_OK;
}

}  // namespace

std::string HexEncode(ByteView data) {
    // The result has no terminator of its own; its size is exactly twice the input.
    std::string s(data.size() * 2, '\0');
    for (size_t i = 0; i < data.size(); ++i) {
        s[2 * i] = kDigits[data[i] >> 4];
        s[2 * i + 1] = kDigits[data[i] & 0x0F];
    }
    return s;
}

bool HexDecode(std::string_view text, std::vector<uint8_t>* out) {
    if (text.size() % 2 != 0) return false;
    // out is resized before any digit is checked, so on false it holds a partial result at the
    // full length.
    out->resize(text.size() / 2);
    for (size_t i = 0; i < out->size(); ++i) {
        // The cast through uint8_t turns a negative char into 128..255 instead of a sign-extended
        // value.
        const int hi = DigitValue(static_cast<uint8_t>(text[2 * i]));
        const int lo = DigitValue(static_cast<uint8_t>(text[2 * i + 1]));
        if (hi < 0 || lo < 0) return false;
        (*out)[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

}  // namespace zr

ZR_API uint32_t ZrAsc2Hex(const char* text, uint8_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (text == nullptr || out == nullptr) return 0;
        uint32_t n = 0;
        // Two characters make one byte with no room check; an odd trailing character fills the
        // high nibble, so "ABC" gives 0xAB, 0xC0 and returns 2.
        for (const char* p = text; *p != 0; p += 2) {
            const int hi = zr::LenientValue(static_cast<uint8_t>(p[0]));
            if (p[1] == 0) {
                out[n++] = static_cast<uint8_t>(hi << 4);
                break;
            }
            out[n++] = static_cast<uint8_t>(hi << 4 | zr::LenientValue(static_cast<uint8_t>(p[1])));
        }
        return n;
    });
}

ZR_API uint32_t ZrHex2Asc(const uint8_t* data, uint32_t len, char* out) {
    return zr::Guarded([&]() -> uint32_t {
        // Writes 2 * len characters plus a zero and returns the count without the zero; empty data
        // writes only the zero and returns 0.
        if (out == nullptr || (data == nullptr && len != 0)) return 0;
        const std::string s = zr::HexEncode(zr::ByteView(data, len));
        std::memcpy(out, s.c_str(), s.size() + 1);
        return static_cast<uint32_t>(s.size());
    });
}

ZR_API uint32_t ZrHex2AscNoZeroLeading(const uint8_t* data, uint32_t len, char* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (out == nullptr || (data == nullptr && len != 0)) return 0;
        // Whole zero bytes are dropped, not nibbles: {0x00, 0x0A} gives "0A", and all-zero input
        // gives an empty string and 0.
        uint32_t skip = 0;
        while (skip < len && data[skip] == 0) ++skip;
        return ZrHex2Asc(data + skip, len - skip, out);
    });
}

ZR_API uint32_t ZrAscToHexA(const char* text, uint32_t len, uint8_t* out, uint32_t* inoutLen) {
    return zr::Guarded([&]() -> uint32_t { return zr::StrictDecode(text, len, out, inoutLen); });
}

ZR_API uint32_t ZrAscToHexW(const char16_t* text, uint32_t len, uint8_t* out, uint32_t* inoutLen) {
    return zr::Guarded([&]() -> uint32_t { return zr::StrictDecode(text, len, out, inoutLen); });
}

ZR_API uint32_t ZrHexToAscA(const uint8_t* data, uint32_t len, char* out, uint32_t* inoutLen) {
    return zr::Guarded([&]() -> uint32_t { return zr::Encode(data, len, out, inoutLen); });
}

ZR_API uint32_t ZrHexToAscW(const uint8_t* data, uint32_t len, char16_t* out, uint32_t* inoutLen) {
    return zr::Guarded([&]() -> uint32_t { return zr::Encode(data, len, out, inoutLen); });
}
