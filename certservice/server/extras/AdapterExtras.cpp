/*
 * Reverses a buffer's bytes in place, doing nothing for a null buffer.
 */
#include "certservice/server/extras/AdapterExtras.h"

#include <algorithm>

namespace zr {

void ReverseBytes(uint8_t* buffer, size_t length) {
    if (buffer != nullptr) std::reverse(buffer, buffer + length);
}

}  // namespace zr
