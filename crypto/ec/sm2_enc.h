// SM2 public-key encryption (GM/T 0003.4). The ciphertext of an L-byte
// plaintext is L + 97 bytes, in the order
//   04 || x1 (32) || y1 (32) || C2 (L) || C3 (32)
// with C1 = (x1, y1) = [k]G, C2 = M xor KDF(x2 || y2, L) and
// C3 = SM3(x2 || M || y2), where (x2, y2) = [k]P.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/ByteReader.h"
#include "base/SecureBuffer.h"

namespace zr::gm {

constexpr size_t SM2_CIPHERTEXT_OVERHEAD = 97;

// Both run through the key's SM2 method (sm2dsa_meth.h), whose entries are
// normally sm2_encrypt_ossl and sm2_decrypt_ossl.
//
// out null: *outlen = inlen + 97, 1. Otherwise *outlen is the capacity; below
// inlen + 97 it fails. On success *outlen = inlen + 97 and 1 is returned; on
// failure *outlen = 0 and 0. Every call draws its own k. An empty plaintext
// gives 97 bytes.
int sm2_encrypt(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                const EVP_PKEY* key);

// inlen below 97 fails. out null: *outlen = inlen - 97, 1. Otherwise *outlen
// is the capacity and is compared before anything is written; out receives
// the plaintext only after C3 has been checked, so a failed call leaves out
// as it was. On success *outlen = inlen - 97 and 1; on failure *outlen = 0
// and 0. Byte 0 (the point format) is not examined.
int sm2_decrypt(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                const EVP_PKEY* key);

// The module's own encryption and decryption, as above without the method.
int sm2_encrypt_ossl(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                     const EVP_PKEY* key);
int sm2_decrypt_ossl(const unsigned char* in, size_t inlen, unsigned char* out, size_t* outlen,
                     const EVP_PKEY* key);

// The same on spans.
std::optional<std::vector<uint8_t>> sm2_encrypt_bytes(const EVP_PKEY* key, ByteView plain);
std::optional<SecureBytes> sm2_decrypt_bytes(const EVP_PKEY* key, ByteView cipher);

// t = KDF(z, len): SM3(z || 00000001) || SM3(z || 00000002) || ... cut to len.
bool sm2_kdf(ByteView z, uint8_t* out, size_t len);

}  // namespace zr::gm
