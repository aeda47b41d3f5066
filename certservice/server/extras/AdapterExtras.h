// A helper of the request adapters that no request uses, kept beside them.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

// Reverses the bytes of the buffer in place: the first and the last change
// places, and so on; the middle byte of an odd length stays.
void ReverseBytes(uint8_t* buffer, size_t length);

}  // namespace zr
