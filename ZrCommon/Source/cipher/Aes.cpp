/*
 * Encrypts or decrypts whole AES blocks in ECB or CBC mode through OpenSSL's EVP interface. The
 * six ciphers are fetched once into a function-local static table, indexed by key size and mode.
 * Each call builds a fresh context, turns padding off and runs one update, so the output length
 * must equal the input length.
 */
#include "cipher/Aes.h"

#include <openssl/evp.h>

#include <climits>

#include "base/OsslPtr.h"

namespace zr {
namespace {

// Fetched once: an implicit fetch at every call costs more than encrypting
// a few blocks.
const EVP_CIPHER* Cipher(size_t keyLen, bool cbc) {
    // A function-local static, built on the first call. A name that fails to fetch leaves a null
    // entry, and ZrAesCrypt then returns false for that key size and mode.
    static const struct Ciphers {
        EVP_CIPHER* c[3][2];
        Ciphers() : c() {
            const char* names[3][2] = {{"AES-128-ECB", "AES-128-CBC"},
                                       {"AES-192-ECB", "AES-192-CBC"},
                                       {"AES-256-ECB", "AES-256-CBC"}};
            for (int k = 0; k < 3; ++k) {
                for (int m = 0; m < 2; ++m)
                    c[k][m] = EVP_CIPHER_fetch(nullptr, names[k][m], nullptr);
            }
        }
    } ciphers;
    // Maps 16, 24 and 32 to rows 0 to 2. Any other length, such as 20, gives -1 and so a null
    // cipher.
    const int k = keyLen == 16 ? 0 : keyLen == 24 ? 1 : keyLen == 32 ? 2 : -1;
    return k < 0 ? nullptr : ciphers.c[k][cbc ? 1 : 0];
}

}  // namespace

bool ZrAesCrypt(const uint8_t* key, size_t keyLen, const uint8_t* iv, const uint8_t* in, size_t len,
                uint8_t* out, bool cbc, bool decrypt) {
    const EVP_CIPHER* cipher = Cipher(keyLen, cbc);
    // EVP_CipherUpdate takes an int length, hence the INT_MAX limit. A len of 0 passes and writes
    // nothing.
    if (cipher == nullptr || len % kAesBlockLen != 0 || len > INT_MAX) return false;
    static const uint8_t kZeros[kAesBlockLen] = {};
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int outLen = 0;
    // With padding off and whole blocks, the single update is expected to produce all len bytes.
    // The final length comparison refuses any call that returns fewer.
    return ctx != nullptr &&
           EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key, cbc ? (iv ? iv : kZeros) : nullptr,
                             decrypt ? 0 : 1) == 1 &&
           EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
           EVP_CipherUpdate(ctx.get(), out, &outLen, in, static_cast<int>(len)) == 1 &&
           static_cast<size_t>(outLen) == len;
}

}  // namespace zr
