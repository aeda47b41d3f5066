// SM3 (GB/T 32905): the core of the module (on the SM3 core it shares with
// the common library) and OpenSSL's SM3 through EVP.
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

// The SM3 state of the core functions.
struct sm3_ctx_t {
    uint32_t v[8];   // chaining value
    uint64_t bytes;  // message bytes fed so far (the bit count is 8 times it)
    uint32_t used;   // bytes waiting in buf for a whole block
    uint8_t buf[64];
};

void sm3_init(sm3_ctx_t* ctx);
void sm3_update(sm3_ctx_t* ctx, const void* data, size_t len);
// Writes the 32-byte digest and wipes the state.
void sm3_final(unsigned char* digest, sm3_ctx_t* ctx);
// One compression of a 64-byte block into the chaining value.
void sm3_block(sm3_ctx_t* ctx, const unsigned char* block);

// The SM3 digest, fetched once from the default provider.
const EVP_MD* gm_sm3();

// SM3 over the concatenation of the parts; false only when OpenSSL fails.
bool sm3_digest(std::initializer_list<ByteView> parts, Sm3Digest* out);

}  // namespace zr::gm
