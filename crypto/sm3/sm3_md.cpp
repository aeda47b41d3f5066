// OpenSSL 3 keeps EVP_MD_meth_new and its setters for digests made outside a
// provider; they are deprecated, and used here on purpose.
#include "crypto/sm3/sm3_md.h"

#include <openssl/objects.h>

#include "crypto/sm2dsa/sm2_key.h"
#include "crypto/sm2dsa/sm2dsa.h"
#include "crypto/sm3/sm3.h"

namespace zr::gm {
namespace {

// The record's context: the inner SM3 context.
struct Sm3ZaCtx {
    EVP_MD_CTX* inner;
};

Sm3ZaCtx* Data(EVP_MD_CTX* ctx) {
    return static_cast<Sm3ZaCtx*>(EVP_MD_CTX_md_data(ctx));
}

int Init(EVP_MD_CTX* ctx) {
    Sm3ZaCtx* d = Data(ctx);
    if (d->inner == nullptr) d->inner = EVP_MD_CTX_new();
    if (d->inner == nullptr || gm_sm3() == nullptr ||
        EVP_DigestInit_ex(d->inner, gm_sm3(), nullptr) != 1) {
        return 0;
    }
    EVP_PKEY_CTX* pctx = EVP_MD_CTX_get_pkey_ctx(ctx);
    const EVP_PKEY* key = pctx != nullptr ? EVP_PKEY_CTX_get0_pkey(pctx) : nullptr;
    if (key == nullptr || !sm2_pkey_is_sm2(key)) return 1;
    unsigned char z[SM3_DIGEST_LENGTH];
    size_t zlen = sizeof z;
    if (sm2_compute_za(SM2_DEFAULT_ID, gm_sm3(), key, z, &zlen) != 1) return 0;
    return EVP_DigestUpdate(d->inner, z, zlen);
}

int Update(EVP_MD_CTX* ctx, const void* data, size_t count) {
    Sm3ZaCtx* d = Data(ctx);
    return d->inner != nullptr && EVP_DigestUpdate(d->inner, data, count) == 1 ? 1 : 0;
}

int Final(EVP_MD_CTX* ctx, unsigned char* md) {
    Sm3ZaCtx* d = Data(ctx);
    unsigned int len = 0;
    return d->inner != nullptr && EVP_DigestFinal_ex(d->inner, md, &len) == 1 ? 1 : 0;
}

int Copy(EVP_MD_CTX* to, const EVP_MD_CTX* from) {
    Sm3ZaCtx* t = Data(to);
    const auto* f = static_cast<const Sm3ZaCtx*>(EVP_MD_CTX_md_data(from));
    // The byte copy shared the inner context: give the copy its own.
    t->inner = nullptr;
    if (f->inner == nullptr) return 1;
    t->inner = EVP_MD_CTX_new();
    return t->inner != nullptr && EVP_MD_CTX_copy_ex(t->inner, f->inner) == 1 ? 1 : 0;
}

int Cleanup(EVP_MD_CTX* ctx) {
    Sm3ZaCtx* d = Data(ctx);
    if (d != nullptr) {
        EVP_MD_CTX_free(d->inner);
        d->inner = nullptr;
    }
    return 1;
}

EVP_MD* Make() {
    EVP_MD* md = EVP_MD_meth_new(NID_sm3, NID_SM2_with_SM3);
    if (md == nullptr) return nullptr;
    if (EVP_MD_meth_set_result_size(md, SM3_DIGEST_LENGTH) != 1 ||
        EVP_MD_meth_set_input_blocksize(md, 64) != 1 ||
        EVP_MD_meth_set_app_datasize(md, sizeof(Sm3ZaCtx)) != 1 ||
        EVP_MD_meth_set_flags(md, EVP_MD_FLAG_DIGALGID_ABSENT) != 1 ||
        EVP_MD_meth_set_init(md, Init) != 1 || EVP_MD_meth_set_update(md, Update) != 1 ||
        EVP_MD_meth_set_final(md, Final) != 1 || EVP_MD_meth_set_copy(md, Copy) != 1 ||
        EVP_MD_meth_set_cleanup(md, Cleanup) != 1) {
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
