/*
 * Moves SM2 keys between OpenSSL EVP_PKEYs and the group, point and scalar form this module
 * computes with. sm2_key_get pulls group, curve, private scalar and public point out of an SM2 or
 * EC key, checking ranges. sm2_pkey_new_private and sm2_pkey_new_public go the other way from raw
 * bytes, building OSSL_PARAM sets through FromParts. GM_NID_sm2_256 is written by name; any other
 * curve that gm_group_new accepts is written out parameter by parameter and held as an EC key. The
 * helpers keep no shared state.
 */
#include "crypto/sm2dsa/sm2_key.h"

#include <openssl/core_names.h>
#include <openssl/param_build.h>

#include <vector>

#include "crypto/objects/gm_objects.h"

namespace zr::gm {
namespace {

// Uncompressed point: 04 || x || y with 32-byte coordinates on the GM curves;
// room for a 521-bit curve so that foreign keys are read and then refused.
constexpr size_t kMaxPointBytes = 1 + 2 * 66;

// EC_POINT_point2oct returns 0 on failure or when the buffer is too small, so an empty result
// signals failure to callers.
std::vector<uint8_t> PointBytes(const EC_GROUP* group, const EC_POINT* point, BN_CTX* ctx) {
    std::vector<uint8_t> out(kMaxPointBytes);
    const size_t n = EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, out.data(),
                                        out.size(), ctx);
    out.resize(n);
    return out;
}

// The parameters of a key. OSSL_PARAM_BLD keeps pointers to the values until
// OSSL_PARAM_BLD_to_param, so they live here.
struct KeyParams {
    // Allocated up front; PushGroup checks each for null before use.
    BnPtr p{BN_new()}, a{BN_new()}, b{BN_new()};
    std::vector<uint8_t> generator, pub;
};

// The name of the recommended curve, every parameter of the example curve.
bool PushGroup(OSSL_PARAM_BLD* bld, int curveNid, const EC_GROUP* group, KeyParams* v,
               BN_CTX* ctx) {
    // The named curve needs only its name. The remaining branch pushes the field type, p, a, b,
    // generator, order and cofactor.
    if (curveNid == GM_NID_sm2_256) {
        return OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, SN_sm2, 0) == 1;
    }
    if (!v->p || !v->a || !v->b ||
        !EC_GROUP_get_curve(group, v->p.get(), v->a.get(), v->b.get(), ctx)) {
        return false;
    }
    // The generator is written as an uncompressed point, and empty means failure.
    v->generator = PointBytes(group, EC_GROUP_get0_generator(group), ctx);
    return !v->generator.empty() &&
           OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_EC_FIELD_TYPE, SN_X9_62_prime_field,
                                           0) == 1 &&
           OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_P, v->p.get()) == 1 &&
           OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_A, v->a.get()) == 1 &&
           OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_B, v->b.get()) == 1 &&
           OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_EC_GENERATOR, v->generator.data(),
                                            v->generator.size()) == 1 &&
           OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_ORDER, EC_GROUP_get0_order(group)) == 1 &&
           OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_EC_COFACTOR,
                                  EC_GROUP_get0_cofactor(group)) == 1;
}

// values and bld stay alive until OSSL_PARAM_BLD_to_param has copied the data, so both are locals
// of this function.
EVP_PKEY* FromParts(int curveNid, const EC_GROUP* group, const EC_POINT* pub, const BIGNUM* d,
                    BN_CTX* ctx) {
    ParamBldPtr bld(OSSL_PARAM_BLD_new());
    KeyParams values;
    values.pub = PointBytes(group, pub, ctx);
    if (!bld || values.pub.empty() || !PushGroup(bld.get(), curveNid, group, &values, ctx) ||
        OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, values.pub.data(),
                                         values.pub.size()) != 1) {
        return nullptr;
    }
    // The private scalar is optional; with it the key is built as a keypair, without it as a
    // public key only.
    if (d != nullptr && OSSL_PARAM_BLD_push_BN(bld.get(), OSSL_PKEY_PARAM_PRIV_KEY, d) != 1) {
        return nullptr;
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(bld.get()));
    // OpenSSL's SM2 key management takes named curves only, so the explicit
    // example curve is held as an EC key.
    EvpPkeyCtxPtr pctx(
        EVP_PKEY_CTX_new_from_name(nullptr, curveNid == GM_NID_sm2_256 ? "SM2" : "EC", nullptr));
    EVP_PKEY* pkey = nullptr;
    if (!params || !pctx || EVP_PKEY_fromdata_init(pctx.get()) != 1 ||
        EVP_PKEY_fromdata(pctx.get(), &pkey, d != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY,
                          params.get()) != 1) {
        return nullptr;
    }
    return pkey;
}

}  // namespace

