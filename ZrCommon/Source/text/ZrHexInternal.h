// Hex for C++ callers of the common library (Base64: base/Base64.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ByteReader.h"

namespace zr {

// Upper-case hex.
std::string HexEncode(ByteView data);
// Strict: false for an odd length or a non-hex character.
bool HexDecode(std::string_view text, std::vector<uint8_t>* out);

}  // namespace zr
