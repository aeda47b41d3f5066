/*
 * Thin wrappers put the module's SM3 core behind the header's C-style names, called as init,
 * update, then final on one sm3_ctx_t. A one-shot digest runs OpenSSL's fetched SM3 over a list of
 * byte ranges as if they were one message.
 */
#include "crypto/sm3/sm3.h"

#include "base/OsslPtr.h"
#include "base/Sm3Core.h"

namespace zr::gm {

// Value-initialising zeroes the byte count, the buffer fill and the buffer before the core sets
// the chaining value, so nothing left in the memory carries over.
void sm3_init(sm3_ctx_t* ctx) {
    *ctx = sm3_ctx_t{};
    Sm3CoreInit(ctx);
}

void sm3_update(sm3_ctx_t* ctx, const void* data, size_t len) {
    Sm3CoreUpdate(ctx, static_cast<const uint8_t*>(data), len);
}

void sm3_final(unsigned char* digest, sm3_ctx_t* ctx) {
    Sm3CoreFinal(ctx, digest);
}

void sm3_block(sm3_ctx_t* ctx, const unsigned char* block) {
    // Compresses exactly one block straight into v; the byte count, used and buf are left as they
    // were.
    Sm3Blocks(ctx->v, block, 1);
}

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
    // The call succeeds only when OpenSSL finishes and writes exactly out->size() bytes, so a
    // shorter digest is reported as failure.
    return EVP_DigestFinal_ex(ctx.get(), out->data(), &len) == 1 && len == out->size();
}

}  // namespace zr::gm
