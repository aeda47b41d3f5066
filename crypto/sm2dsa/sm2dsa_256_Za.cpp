/*
 * Computes the signer's Z value from a key's group, public point and identity, and the signing
 * digest e = SM3(Z || message). The public entry points first turn the EVP_PKEY into an Sm2Key
 * with sm2_key_get, asking only for public parts, so public and private keys both work.
 * detail::Sm2Za writes the public point as fixed-length big-endian x and y and passes them, with
 * the group and the identity, to Sm2ZValue. detail::Sm2DigestZa always uses the default identity
 * and SM3.
 */
#include <cstring>

#include "base/Sm2ZValue.h"
#include "crypto/sm2dsa/sm2_internal.h"
#include "crypto/sm2dsa/sm2dsa.h"

namespace zr::gm {

bool detail::Sm2Za(const Sm2Key& key, ByteView id, const EVP_MD* md, std::vector<uint8_t>* out) {
    const EC_GROUP* group = key.group.get();
    const size_t len = sm2_field_bytes(group);
    // x goes in the first half and y in the second; on a GM curve len is 32, so xy holds 64 bytes.
    std::vector<uint8_t> xy(2 * len);
    BnCtxPtr ctx(BN_CTX_new());
    return ctx && sm2_point_to_xy(group, key.pub.get(), xy.data(), xy.data() + len, ctx.get()) &&
           Sm2ZValue(group, id, ByteView(xy.data(), len), ByteView(xy.data() + len, len), md, out);
}

int sm2_compute_za(const char* id, const EVP_MD* md, const EVP_PKEY* key, unsigned char* out,
                   size_t* outlen) {
    if (id == nullptr || out == nullptr || outlen == nullptr) return 0;
    if (md == nullptr) md = gm_sm3();
    // The capacity is checked before the key is looked at: for SM3, out must hold at least 32
    // bytes.
    if (md == nullptr || EVP_MD_get_size(md) <= 0 ||
        *outlen < static_cast<size_t>(EVP_MD_get_size(md))) {
        return 0;
    }
    std::optional<Sm2Key> k = sm2_key_get(key, false);
    std::vector<uint8_t> z;
    // The identity's length comes from strlen, so it ends at the first zero byte.
    if (!k || !detail::Sm2Za(*k, ByteView(reinterpret_cast<const uint8_t*>(id), std::strlen(id)),
                             md, &z)) {
        return 0;
    }
    // *outlen is changed only here; after any failure it still holds the caller's capacity.
    std::memcpy(out, z.data(), z.size());
    *outlen = z.size();
    return 1;
}

bool detail::Sm2DigestZa(const Sm2Key& key, ByteView msg, Sm3Digest* e) {
    std::vector<uint8_t> z;
    // Z always uses the default identity and SM3 here, and e hashes Z followed by msg.
    return gm_sm3() != nullptr && Sm2Za(key, ByteView(SM2_DEFAULT_ID), gm_sm3(), &z) &&
           sm3_digest({ByteView(z), msg}, e);
}

bool sm2_digest_za(const EVP_PKEY* key, ByteView msg, Sm3Digest* e) {
    std::optional<Sm2Key> k = sm2_key_get(key, false);
    return k && detail::Sm2DigestZa(*k, msg, e);
}

}  // namespace zr::gm
