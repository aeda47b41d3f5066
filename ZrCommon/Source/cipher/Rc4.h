// RC4 stream cipher.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

struct Rc4State {
    uint32_t i;
    uint32_t j;
    uint32_t s[256];
};

// The standard key schedule over keyLen key bytes (the index wraps at keyLen).
void ZrRc4Init(Rc4State* state, const uint8_t* key, size_t keyLen);
// XORs the keystream over len bytes in place, going on from where the last
// call stopped.
void ZrRc4Crypt(Rc4State* state, uint8_t* data, size_t len);

}  // namespace zr