// Builds a fresh group from the key's parameters, which works for named and explicit curves alike.
// The caller owns the result.
EcGroupPtr sm2_pkey_group(const EVP_PKEY* pkey) {
    if (pkey == nullptr || !(EVP_PKEY_is_a(pkey, "SM2") || EVP_PKEY_is_a(pkey, "EC"))) {
        return nullptr;
    }
    OSSL_PARAM* raw = nullptr;
    if (EVP_PKEY_todata(pkey, EVP_PKEY_KEY_PARAMETERS, &raw) != 1) return nullptr;
    ParamPtr params(raw);
    return EcGroupPtr(EC_GROUP_new_from_params(params.get(), nullptr, nullptr));
}

// The degree is in bits, rounded up to bytes. Example: 256 bits gives (256 + 7) / 8 = 32.
size_t sm2_field_bytes(const EC_GROUP* group) {
    return (static_cast<size_t>(EC_GROUP_get_degree(group)) + 7) / 8;
}

bool sm2_point_to_xy(const EC_GROUP* group, const EC_POINT* point, uint8_t* x, uint8_t* y,
                     BN_CTX* ctx) {
    // Both coordinates are left-padded to the field size. The point at infinity has no affine
    // coordinates and is refused.
    const int len = static_cast<int>(sm2_field_bytes(group));
    BnPtr bx(BN_new()), by(BN_new());
    return bx && by && !EC_POINT_is_at_infinity(group, point) &&
           EC_POINT_get_affine_coordinates(group, point, bx.get(), by.get(), ctx) == 1 &&
           BN_bn2binpad(bx.get(), x, len) == len && BN_bn2binpad(by.get(), y, len) == len;
}

// Each coordinate must be exactly the field size, for example 32 bytes on a 256-bit curve.
EcPointPtr sm2_point_from_xy(const EC_GROUP* group, ByteView x, ByteView y, BN_CTX* ctx) {
    const size_t len = sm2_field_bytes(group);
    if (x.size() != len || y.size() != len) return nullptr;
    BnPtr p(BN_new());
    BnPtr bx(BN_bin2bn(x.data(), static_cast<int>(len), nullptr));
    BnPtr by(BN_bin2bn(y.data(), static_cast<int>(len), nullptr));
    EcPointPtr point(EC_POINT_new(group));
    // Setting the coordinates checks that the point is on the curve, but
    // takes them modulo p; only the canonical form is accepted.
    if (!p || !bx || !by || !point ||
        EC_GROUP_get_curve(group, p.get(), nullptr, nullptr, ctx) != 1 ||
        BN_cmp(bx.get(), p.get()) >= 0 || BN_cmp(by.get(), p.get()) >= 0 ||
        EC_POINT_set_affine_coordinates(group, point.get(), bx.get(), by.get(), ctx) != 1) {
        return nullptr;
    }
    return point;
}

// An EC key counts only when its group is a GM curve according to gm_group_curve.
bool sm2_pkey_is_sm2(const EVP_PKEY* pkey) {
    if (pkey == nullptr) return false;
    if (EVP_PKEY_is_a(pkey, "SM2")) return true;
    if (!EVP_PKEY_is_a(pkey, "EC")) return false;
    EcGroupPtr group = sm2_pkey_group(pkey);
    return group && gm_group_curve(group.get()) != GM_NID_undef;
}

