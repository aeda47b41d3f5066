#include "pubkey/Sm2Core.h"

#include <openssl/crypto.h>
#include <openssl/obj_mac.h>

#include <cstring>

#include "ZrError.h"
#include "base/Sm2ZValue.h"
#include "core/ZrRandom.h"
#include "hash/Sm3.h"
#include "pubkey/Sm2Point.h"

namespace zr::sm2 {
namespace {

bool ToBytes(const BIGNUM* v, uint8_t* out) {
    return ec::ToBytes(v, out, kLen);
}

BnPtr FromBytes(const uint8_t* in) {
    return ec::FromBytes(in, kLen);
}

using ec::ecc_point_from_bytes;
using ec::ecc_point_to_bytes;
using ec::LoadPrivate;
using ec::RandomScalar;

// The SM3 state lives in the caller's ZrSm2EncCtx, which is only
// 4-byte aligned: it is copied in and out rather than used in place.
static_assert(sizeof(Sm3Ctx) <= sizeof(ZrSm2EncCtx::sm3State), "ZrSm2EncCtx too small");

struct EncState {
    ZrSm2EncCtx ctx;
    Sm3Ctx hash;
    explicit EncState(const ZrSm2EncCtx& in) : ctx(in) {
        std::memcpy(&hash, in.sm3State, sizeof hash);
    }
    ~EncState() {
        OPENSSL_cleanse(&ctx, sizeof ctx);
        OPENSSL_cleanse(&hash, sizeof hash);
    }
    void Store(ZrSm2EncCtx& out) {
        std::memcpy(ctx.sm3State, &hash, sizeof hash);
        out = ctx;
    }
};

void Sm3Of(std::initializer_list<ByteView> parts, uint8_t* out) {
    Sm3Ctx c;
    Sm3Init(&c);
    for (const ByteView& p : parts) Sm3Update(p.size(), &c, p.data());
    Sm3Final(out, &c);
    OPENSSL_cleanse(&c, sizeof c);
}

bool Sm2IsNonZero(const uint8_t* p, size_t len) {
    uint8_t acc = 0;
    for (size_t i = 0; i < len; ++i) acc |= p[i];
    return acc != 0;
}

}  // namespace

const Curve& Recommended() {
    // An instance of its own: the routines below recognise it and run on the
    // arithmetic specialised for its prime. Other holders of OpenSSL's SM2
    // curve (the nine-curve layer) keep the generic code.
    static const std::unique_ptr<Curve> curve = [] {
        const Curve* c = Curve::Named(NID_sm2);
        if (c == nullptr || c->keyBytes() != kLen) abort();  // OpenSSL without SM2
        auto own = Curve::FromParams(ByteView(c->param(0), kLen), ByteView(c->param(1), kLen),
                                     ByteView(c->param(2), kLen), ByteView(c->param(3), kLen),
                                     ByteView(c->param(4), kLen), ByteView(c->param(5), kLen));
        if (!own) abort();
        return own;
    }();
    return *curve;
}

namespace {

bool Fast(const Curve& curve) {
    return &curve == &Recommended();
}

// A nonce or key uniform in [1, n - 1 - margin], drawn through the library's
// random source like ec::RandomScalar (so that tests can inject a fixed k).
bool Sm2RandomScalar(uint8_t* k, unsigned margin) {
    for (int tries = 0; tries < 1000; ++tries) {
        if (!RandomBytes(k, kLen)) return false;
        if (sm2p::ScalarInRange(k, margin)) return true;
    }
    return false;
}

uint32_t SignFast(const uint8_t* d, const uint8_t* e, uint8_t* r, uint8_t* s) {
    if (!sm2p::ScalarInRange(d, 1)) return ZR_ERR_INVALID_PARAM;
    SecureBytes k(kLen);
    for (int tries = 0; tries < 100; ++tries) {
        if (!Sm2RandomScalar(k.data(), 0)) return ZR_SM2_ERR_FAILED;
        if (sm2p::SignWithNonce(d, e, k.data(), r, s) != 0) return ZR_OK;
    }
    return ZR_SM2_ERR_FAILED;
}

uint32_t VerifyFast(const uint8_t* X, const uint8_t* Y, const uint8_t* e, const uint8_t* r,
                    const uint8_t* s) {
    if (!sm2p::OnCurve(X, Y)) return ZR_SM2_ERR_POINT;
    if (!sm2p::ScalarInRange(r, 0) || !sm2p::ScalarInRange(s, 0)) return ZR_SM2_ERR_FAILED;
    return sm2p::VerifyDigest(X, Y, e, r, s) ? ZR_OK : ZR_SM2_ERR_FAILED;
}

}  // namespace

uint32_t Sm2PointCheck(const Curve& curve, const uint8_t* X, const uint8_t* Y) {
    if (Fast(curve)) return sm2p::OnCurve(X, Y) ? ZR_OK : ZR_SM2_ERR_POINT;
    return ec::PointOnCurve(curve, X, Y) ? ZR_OK : ZR_SM2_ERR_POINT;
}

uint32_t Sm2GenKeyCore(const Curve& curve, uint8_t* d, uint8_t* X, uint8_t* Y) {
    if (Fast(curve)) {
        return Sm2RandomScalar(d, 1) && sm2p::BaseMul(d, X, Y) ? ZR_OK : ZR_SM2_ERR_FAILED;
    }
    return ec::GenKey(curve, d, X, Y) ? ZR_OK : ZR_SM2_ERR_FAILED;
}

uint32_t Sm2PublicFromPrivate(const Curve& curve, const uint8_t* d, uint8_t* X, uint8_t* Y) {
    if (Fast(curve)) {
        if (!sm2p::ScalarInRange(d, 1)) return ZR_ERR_INVALID_PARAM;
        return sm2p::BaseMul(d, X, Y) ? ZR_OK : ZR_SM2_ERR_FAILED;
    }
    const uint32_t rc = ec::PublicFromPrivate(curve, d, X, Y);
    return rc == ZR_OK || rc == ZR_ERR_INVALID_PARAM ? rc : ZR_SM2_ERR_FAILED;
}

uint32_t Sm2SignCore(const Curve& curve, const uint8_t* d, const uint8_t* e, uint8_t* r,
                     uint8_t* s) {
    if (Fast(curve)) return SignFast(d, e, r, s);
    BnSecretPtr dk = LoadPrivate(curve, d);
    if (!dk) return ZR_ERR_INVALID_PARAM;
    const EC_GROUP* group = curve.group();
    const BIGNUM* n = curve.order();
    BN_MONT_CTX* mont = curve.orderMont();
    BnCtxPtr bn(BN_CTX_new());
    BnSecretPtr k(BN_secure_new()), dInv(BN_secure_new()), dMont(BN_secure_new());
    BnPtr en = FromBytes(e), x1(BN_new()), rn(BN_new()), sn(BN_new()), t(BN_new()),
          nMinus2(BN_dup(n));
    EcPointPtr kG(EC_POINT_new(group));
    if (!bn || !k || !dInv || !dMont || !en || !x1 || !rn || !sn || !t || !nMinus2 || !kG) {
        return ZR_SM2_ERR_FAILED;
    }
    BN_set_flags(dInv.get(), BN_FLG_CONSTTIME);
    BN_set_flags(dMont.get(), BN_FLG_CONSTTIME);
    // (1 + d)^-1 = (1 + d)^(n-2) mod n, by a constant-time exponentiation;
    // d in Montgomery form for the constant-time product r * d.
    if (!BN_sub_word(nMinus2.get(), 2) || !BN_copy(t.get(), dk.get()) || !BN_add_word(t.get(), 1) ||
        !BN_mod_exp_mont_consttime(dInv.get(), t.get(), nMinus2.get(), n, bn.get(), mont) ||
        !BN_to_montgomery(dMont.get(), dk.get(), mont, bn.get()) ||
        !BN_nnmod(en.get(), en.get(), n, bn.get())) {
        return ZR_SM2_ERR_FAILED;
    }
    for (int tries = 0; tries < 100; ++tries) {
        if (!RandomScalar(n, k.get()) ||
            EC_POINT_mul(group, kG.get(), k.get(), nullptr, nullptr, bn.get()) != 1 ||
            EC_POINT_get_affine_coordinates(group, kG.get(), x1.get(), nullptr, bn.get()) != 1 ||
            !BN_mod_add(rn.get(), en.get(), x1.get(), n, bn.get())) {
            return ZR_SM2_ERR_FAILED;
        }
        // r = 0 or r + k = n: draw again.
        if (BN_is_zero(rn.get()) || !BN_add(t.get(), rn.get(), k.get())) continue;
        if (BN_cmp(t.get(), n) == 0) continue;
        // s = (1 + d)^-1 * (k - r * d) mod n
        if (!BN_mod_mul_montgomery(t.get(), rn.get(), dMont.get(), mont, bn.get()) ||
            !BN_mod_sub_quick(sn.get(), k.get(), t.get(), n) ||
            !BN_to_montgomery(sn.get(), sn.get(), mont, bn.get()) ||
            !BN_mod_mul_montgomery(sn.get(), sn.get(), dInv.get(), mont, bn.get())) {
            return ZR_SM2_ERR_FAILED;
        }
        if (BN_is_zero(sn.get())) continue;
        return ToBytes(rn.get(), r) && ToBytes(sn.get(), s) ? ZR_OK : ZR_SM2_ERR_FAILED;
    }
    return ZR_SM2_ERR_FAILED;
}

uint32_t Sm2VerifyCore(const Curve& curve, const uint8_t* X, const uint8_t* Y, const uint8_t* e,
                       const uint8_t* r, const uint8_t* s) {
    if (Fast(curve)) return VerifyFast(X, Y, e, r, s);
    const EC_GROUP* group = curve.group();
    const BIGNUM* n = curve.order();
    BnCtxPtr bn(BN_CTX_new());
    if (!bn) return ZR_SM2_ERR_FAILED;
    EcPointPtr pub = ecc_point_from_bytes(curve, X, Y, bn.get());
    if (!pub) return ZR_SM2_ERR_POINT;
    BnPtr rn = FromBytes(r), sn = FromBytes(s), en = FromBytes(e), t(BN_new()), x1(BN_new());
    EcPointPtr pt(EC_POINT_new(group));
    if (!rn || !sn || !en || !t || !x1 || !pt) return ZR_SM2_ERR_FAILED;
    if (BN_is_zero(rn.get()) || BN_is_zero(sn.get()) || BN_cmp(rn.get(), n) >= 0 ||
        BN_cmp(sn.get(), n) >= 0) {
        return ZR_SM2_ERR_FAILED;
    }
    // (x1', y1') = [s]G + [t]P with t = (r + s) mod n
    if (!BN_mod_add_quick(t.get(), rn.get(), sn.get(), n) || BN_is_zero(t.get()) ||
        EC_POINT_mul(group, pt.get(), sn.get(), pub.get(), t.get(), bn.get()) != 1 ||
        EC_POINT_get_affine_coordinates(group, pt.get(), x1.get(), nullptr, bn.get()) != 1 ||
        !BN_mod_add(t.get(), en.get(), x1.get(), n, bn.get())) {
        return ZR_SM2_ERR_FAILED;
    }
    return BN_cmp(t.get(), rn.get()) == 0 ? ZR_OK : ZR_SM2_ERR_FAILED;
}

uint32_t Sm2ZaCore(const Curve& curve, std::string_view id, const uint8_t* X, const uint8_t* Y,
                   uint8_t* za) {
    if (id.size() > kSm2MaxIdLength) return ZR_ERR_INVALID_PARAM;
    if (Sm2PointCheck(curve, X, Y) != ZR_OK) return ZR_SM2_ERR_POINT;
    Sm3Ctx c;
    Sm3Init(&c);
    Sm2ZInput(ByteView(id), curve.zParams(), ByteView(X, kLen), ByteView(Y, kLen),
              [&c](ByteView part) { Sm3Update(part.size(), &c, part.data()); });
    Sm3Final(za, &c);
    OPENSSL_cleanse(&c, sizeof c);
    return ZR_OK;
}

uint32_t DigestWithZ(const Curve& curve, const uint8_t* X, const uint8_t* Y, ByteView msg,
                     uint8_t* e) {
    uint8_t z[kLen];
    const uint32_t rc = Sm2ZaCore(curve, kDefaultId, X, Y, z);
    if (rc != ZR_OK) return rc;
    Sm3Of({ByteView(z, kLen), msg}, e);
    return ZR_OK;
}

void Sm2Kdf(ByteView z, uint32_t counter, uint8_t* out, size_t len) {
    // z is absorbed once; each block continues from that state.
    Sm3Ctx base, c;
    Sm3Init(&base);
    Sm3Update(z.size(), &base, z.data());
    uint8_t block[kLen];
    while (len > 0) {
        const uint8_t ct[4] = {static_cast<uint8_t>(counter >> 24),
                               static_cast<uint8_t>(counter >> 16),
                               static_cast<uint8_t>(counter >> 8), static_cast<uint8_t>(counter)};
        c = base;
        Sm3Update(sizeof ct, &c, ct);
        const size_t n = len < kLen ? len : kLen;
        if (n == kLen) {
            Sm3Final(out, &c);
        } else {
            Sm3Final(block, &c);
            std::memcpy(out, block, n);
        }
        out += n;
        len -= n;
        ++counter;
    }
    OPENSSL_cleanse(block, sizeof block);
    OPENSSL_cleanse(&base, sizeof base);
    OPENSSL_cleanse(&c, sizeof c);
}

// A message's k is chosen, and C1 written, by its first step that carries
// data: an empty step before it has no key stream to look at, so it writes
// nothing and leaves the state as it was.
size_t EncryptUpdateLen(const ZrSm2EncCtx& ctx, size_t inLen, bool final) {
    if (!ctx.started && inLen == 0 && !final) return 0;
    return (ctx.started ? 0 : kC1Len) + inLen + (final ? kC3Len : 0);
}

uint32_t Sm2EncryptUpdate(const Curve& curve, const uint8_t* X, const uint8_t* Y, ZrSm2EncCtx& ctx,
                          ByteView in, bool final, uint8_t* out) {
    const EC_GROUP* group = curve.group();
    const bool fast = Fast(curve);
    BnCtxPtr bn;
    EcPointPtr pub;
    if (fast) {
        if (!sm2p::OnCurve(X, Y)) return ZR_ERR_BAD_DATA;
    } else {
        bn.reset(BN_CTX_new());
        if (!bn) return ZR_ERR_NO_MEMORY;
        pub = ecc_point_from_bytes(curve, X, Y, bn.get());
        if (!pub) return ZR_ERR_BAD_DATA;
    }
    if ((!final && in.size() % 64 != 0) || (final && in.empty() && !ctx.started)) {
        return ZR_ERR_INVALID_PARAM;
    }
    if (!ctx.started && in.empty()) return ZR_OK;
    // Work on a copy, so that a failed step leaves the caller's state intact.
    EncState st(ctx);
    const bool fresh = !st.ctx.started;
    BnSecretPtr k;
    EcPointPtr c1, p2;
    SecureBytes t(in.size()), kFast(kLen);
    if (!fast) {
        k.reset(BN_secure_new());
        c1.reset(EC_POINT_new(group));
        p2.reset(EC_POINT_new(group));
        if (!k || !c1 || !p2) return ZR_ERR_NO_MEMORY;
    }
    uint8_t* pos = out;
    for (int tries = 0;; ++tries) {
        pos = out;
        if (fresh && fast) {
            if (tries == 100 || !Sm2RandomScalar(kFast.data(), 0) ||
                !sm2p::BaseMulAndMul(kFast.data(), X, Y, pos, pos + kLen, st.ctx.xy2,
                                     st.ctx.xy2 + kLen)) {
                return ZR_ERR_FAILED;
            }
        } else if (fresh) {
            if (tries == 100 || !RandomScalar(curve.order(), k.get()) ||
                EC_POINT_mul(group, c1.get(), k.get(), nullptr, nullptr, bn.get()) != 1 ||
                EC_POINT_mul(group, p2.get(), nullptr, pub.get(), k.get(), bn.get()) != 1 ||
                !ecc_point_to_bytes(curve, c1.get(), pos, pos + kLen, bn.get()) ||
                !ecc_point_to_bytes(curve, p2.get(), st.ctx.xy2, st.ctx.xy2 + kLen, bn.get())) {
                return ZR_ERR_FAILED;
            }
        }
        if (fresh) {
            pos += kC1Len;
            st.ctx.started = 1;
            st.ctx.counter = 1;
            Sm3Init(&st.hash);
            Sm3Update(kLen, &st.hash, st.ctx.xy2);
        }
        Sm2Kdf(ByteView(st.ctx.xy2, sizeof st.ctx.xy2), st.ctx.counter, t.data(), t.size());
        // An all-zero key stream t would send the message in the clear, and
        // decryption refuses it: choose k again. Only the step that chose k
        // can, as later steps find C1 written; so that step keeps k only
        // once its own key stream (at least one byte: empty steps before it
        // chose nothing) has a byte that is not zero. Then the whole t has
        // one, whatever later steps bring, and a message in one step is
        // treated exactly as the standard says.
        if (!fresh || Sm2IsNonZero(t.data(), t.size())) break;
    }
    for (size_t i = 0; i < in.size(); ++i) pos[i] = in[i] ^ t[i];
    pos += in.size();
    Sm3Update(in.size(), &st.hash, in.data());
    st.ctx.counter += static_cast<uint32_t>(in.size() / kLen);
    if (final) {
        Sm3Update(kLen, &st.hash, st.ctx.xy2 + kLen);
        Sm3Final(pos, &st.hash);
        OPENSSL_cleanse(&ctx, sizeof ctx);  // a spent state: zero, as for a new message
    } else {
        st.Store(ctx);
    }
    return ZR_OK;
}

uint32_t Sm2EncryptOnce(const Curve& curve, const uint8_t* X, const uint8_t* Y, ByteView in,
                        uint8_t* out) {
    ZrSm2EncCtx ctx{};
    return Sm2EncryptUpdate(curve, X, Y, ctx, in, true, out);
}

namespace {

// The rest of a decryption once (x2, y2) = [d]C1 is known.
uint32_t DecryptWith(const SecureBytes& xy2, ByteView in, uint32_t mode, SecureBytes& plain) {
    const size_t len = in.size() - kOverhead;
    SecureBytes t(len);
    Sm2Kdf(ByteView(xy2.data(), xy2.size()), 1, t.data(), len);
    if (!Sm2IsNonZero(t.data(), len)) return ZR_SM2_ERR_FAILED;

    SecureBytes m(len);
    uint8_t u[kC3Len];
    // The orders to try: C1C3C2 first.
    for (uint32_t order : {ZR_SM2_C1C3C2, ZR_SM2_C1C2C3}) {
        if ((mode & order) == 0) continue;
        const uint8_t* c3 = order == ZR_SM2_C1C3C2 ? in.data() + kC1Len : in.end() - kC3Len;
        const uint8_t* c2 =
            order == ZR_SM2_C1C3C2 ? in.data() + kC1Len + kC3Len : in.data() + kC1Len;
        for (size_t i = 0; i < len; ++i) m[i] = c2[i] ^ t[i];
        Sm3Of({ByteView(xy2.data(), kLen), ByteView(m.data(), len),
               ByteView(xy2.data() + kLen, kLen)},
              u);
        if (CRYPTO_memcmp(u, c3, kC3Len) == 0) {
            plain = std::move(m);
            return ZR_OK;
        }
    }
    return ZR_SM2_ERR_FAILED;
}

}  // namespace

uint32_t Sm2DecryptCore(const Curve& curve, const uint8_t* d, ByteView in, uint32_t mode,
                        SecureBytes& plain) {
    if (in.size() < kOverhead) return ZR_SM2_ERR_FAILED;
    SecureBytes xy2(2 * kLen);
    if (Fast(curve)) {
        if (!sm2p::OnCurve(in.data(), in.data() + kLen)) return ZR_SM2_ERR_POINT;
        if (!sm2p::ScalarInRange(d, 1)) return ZR_ERR_INVALID_PARAM;
        if (!sm2p::sm2_point_mul32(xy2.data(), xy2.data() + kLen, d, in.data(), in.data() + kLen)) {
            return ZR_SM2_ERR_FAILED;
        }
        return DecryptWith(xy2, in, mode, plain);
    }
    BnCtxPtr bn(BN_CTX_new());
    if (!bn) return ZR_SM2_ERR_FAILED;
    EcPointPtr c1 = ecc_point_from_bytes(curve, in.data(), in.data() + kLen, bn.get());
    if (!c1) return ZR_SM2_ERR_POINT;
    BnSecretPtr dk = LoadPrivate(curve, d);
    if (!dk) return ZR_ERR_INVALID_PARAM;
    EcPointPtr p2(EC_POINT_new(curve.group()));
    if (!p2 || EC_POINT_mul(curve.group(), p2.get(), nullptr, c1.get(), dk.get(), bn.get()) != 1 ||
        !ecc_point_to_bytes(curve, p2.get(), xy2.data(), xy2.data() + kLen, bn.get())) {
        return ZR_SM2_ERR_FAILED;
    }
    return DecryptWith(xy2, in, mode, plain);
}

}  // namespace zr::sm2
