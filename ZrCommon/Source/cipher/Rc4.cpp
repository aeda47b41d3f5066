/*
 * RC4: the key schedule fills a 256-entry permutation in Rc4State. The i and j indexes persist
 * there, so one ZrRc4Init can serve several ZrRc4Crypt calls over a stream cut into pieces.
 */
#include "cipher/Rc4.h"

#include <utility>

namespace zr {

void ZrRc4Init(Rc4State* state, const uint8_t* key, size_t keyLen) {
    for (uint32_t k = 0; k < 256; ++k) state->s[k] = k;
    uint32_t j = 0;
    for (uint32_t k = 0; k < 256; ++k) {
        // keyLen must be nonzero, because k % keyLen divides by it.
        j = (j + state->s[k] + key[k % keyLen]) & 0xFF;
        std::swap(state->s[k], state->s[j]);
    }
    state->i = 0;
    state->j = 0;
}

void ZrRc4Crypt(Rc4State* state, uint8_t* data, size_t len) {
    uint32_t i = state->i, j = state->j;
    uint32_t* s = state->s;
    for (size_t n = 0; n < len; ++n) {
        i = (i + 1) & 0xFF;
        j = (j + s[i]) & 0xFF;
        std::swap(s[i], s[j]);
        data[n] ^= static_cast<uint8_t>(s[(s[i] + s[j]) & 0xFF]);
    }
    state->i = i;
    state->j = j;
}

}  // namespace zr
