// Letter case of ASCII text, narrow or 16-bit: the names Windows compares
// without case (paths, registry keys, switches, store names) and the names
// of HTTP header fields. Only A-Z and a-z change; every other byte or unit,
// those of UTF-8 and GBK text included, stands for itself whatever the
// locale.
#pragma once

#include <cstddef>
#include <string_view>

namespace zr {

template <typename C>
constexpr C AsciiLower(C c) {
    return c >= C('A') && c <= C('Z') ? static_cast<C>(c - C('A') + C('a')) : c;
}

template <typename C>
constexpr C AsciiUpper(C c) {
    return c >= C('a') && c <= C('z') ? static_cast<C>(c - C('a') + C('A')) : c;
}

namespace ascii_case_detail {

template <typename C>
constexpr bool Equal(std::basic_string_view<C> a, std::basic_string_view<C> b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
    }
    return true;
}

template <typename C>
constexpr bool Less(std::basic_string_view<C> a, std::basic_string_view<C> b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        const C x = AsciiLower(a[i]);
        const C y = AsciiLower(b[i]);
        if (x != y) return x < y;
    }
    return a.size() < b.size();
}

}  // namespace ascii_case_detail

// The same text but for the case of its letters.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
    return ascii_case_detail::Equal(a, b);
}
constexpr bool EqualsNoCase(std::u16string_view a, std::u16string_view b) {
    return ascii_case_detail::Equal(a, b);
}

constexpr bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && EqualsNoCase(s.substr(0, prefix.size()), prefix);
}

constexpr bool EndsWithNoCase(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && EqualsNoCase(s.substr(s.size() - suffix.size()), suffix);
}

// An order that ignores the case of letters (for sorting names).
constexpr bool LessNoCase(std::string_view a, std::string_view b) {
    return ascii_case_detail::Less(a, b);
}

}  // namespace zr
