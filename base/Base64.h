// Base64 of RFC 4648 (its standard alphabet, "=" as the pad character),
// written once for every layer. Its readers differ in what they pass over
// and in how they take the pad characters; those are the parameters. Every
// writer pads; lines are a parameter of the writer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/ByteReader.h"

namespace zr {

// How a reader takes Base64 text.
struct Base64Reading {
    // Characters passed over wherever they stand.
    enum class Skip : uint8_t {
        kNothing,
        kLineBreaksAndBlanks,  // CR, LF and blank
        kWhiteSpace,           // blank, TAB, LF, VT, FF and CR
    };
    // Where "=" may stand and what it does.
    enum class Pads : uint8_t {
        // The text is whole groups of four; one or two "=" end the last one.
        kRequired,
        // As kRequired, or a last group of two or three digits without its
        // pads.
        kOptional,
        // The device layer's reading: "=" anywhere is a zero digit that takes
        // one byte off its group and off every later group; the digits of an
        // unfinished last group give nothing.
        kLegacy,
    };
    Skip skip = Skip::kNothing;
    Pads pads = Pads::kRequired;
};

// How a writer breaks its text: after every `length` characters, and after
// the last one, comes `end`. A length of 0 writes one line without an end.
struct Base64Lines {
    size_t length = 0;
    std::string_view end;
};

namespace base64_detail {

inline constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr int8_t kInvalid = -1;
inline constexpr int8_t kPad = -2;

constexpr std::array<int8_t, 256> MakeDigits() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = kInvalid;
    for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    t['='] = kPad;
    return t;
}
inline constexpr std::array<int8_t, 256> kDigits = MakeDigits();

constexpr bool Skipped(uint8_t c, Base64Reading::Skip skip) {
    switch (skip) {
        case Base64Reading::Skip::kNothing:
            return false;
        case Base64Reading::Skip::kLineBreaksAndBlanks:
            return c == '\r' || c == '\n' || c == ' ';
        case Base64Reading::Skip::kWhiteSpace:
            return c == ' ' || (c >= '\t' && c <= '\r');
    }
    return false;
}

}  // namespace base64_detail

// 4 characters for every started group of 3 bytes (no line ends).
constexpr size_t Base64TextSize(size_t bytes) {
    return (bytes + 2) / 3 * 4;
}

// The text of `data`, padded. `String` may be a string type for secrets.
template <typename String = std::string>
String Base64Encode(ByteView data, Base64Lines lines = {}) {
    using base64_detail::kAlphabet;
    String out;
    const size_t chars = Base64TextSize(data.size());
    const size_t breaks = lines.length == 0 ? 0 : (chars + lines.length - 1) / lines.length;
    out.reserve(chars + breaks * lines.end.size());
    size_t column = 0;
    auto put = [&](char c) {
        out.push_back(c);
        if (lines.length != 0 && ++column == lines.length) {
            out.append(lines.end.data(), lines.end.size());
            column = 0;
        }
    };
    for (size_t i = 0; i < data.size(); i += 3) {
        const size_t n = data.size() - i < 3 ? data.size() - i : 3;
        uint32_t group = uint32_t{data[i]} << 16;
        if (n > 1) group |= uint32_t{data[i + 1]} << 8;
        if (n > 2) group |= data[i + 2];
        put(kAlphabet[group >> 18]);
        put(kAlphabet[(group >> 12) & 63]);
        put(n > 1 ? kAlphabet[(group >> 6) & 63] : '=');
        put(n > 2 ? kAlphabet[group & 63] : '=');
    }
    if (column != 0) out.append(lines.end.data(), lines.end.size());
    return out;
}

// Decodes `text`, handing each byte to `put` (a callable taking uint8_t and
// returning false to stop). False for text the reading refuses, or when
// `put` stopped; the bytes handed over before stay handed over.
template <typename Put>
bool Base64DecodeEach(std::string_view text, Base64Reading how, Put&& put) {
    using Pads = Base64Reading::Pads;
    using base64_detail::kDigits;
    uint32_t group = 0;
    int digits = 0;    // of the group, pads counted when they are digits
    int pads = 0;      // ending the text (kRequired, kOptional)
    int perGroup = 3;  // bytes of a whole group (lowered by kLegacy pads)
    for (const char ch : text) {
        const auto c = static_cast<uint8_t>(ch);
        if (base64_detail::Skipped(c, how.skip)) continue;
        int8_t v = kDigits[c];
        if (v == base64_detail::kInvalid) return false;
        if (v == base64_detail::kPad) {
            if (how.pads != Pads::kLegacy) {
                // Pads complete a group of two or three digits, and nothing
                // but pads follows them.
                if (digits < 2 || digits + ++pads > 4) return false;
                continue;
            }
            --perGroup;
            v = 0;
        } else if (pads != 0) {
            return false;
        }
        group = group << 6 | static_cast<uint32_t>(v);
        if (++digits < 4) continue;
        if (!put(static_cast<uint8_t>(group >> 16))) return false;
        if (perGroup >= 2 && !put(static_cast<uint8_t>(group >> 8))) return false;
        if (perGroup >= 3 && !put(static_cast<uint8_t>(group))) return false;
        group = 0;
        digits = 0;
    }
    if (how.pads == Pads::kLegacy || (digits == 0 && pads == 0)) return true;
    if (pads != 0 ? digits + pads != 4 : how.pads == Pads::kRequired || digits == 1) {
        return false;
    }
    group <<= 6 * (4 - digits);
    if (!put(static_cast<uint8_t>(group >> 16))) return false;
    return digits == 2 || put(static_cast<uint8_t>(group >> 8));
}

// Decodes `text` into `out` (a byte vector, which may be one for secrets).
// On refusal `out` holds what was decoded before.
template <typename Bytes>
bool Base64Decode(std::string_view text, Base64Reading how, Bytes* out) {
    out->clear();
    out->reserve(text.size() / 4 * 3 + 2);
    return Base64DecodeEach(text, how, [out](uint8_t b) {
        out->push_back(b);
        return true;
    });
}

}  // namespace zr
