// Internal form of the symmetric dispatcher for the library's own callers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

// The dispatcher behind ZrSymmEncEcb and its siblings.
uint32_t ZrSymmCrypt(uint32_t len, uint32_t algId, const uint8_t* key, const uint8_t* iv, bool cbc,
                     bool decrypt, const uint8_t* in, uint8_t* out, uint32_t* outLenInOut);

}  // namespace zr
