// The signer's Z value of GM/T 0003.2, in one place for every layer:
//   Z = H(ENTL || ID || a || b || xG || yG || xA || yA)
// ENTL is the identity's length in bits as two big-endian octets; a, b and
// the base point G are the curve's, (xA, yA) the signer's public point,
// each as big-endian octets of the field's length. The hash is the
// caller's: the common library's own SM3, or an OpenSSL digest.
#pragma once

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "base/ByteReader.h"
#include "base/OsslPtr.h"

namespace zr {

// The longest identity whose length in bits ENTL holds.
inline constexpr size_t kSm2MaxIdLength = 0xFFFF / 8;

// Hands the octets Z is the hash of to update(ByteView), in order: curve is
// a || b || xG || yG, x and y the signer's point. False, and nothing handed
// over, for an identity longer than kSm2MaxIdLength.
template <typename Update>
bool Sm2ZInput(ByteView id, ByteView curve, ByteView x, ByteView y, Update&& update) {
    if (id.size() > kSm2MaxIdLength) return false;
    const size_t bits = id.size() * 8;
    const uint8_t entl[2] = {static_cast<uint8_t>(bits >> 8), static_cast<uint8_t>(bits)};
    update(ByteView(entl, sizeof entl));
    update(id);
    update(curve);
    update(x);
    update(y);
    return true;
}

// a || b || xG || yG of an OpenSSL curve, each of the field's length.
inline bool Sm2CurveOctets(const EC_GROUP* group, std::vector<uint8_t>* out) {
    const int len = (EC_GROUP_get_degree(group) + 7) / 8;
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
    if (!ctx || !p || !a || !b || !gx || !gy || len <= 0 ||
        EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), ctx.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx.get(), gy.get(),
                                        ctx.get()) != 1) {
        return false;
    }
    out->assign(4 * static_cast<size_t>(len), 0);
    uint8_t* at = out->data();
    for (const BIGNUM* v : {a.get(), b.get(), gx.get(), gy.get()}) {
        if (BN_bn2binpad(v, at, len) != len) return false;
        at += len;
    }
    return true;
}

// Z over an OpenSSL curve with the digest md; out receives its length.
inline bool Sm2ZValue(const EC_GROUP* group, ByteView id, ByteView x, ByteView y, const EVP_MD* md,
                      std::vector<uint8_t>* out) {
    std::vector<uint8_t> curve;
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    const int mdLen = md != nullptr ? EVP_MD_get_size(md) : 0;
    if (!ctx || mdLen <= 0 || !Sm2CurveOctets(group, &curve) ||
        EVP_DigestInit_ex(ctx.get(), md, nullptr) != 1) {
        return false;
    }
    bool fed = true;
    if (!Sm2ZInput(id, ByteView(curve.data(), curve.size()), x, y, [&](ByteView part) {
            fed = fed && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
        })) {
        return false;
    }
    out->resize(static_cast<size_t>(mdLen));
    unsigned int written = 0;
    return fed && EVP_DigestFinal_ex(ctx.get(), out->data(), &written) == 1 &&
           written == static_cast<unsigned int>(mdLen);
}

}  // namespace zr
