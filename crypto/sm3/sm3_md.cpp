// OpenSSL 3 keeps EVP_MD_meth_new and its setters for digests made outside a
// provider; they are deprecated, and used here on purpose.
#include "crypto/sm3/sm3_md.h"

#include <openssl/objects.h>

#include "crypto/sm2dsa/sm2_key.h"
#include "crypto/sm2dsa/sm2dsa.h"
#include "crypto/sm3/sm3.h"

namespace zr::gm {
namespace {

// The record's context is the core's state: OpenSSL copies it byte for byte
// and wipes it when the context ends.
sm3_ctx_t* State(EVP_MD_CTX* ctx) {
    return static_cast<sm3_ctx_t*>(EVP_MD_CTX_md_data(ctx));
}

int Init(EVP_MD_CTX* ctx) {
    sm3_init(State(ctx));
    EVP_PKEY_CTX* pctx = EVP_MD_CTX_get_pkey_ctx(ctx);
    const EVP_PKEY* key = pctx != nullptr ? EVP_PKEY_CTX_get0_pkey(pctx) : nullptr;
    // Another key type (an ECDSA or RSA key signing with SM3) hashes the
    // message alone.
    if (key == nullptr || !sm2_pkey_is_sm2(key)) return 1;
    unsigned char z[SM3_DIGEST_LENGTH];
    size_t zlen = sizeof z;
    if (sm2_compute_za(SM2_DEFAULT_ID, gm_sm3(), key, z, &zlen) != 1) return 0;
    sm3_update(State(ctx), z, zlen);
    return 1;
}

int Update(EVP_MD_CTX* ctx, const void* data, size_t count) {
    sm3_update(State(ctx), data, count);
    return 1;
}

int Final(EVP_MD_CTX* ctx, unsigned char* md) {
    sm3_final(md, State(ctx));
    return 1;
}

EVP_MD* Make() {
    EVP_MD* md = EVP_MD_meth_new(NID_sm3, NID_SM2_with_SM3);
    if (md == nullptr) return nullptr;
    if (EVP_MD_meth_set_result_size(md, SM3_DIGEST_LENGTH) != 1 ||
        EVP_MD_meth_set_input_blocksize(md, 64) != 1 ||
        EVP_MD_meth_set_app_datasize(md, sizeof(sm3_ctx_t)) != 1 ||
        EVP_MD_meth_set_flags(md, EVP_MD_FLAG_DIGALGID_ABSENT) != 1 ||
        EVP_MD_meth_set_init(md, Init) != 1 || EVP_MD_meth_set_update(md, Update) != 1 ||
        EVP_MD_meth_set_final(md, Final) != 1) {
        EVP_MD_meth_free(md);
        return nullptr;
    }
    return md;
}

}  // namespace

const EVP_MD* gm_sm3_za_md() {
    static EVP_MD* const md = Make();
    return md;
}

}  // namespace zr::gm
