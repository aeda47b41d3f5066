// The provider's name lists: names separated by NUL bytes, ended by an empty
// name (two NUL bytes) or by the end of the returned size.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

// The names of `list` in order. Only names that end within the first
// `maxChars` characters are taken, and at most `maxNames` of them.
std::vector<std::string> SplitNameList(std::string_view list,
                                       size_t maxChars = std::string_view::npos,
                                       size_t maxNames = std::string_view::npos);

}  // namespace zr
