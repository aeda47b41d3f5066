// AES (FIPS 197) in ECB or CBC mode, through OpenSSL's EVP interface.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

constexpr size_t kAesBlockLen = 16;

// Transforms len bytes (a multiple of 16) with a key of 16, 24 or 32 bytes.
// A null iv counts as zeros and is never written; in may equal out. False
// when OpenSSL refuses (bad key size, no cipher).
bool ZrAesCrypt(const uint8_t* key, size_t keyLen, const uint8_t* iv, const uint8_t* in, size_t len,
                uint8_t* out, bool cbc, bool decrypt);

}  // namespace zr
