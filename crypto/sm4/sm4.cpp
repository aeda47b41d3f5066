/*
 * SM4-CBC with PKCS#7 padding runs through OpenSSL's fetched cipher. NewCtx checks the lengths and
 * sets up a context for one direction, and Run feeds the whole input in one update and then
 * finishes it. The two public calls size the output for one extra block and trim it to what was
 * written.
 */
#include "crypto/sm4/sm4.h"

#include <climits>

#include "base/OsslPtr.h"

namespace zr::gm {
namespace {

bool Run(EVP_CIPHER_CTX* ctx, ByteView in, uint8_t* out, size_t* outLen) {
    // The limit keeps the int cast from overflowing, and keeps update's count plus final's extra
    // block within int.
    if (in.size() > static_cast<size_t>(INT_MAX) - SM4_BLOCK_SIZE) return false;
    int n = 0;
    int fin = 0;
    if (EVP_CipherUpdate(ctx, out, &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx, out + n, &fin) != 1) {
        return false;
    }
    *outLen = static_cast<size_t>(n) + static_cast<size_t>(fin);
    return true;
}

EvpCipherCtxPtr NewCtx(ByteView key, ByteView iv, int enc) {
    if (key.size() != SM4_KEY_LENGTH || iv.size() != SM4_BLOCK_SIZE || gm_sm4_cbc() == nullptr) {
        return nullptr;
    }
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), gm_sm4_cbc(), nullptr, key.data(), iv.data(), enc) != 1) {
        return nullptr;
    }
    return ctx;
}

}  // namespace

const EVP_CIPHER* gm_sm4_cbc() {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "SM4-CBC", nullptr);
    return cipher;
}

std::optional<std::vector<uint8_t>> sm4_cbc_encrypt(ByteView key, ByteView iv, ByteView plain) {
    EvpCipherCtxPtr ctx = NewCtx(key, iv, 1);
    if (!ctx) return std::nullopt;
    // One extra block leaves room for the padding: 20 bytes of plaintext give 32 of ciphertext,
    // and 32 bytes give 48.
    std::vector<uint8_t> out(plain.size() + SM4_BLOCK_SIZE);
    size_t len = 0;
    if (!Run(ctx.get(), plain, out.data(), &len)) return std::nullopt;
    out.resize(len);
    return out;
}

std::optional<SecureBytes> sm4_cbc_decrypt(ByteView key, ByteView iv, ByteView cipher) {
    // Checked before any context is made, so an empty or ragged input fails at once.
    if (cipher.empty() || cipher.size() % SM4_BLOCK_SIZE != 0) return std::nullopt;
    EvpCipherCtxPtr ctx = NewCtx(key, iv, 0);
    if (!ctx) return std::nullopt;
    // The output shrinks once the padding is removed: 32 bytes ending in a whole padding block
    // leave 16.
    SecureBytes out(cipher.size() + SM4_BLOCK_SIZE);
    size_t len = 0;
    if (!Run(ctx.get(), cipher, out.data(), &len)) return std::nullopt;
    out.resize(len);
    return out;
}

}  // namespace zr::gm
