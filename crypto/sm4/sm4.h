// SM4 (GB/T 32907): the block core of the module (on the SM4 core it shares
// with the common library), its SM4-CBC cipher record, and SM4-CBC with
// PKCS#7 padding through OpenSSL's EVP.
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

// A key schedule: the four key words XOR FK, then the 32 round keys (in
// reverse order for decryption).
struct sm4_key_t {
    uint32_t rk[36];
};

// 1; -1 for a null argument, -2 for bits other than 128.
int sm4_set_encrypt_key(const unsigned char* key, int bits, sm4_key_t* ks);
int sm4_set_decrypt_key(const unsigned char* key, int bits, sm4_key_t* ks);
// One block with an encryption or a decryption schedule (the same rounds).
void sm4_encrypt_block(const unsigned char* in, unsigned char* out, const sm4_key_t* ks);
void sm4_decrypt_block(const unsigned char* in, unsigned char* out, const sm4_key_t* ks);

// The module's SM4-CBC cipher record (block, key and IV 16 bytes, CBC mode,
// OpenSSL's padding). It has no ASN.1 parameter functions (OpenSSL answers
// -1 for them), so OpenSSL's own PKCS#7 enveloping cannot use it. Made by
// the extension's start-up call under OpenSSL's number of the GM object
// SM4, and registered under "SM4" and "sm4" (EVP_get_cipherbyname); null
// before. Fetches in the default library context keep finding the
// providers' SM4-CBC by those names (gm_start.cpp says how).
const EVP_CIPHER* EVP_sm4();
// Makes and keeps the record under OpenSSL's number of the SM4 object;
// the start-up call's step. False when OpenSSL cannot make it.
bool sm4_record_make(int nid);

// SM4-CBC, fetched once from the default provider.
const EVP_CIPHER* gm_sm4_cbc();

// Encrypts with PKCS#7 padding (a whole block of padding for a multiple of
// 16). Key and IV must be 16 bytes each; nullopt otherwise or on failure.
std::optional<std::vector<uint8_t>> sm4_cbc_encrypt(ByteView key, ByteView iv, ByteView plain);

// Decrypts and removes the padding; nullopt for a bad key or IV length, a
// length that is not a positive multiple of 16, or bad padding.
std::optional<SecureBytes> sm4_cbc_decrypt(ByteView key, ByteView iv, ByteView cipher);

}  // namespace zr::gm