std::optional<Sm2Key> sm2_key_get(const EVP_PKEY* pkey, bool needPrivate) {
    if (pkey == nullptr || !(EVP_PKEY_is_a(pkey, "SM2") || EVP_PKEY_is_a(pkey, "EC"))) {
        return std::nullopt;
    }
    Sm2Key key;
    key.group = sm2_pkey_group(pkey);
    if (!key.group) return std::nullopt;
    key.curve = gm_group_curve(key.group.get());
    if (key.curve == GM_NID_undef) return std::nullopt;
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return std::nullopt;
    const BIGNUM* n = EC_GROUP_get0_order(key.group.get());

    if (needPrivate) {
        // A secure BIGNUM to read into; OpenSSL fills the one it is given.
        BIGNUM* d = BN_secure_new();
        key.priv.reset(d);
        if (d == nullptr) return std::nullopt;
        const int got = EVP_PKEY_get_bn_param(pkey, OSSL_PKEY_PARAM_PRIV_KEY, &d);
        if (d != key.priv.get()) key.priv.reset(d);
        if (got != 1) return std::nullopt;
        BN_set_flags(d, BN_FLG_CONSTTIME);
        // d = n - 1 would make 1 + d, the signature's divisor, zero.
        BnPtr max(BN_dup(n));
        if (!max || !BN_sub_word(max.get(), 2) || BN_is_zero(d) || BN_is_negative(d) ||
            BN_cmp(d, max.get()) > 0) {
            return std::nullopt;
        }
    }

    key.pub.reset(EC_POINT_new(key.group.get()));
    if (!key.pub) return std::nullopt;
    uint8_t buf[kMaxPointBytes];
    size_t len = 0;
    // The public point is read from the key when present. Otherwise it is derived as d·G, which
    // needs the private scalar read above.
    if (EVP_PKEY_get_octet_string_param(pkey, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len) ==
        1) {
        if (EC_POINT_oct2point(key.group.get(), key.pub.get(), buf, len, ctx.get()) != 1) {
            return std::nullopt;
        }
    } else if (!key.priv || EC_POINT_mul(key.group.get(), key.pub.get(), key.priv.get(), nullptr,
                                         nullptr, ctx.get()) != 1) {
        return std::nullopt;
    }
    // Rejects a public point at infinity or off the curve, whichever way it was obtained.
    if (EC_POINT_is_at_infinity(key.group.get(), key.pub.get()) ||
        EC_POINT_is_on_curve(key.group.get(), key.pub.get(), ctx.get()) != 1) {
        return std::nullopt;
    }
    return key;
}

EVP_PKEY* sm2_pkey_new_private(int curveNid, ByteView d) {
    EcGroupPtr group(gm_group_new(curveNid));
    BnCtxPtr ctx(BN_CTX_new());
    // d must be exactly the field size in bytes, so leading zeros must be present.
    if (!group || !ctx || d.size() != sm2_field_bytes(group.get())) return nullptr;
    BnSecretPtr bd(BN_secure_new());
    if (!bd || BN_bin2bn(d.data(), static_cast<int>(d.size()), bd.get()) == nullptr) {
        return nullptr;
    }
    BN_set_flags(bd.get(), BN_FLG_CONSTTIME);
    // Same range as in sm2_key_get: [1, n-2].
    BnPtr max(BN_dup(EC_GROUP_get0_order(group.get())));
    if (!max || !BN_sub_word(max.get(), 2) || BN_is_zero(bd.get()) ||
        BN_cmp(bd.get(), max.get()) > 0) {
        return nullptr;
    }
    EcPointPtr pub(EC_POINT_new(group.get()));
    if (!pub || EC_POINT_mul(group.get(), pub.get(), bd.get(), nullptr, nullptr, ctx.get()) != 1) {
        return nullptr;
    }
    // The public point d·G is passed along with d, so the built key carries both halves.
    return FromParts(curveNid, group.get(), pub.get(), bd.get(), ctx.get());
}

EVP_PKEY* sm2_pkey_new_public(int curveNid, ByteView x, ByteView y) {
    EcGroupPtr group(gm_group_new(curveNid));
    BnCtxPtr ctx(BN_CTX_new());
    if (!group || !ctx) return nullptr;
    EcPointPtr pub = sm2_point_from_xy(group.get(), x, y, ctx.get());
    if (!pub) return nullptr;
    // With no private scalar, FromParts builds a public-only key from the checked point.
    return FromParts(curveNid, group.get(), pub.get(), nullptr, ctx.get());
}

}  // namespace zr::gm
