#include "crypto/sm3/sm3.h"

#include "base/OsslPtr.h"

namespace zr::gm {

const EVP_MD* gm_sm3() {
    // Fetched once: an implicit fetch on every digest costs a provider lookup.
    static EVP_MD* const md = EVP_MD_fetch(nullptr, "SM3", nullptr);
    return md;
}

bool sm3_digest(std::initializer_list<ByteView> parts, Sm3Digest* out) {
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || gm_sm3() == nullptr || EVP_DigestInit_ex(ctx.get(), gm_sm3(), nullptr) != 1) {
        return false;
    }
    for (const ByteView& p : parts) {
        if (EVP_DigestUpdate(ctx.get(), p.data(), p.size()) != 1) return false;
    }
    unsigned int len = 0;
    return EVP_DigestFinal_ex(ctx.get(), out->data(), &len) == 1 && len == out->size();
}

}  // namespace zr::gm
