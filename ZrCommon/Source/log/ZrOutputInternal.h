// Internal forms of the output-length convention for C++ callers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr {

// Applies the output-length convention to `len` bytes at `src`.
uint32_t ReturnData(const void* src, size_t len, void* out, uint32_t* inoutLen);

inline uint32_t ReturnData(const std::vector<uint8_t>& v, void* out, uint32_t* inoutLen) {
    return ReturnData(v.data(), v.size(), out, inoutLen);
}

// The same for a text: the required length counts a terminating zero.
uint32_t ReturnString(const std::string& s, char* out, uint32_t* inoutLen);

}  // namespace zr
