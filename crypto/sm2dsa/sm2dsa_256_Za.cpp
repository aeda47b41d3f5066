#include <cstring>

#include "crypto/sm2dsa/sm2_internal.h"
#include "crypto/sm2dsa/sm2dsa.h"

namespace zr::gm {

bool detail::Sm2Za(const Sm2Key& key, ByteView id, const EVP_MD* md, std::vector<uint8_t>* out) {
    if (md == nullptr || id.size() > SM2_MAX_ID_LENGTH) return false;
    const EC_GROUP* group = key.group.get();
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr p(BN_new()), a(BN_new()), b(BN_new());
    if (!ctx || !p || !a || !b ||
        !EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), ctx.get())) {
        return false;
    }
    const size_t len = sm2_field_bytes(group);
    // a, b, xG, yG, xA, yA, each a field element of fixed length.
    std::vector<uint8_t> fields(6 * len);
    uint8_t* f = fields.data();
    if (BN_bn2binpad(a.get(), f, static_cast<int>(len)) < 0 ||
        BN_bn2binpad(b.get(), f + len, static_cast<int>(len)) < 0 ||
        !sm2_point_to_xy(group, EC_GROUP_get0_generator(group), f + 2 * len, f + 3 * len,
                         ctx.get()) ||
        !sm2_point_to_xy(group, key.pub.get(), f + 4 * len, f + 5 * len, ctx.get())) {
        return false;
    }
    const size_t bits = 8 * id.size();
    const uint8_t entl[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    EvpMdCtxPtr mctx(EVP_MD_CTX_new());
    const int mdLen = EVP_MD_get_size(md);
    if (!mctx || mdLen <= 0) return false;
    out->resize(static_cast<size_t>(mdLen));
    unsigned int written = 0;
    return EVP_DigestInit_ex(mctx.get(), md, nullptr) == 1 &&
           EVP_DigestUpdate(mctx.get(), entl, sizeof entl) == 1 &&
           EVP_DigestUpdate(mctx.get(), id.data(), id.size()) == 1 &&
           EVP_DigestUpdate(mctx.get(), fields.data(), fields.size()) == 1 &&
           EVP_DigestFinal_ex(mctx.get(), out->data(), &written) == 1 &&
           written == static_cast<unsigned int>(mdLen);
}

int sm2_compute_za(const char* id, const EVP_MD* md, const EVP_PKEY* key, unsigned char* out,
                   size_t* outlen) {
    if (id == nullptr || out == nullptr || outlen == nullptr) return 0;
    if (md == nullptr) md = gm_sm3();
    if (md == nullptr || EVP_MD_get_size(md) <= 0 ||
        *outlen < static_cast<size_t>(EVP_MD_get_size(md))) {
        return 0;
    }
    std::optional<Sm2Key> k = sm2_key_get(key, false);
    std::vector<uint8_t> z;
    if (!k || !detail::Sm2Za(*k, ByteView(reinterpret_cast<const uint8_t*>(id), std::strlen(id)),
                             md, &z)) {
        return 0;
    }
    std::memcpy(out, z.data(), z.size());
    *outlen = z.size();
    return 1;
}

bool detail::Sm2DigestZa(const Sm2Key& key, ByteView msg, Sm3Digest* e) {
    std::vector<uint8_t> z;
    return gm_sm3() != nullptr && Sm2Za(key, ByteView(SM2_DEFAULT_ID), gm_sm3(), &z) &&
           sm3_digest({ByteView(z), msg}, e);
}

bool sm2_digest_za(const EVP_PKEY* key, ByteView msg, Sm3Digest* e) {
    std::optional<Sm2Key> k = sm2_key_get(key, false);
    return k && detail::Sm2DigestZa(*k, msg, e);
}

}  // namespace zr::gm
