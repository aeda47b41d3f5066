// SM4 (GB/T 32907) in CBC mode with PKCS#7 padding, through OpenSSL's EVP.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/ByteReader.h"
#include "base/SecureBuffer.h"

namespace zr::gm {

constexpr size_t SM4_KEY_LENGTH = 16;
constexpr size_t SM4_BLOCK_SIZE = 16;

// SM4-CBC, fetched once from the default provider.
const EVP_CIPHER* gm_sm4_cbc();

// Encrypts with PKCS#7 padding (a whole block of padding for a multiple of
// 16). Key and IV must be 16 bytes each; nullopt otherwise or on failure.
std::optional<std::vector<uint8_t>> sm4_cbc_encrypt(ByteView key, ByteView iv, ByteView plain);

// Decrypts and removes the padding; nullopt for a bad key or IV length, a
// length that is not a positive multiple of 16, or bad padding.
std::optional<SecureBytes> sm4_cbc_decrypt(ByteView key, ByteView iv, ByteView cipher);

}  // namespace zr::gm
