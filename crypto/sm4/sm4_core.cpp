// The SM4 block core and the module's SM4-CBC cipher record. OpenSSL 3 keeps
// EVP_CIPHER_meth_new and its setters for ciphers made outside a provider;
// they are deprecated, and used here on purpose.
#include <openssl/crypto.h>

#include <atomic>
#include <cstring>

#include "base/Sm4Core.h"
#include "crypto/sm4/sm4.h"

namespace zr::gm {
namespace {

int SetKey(const unsigned char* key, int bits, sm4_key_t* ks, bool decrypt) {
    if (key == nullptr || ks == nullptr) return -1;
    if (bits != 128) return -2;
    for (int i = 0; i < 4; ++i) ks->rk[i] = LoadBe32(key + 4 * i) ^ sm4core::kFk[i];
    Sm4KeySchedule(key, ks->rk + 4, decrypt);
    return 1;
}

// The cipher context: the schedule of the direction it was set up for. The
// chaining value is the context's IV, which OpenSSL sets from the IV given
// at any initialisation (also one without a key).
struct Sm4CbcState {
    sm4_key_t ks;
};

int InitKey(EVP_CIPHER_CTX* ctx, const unsigned char* key, const unsigned char* /*iv*/, int enc) {
    auto* st = static_cast<Sm4CbcState*>(EVP_CIPHER_CTX_get_cipher_data(ctx));
    if (st == nullptr || key == nullptr) return 0;
    return SetKey(key, 128, &st->ks, enc == 0) == 1 ? 1 : 0;
}

int DoCipher(EVP_CIPHER_CTX* ctx, unsigned char* out, const unsigned char* in, size_t len) {
    const auto* st = static_cast<const Sm4CbcState*>(EVP_CIPHER_CTX_get_cipher_data(ctx));
    unsigned char* chain = EVP_CIPHER_CTX_iv_noconst(ctx);
    if (st == nullptr || chain == nullptr) return 0;
    const bool encrypt = EVP_CIPHER_CTX_is_encrypting(ctx) != 0;
    for (size_t n = len / kSm4BlockLen; n != 0; --n) {
        uint8_t block[kSm4BlockLen];
        if (encrypt) {
            for (size_t i = 0; i < kSm4BlockLen; ++i) block[i] = in[i] ^ chain[i];
            sm4_encrypt_block(block, out, &st->ks);
            std::memcpy(chain, out, kSm4BlockLen);
        } else {
            // The input block is kept before out is written, so in may be out.
            uint8_t saved[kSm4BlockLen];
            std::memcpy(saved, in, kSm4BlockLen);
            sm4_decrypt_block(saved, block, &st->ks);
            for (size_t i = 0; i < kSm4BlockLen; ++i) out[i] = block[i] ^ chain[i];
            std::memcpy(chain, saved, kSm4BlockLen);
        }
        OPENSSL_cleanse(block, sizeof block);
        in += kSm4BlockLen;
        out += kSm4BlockLen;
    }
    return 1;
}

std::atomic<EVP_CIPHER*> g_record{nullptr};

}  // namespace

int sm4_set_encrypt_key(const unsigned char* key, int bits, sm4_key_t* ks) {
    return SetKey(key, bits, ks, false);
}

int sm4_set_decrypt_key(const unsigned char* key, int bits, sm4_key_t* ks) {
    return SetKey(key, bits, ks, true);
}

void sm4_encrypt_block(const unsigned char* in, unsigned char* out, const sm4_key_t* ks) {
    Sm4BlocksPortable(ks->rk + 4, in, out, 1);
}

void sm4_decrypt_block(const unsigned char* in, unsigned char* out, const sm4_key_t* ks) {
    Sm4BlocksPortable(ks->rk + 4, in, out, 1);
}

const EVP_CIPHER* EVP_sm4() {
    return g_record.load(std::memory_order_acquire);
}

bool sm4_record_make(int nid) {
    if (g_record.load(std::memory_order_acquire) != nullptr) return true;
    EVP_CIPHER* c = EVP_CIPHER_meth_new(nid, kSm4BlockLen, kSm4KeyLen);
    if (c == nullptr) return false;
    if (EVP_CIPHER_meth_set_iv_length(c, kSm4BlockLen) != 1 ||
        // Without the custom flag OpenSSL 3 would write the IV as the
        // algorithm parameter itself; the record has no parameter functions.
        EVP_CIPHER_meth_set_flags(c, EVP_CIPH_CBC_MODE | EVP_CIPH_FLAG_CUSTOM_ASN1) != 1 ||
        EVP_CIPHER_meth_set_init(c, InitKey) != 1 ||
        EVP_CIPHER_meth_set_do_cipher(c, DoCipher) != 1 ||
        EVP_CIPHER_meth_set_impl_ctx_size(c, sizeof(Sm4CbcState)) != 1) {
        EVP_CIPHER_meth_free(c);
        return false;
    }
    g_record.store(c, std::memory_order_release);
    return true;
}

}  // namespace zr::gm
