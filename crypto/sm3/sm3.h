// SM3 (GB/T 32905) through OpenSSL's EVP.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

#include "base/ByteReader.h"

namespace zr::gm {

constexpr size_t SM3_DIGEST_LENGTH = 32;
using Sm3Digest = std::array<uint8_t, SM3_DIGEST_LENGTH>;

// The SM3 digest, fetched once from the default provider.
const EVP_MD* gm_sm3();

// SM3 over the concatenation of the parts; false only when OpenSSL fails.
bool sm3_digest(std::initializer_list<ByteView> parts, Sm3Digest* out);

}  // namespace zr::gm
