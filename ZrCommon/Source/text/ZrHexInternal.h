// Hex and Base64 for C++ callers of the common library.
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

// Standard alphabet with "=" padding, no line breaks.
std::string Base64Encode(ByteView data);
// False for characters outside the alphabet, misplaced "=" or a dangling
// single character. Unpadded input is accepted.
bool Base64Decode(std::string_view text, std::vector<uint8_t>* out);

}  // namespace zr
