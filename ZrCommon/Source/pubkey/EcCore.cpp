/*
 * Turns the parameters of a short Weierstrass curve over a prime field into a Curve and builds key
 * pairs and ECDSA on it. A Curve comes either from the process-wide cache that Named keeps per
 * OpenSSL nid, or from FromParams after its field and order pass a primality test. In both cases
 * Init runs before the curve is handed out. Init caches p, a Montgomery context for the order n,
 * the byte width keyBytes and the six parameters as bytes. Points and scalars cross this layer as
 * fixed-width, big-endian, right-aligned bytes. Each routine makes its own BN_CTX. Private keys
 * must lie in [1, n-2], and LoadPrivate and GenKey both hold to that range.
 */
#include "pubkey/EcCore.h"

#include <openssl/crypto.h>

#include <map>
#include <mutex>

#include "ZrError.h"
#include "core/ZrRandom.h"

namespace zr::ec {

// Only stores the group. The object is usable only after Init succeeds, which is why both
// factories call Init before handing a Curve out.
Curve::Curve(EcGroupPtr group) : group_(std::move(group)) {}

// Reads p, a, b and the generator back from the group and builds the Montgomery context for n that
// EcdsaSign uses. Returns false on any OpenSSL failure or when the widest value exceeds kMaxBytes.
bool Curve::Init() {
    BnCtxPtr bn(BN_CTX_new());
    BnPtr a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
    field_.reset(BN_new());
    orderMont_.reset(BN_MONT_CTX_new());
    const EC_GROUP* g = group_.get();
    const EC_POINT* gen = EC_GROUP_get0_generator(g);
    if (!bn || !field_ || !a || !b || !gx || !gy || !orderMont_ || gen == nullptr ||
        EC_GROUP_get_curve(g, field_.get(), a.get(), b.get(), bn.get()) != 1 ||
        EC_POINT_get_affine_coordinates(g, gen, gx.get(), gy.get(), bn.get()) != 1 ||
        BN_MONT_CTX_set(orderMont_.get(), order(), bn.get()) != 1) {
        return false;
    }
    // The width is the wider of p and n. For secp224k1, p has 224 bits (28 bytes) and n has 225
    // bits (29 bytes), so every coordinate and scalar is written in 29 bytes.
    const int bytes = std::max(BN_num_bytes(field_.get()), BN_num_bytes(order()));
    if (bytes <= 0 || static_cast<size_t>(bytes) > kMaxBytes) return false;
    keyBytes_ = static_cast<size_t>(bytes);
    params_.resize(6 * keyBytes_);
    // i walks the six slots in the order p, a, b, Gx, Gy, n that param() and zParams() rely on.
    // ToBytes left-pads each value with zeros.
    int i = 0;
    for (const BIGNUM* v :
         {static_cast<const BIGNUM*>(field_.get()), static_cast<const BIGNUM*>(a.get()),
          static_cast<const BIGNUM*>(b.get()), static_cast<const BIGNUM*>(gx.get()),
          static_cast<const BIGNUM*>(gy.get()), order()}) {
        if (!ToBytes(v, params_.data() + keyBytes_ * i++, keyBytes_)) return false;
    }
    return true;
}

// Curves are created on first request and kept for the process. The mutex guards the map, and
// because each curve sits behind a unique_ptr, a returned pointer stays valid when later entries
// are inserted.
const Curve* Curve::Named(int nid) {
    static std::mutex mutex;
    static std::map<int, std::unique_ptr<Curve>> curves;
    std::lock_guard<std::mutex> lock(mutex);
    auto it = curves.find(nid);
    if (it == curves.end()) {
        std::unique_ptr<Curve> c(new Curve(EcGroupPtr(EC_GROUP_new_by_curve_name(nid))));
        // A failed build is stored as a null entry, so later calls for that nid return null at
        // once without asking OpenSSL again.
        if (!c->group_ || !c->Init()) c.reset();
        it = curves.emplace(nid, std::move(c)).first;
    }
    return it->second.get();
}

std::unique_ptr<Curve> Curve::FromParams(ByteView p, ByteView a, ByteView b, ByteView gx,
                                         ByteView gy, ByteView n) {
    // Each parameter must have between 1 and kMaxBytes bytes before any number is built from it.
    for (ByteView v : {p, a, b, gx, gy, n}) {
        if (v.empty() || v.size() > kMaxBytes) return nullptr;
    }
    BnCtxPtr bn(BN_CTX_new());
    BnPtr bp = FromBytes(p.data(), p.size()), ba = FromBytes(a.data(), a.size()),
          bb = FromBytes(b.data(), b.size()), bx = FromBytes(gx.data(), gx.size()),
          by = FromBytes(gy.data(), gy.size()), bnn = FromBytes(n.data(), n.size());
    if (!bn || !bp || !ba || !bb || !bx || !by || !bnn) return nullptr;
    // OpenSSL accepts composite moduli here; a curve needs a prime field and
    // a prime order.
    if (BN_check_prime(bp.get(), bn.get(), nullptr) != 1 ||
        BN_check_prime(bnn.get(), bn.get(), nullptr) != 1) {
        return nullptr;
    }
    EcGroupPtr group(EC_GROUP_new_curve_GFp(bp.get(), ba.get(), bb.get(), bn.get()));
    if (!group) return nullptr;
    EcPointPtr g(EC_POINT_new(group.get()));
    // OpenSSL refuses a generator that is off the curve. The generator is declared with order n
    // and cofactor one.
    if (!g ||
        EC_POINT_set_affine_coordinates(group.get(), g.get(), bx.get(), by.get(), bn.get()) != 1 ||
        EC_GROUP_set_generator(group.get(), g.get(), bnn.get(), BN_value_one()) != 1) {
        return nullptr;
    }
    std::unique_ptr<Curve> curve(new Curve(std::move(group)));
    return curve->Init() ? std::move(curve) : nullptr;
}

// Reads big-endian bytes into a new number. Leading zero bytes are dropped, so a right-aligned
// value reads back unchanged.
BnPtr FromBytes(const uint8_t* in, size_t len) {
    return BnPtr(BN_bin2bn(in, static_cast<int>(len), nullptr));
}

// BN_bn2binpad returns -1 when v needs more than len bytes, so a value too large for the buffer
// gives false rather than a truncated result.
bool ToBytes(const BIGNUM* v, uint8_t* out, size_t len) {
    return BN_bn2binpad(v, out, static_cast<int>(len)) == static_cast<int>(len);
}

// The number is allocated from OpenSSL's secure heap. The result is null when allocation or
// parsing fails.
BnSecretPtr SecretFromBytes(const uint8_t* in, size_t len) {
    BnSecretPtr v(BN_secure_new());
    if (v && BN_bin2bn(in, static_cast<int>(len), v.get()) != nullptr) {
        BN_set_flags(v.get(), BN_FLG_CONSTTIME);
        return v;
    }
    return nullptr;
}

// Both coordinates are read as keyBytes long. The comparison with p comes before OpenSSL sees the
// values, so only the canonical encoding of a point is accepted.
EcPointPtr ecc_point_from_bytes(const Curve& curve, const uint8_t* X, const uint8_t* Y,
                                BN_CTX* bn) {
    BnPtr x = FromBytes(X, curve.keyBytes()), y = FromBytes(Y, curve.keyBytes());
    EcPointPtr p(EC_POINT_new(curve.group()));
    if (!x || !y || !p || BN_cmp(x.get(), curve.field()) >= 0 ||
        BN_cmp(y.get(), curve.field()) >= 0 ||
        EC_POINT_set_affine_coordinates(curve.group(), p.get(), x.get(), y.get(), bn) != 1) {
        return nullptr;
    }
    return p;
}

// The point at infinity has no affine coordinates, so it is rejected before they are read. X and Y
// each receive keyBytes bytes.
bool ecc_point_to_bytes(const Curve& curve, const EC_POINT* p, uint8_t* X, uint8_t* Y, BN_CTX* bn) {
    BnPtr x(BN_new()), y(BN_new());
    return x && y && EC_POINT_is_at_infinity(curve.group(), p) == 0 &&
           EC_POINT_get_affine_coordinates(curve.group(), p, x.get(), y.get(), bn) == 1 &&
           ToBytes(x.get(), X, curve.keyBytes()) && ToBytes(y.get(), Y, curve.keyBytes());
}

// Builds the point and discards it, so the answer carries exactly the range and on-curve checks of
// ecc_point_from_bytes.
bool PointOnCurve(const Curve& curve, const uint8_t* X, const uint8_t* Y) {
    BnCtxPtr bn(BN_CTX_new());
    return bn && ecc_point_from_bytes(curve, X, Y, bn.get()) != nullptr;
}

bool RandomScalar(const BIGNUM* upper, BIGNUM* out) {
    const int bits = BN_num_bits(upper);
    const int bytes = (bits + 7) / 8;
    uint8_t buf[kMaxBytes];
    if (bytes <= 0 || static_cast<size_t>(bytes) > sizeof buf) return false;
    bool ok = false;
    // Uses rejection sampling. Each draw is below 2^bits, and a draw of zero or of at least upper
    // is redrawn, which keeps the result uniform. The loop stops after 1000 draws or at the first
    // failure of the random source or of BN_bin2bn.
    for (int tries = 0; tries < 1000 && !ok; ++tries) {
        if (!RandomBytes(buf, static_cast<size_t>(bytes))) break;
        // Clears the bits above the top bit of upper. For a 225-bit bound, bytes is 29 and bits %
        // 8 is 1, so the first byte is masked with 0xFF >> 7 = 0x01.
        if (bits % 8 != 0) buf[0] &= static_cast<uint8_t>(0xFF >> (8 - bits % 8));
        if (BN_bin2bn(buf, bytes, out) == nullptr) break;
        ok = !BN_is_zero(out) && BN_cmp(out, upper) < 0;
    }
    // The whole buffer is wiped on success and on failure alike, since it held candidate scalar
    // bytes.
    OPENSSL_cleanse(buf, sizeof buf);
    if (ok) BN_set_flags(out, BN_FLG_CONSTTIME);
    return ok;
}

// The bound is n - 1 and the comparison is strict, so both d = 0 and d = n - 1 give null.
BnSecretPtr LoadPrivate(const Curve& curve, const uint8_t* d) {
    BnSecretPtr v = SecretFromBytes(d, curve.keyBytes());
    BnPtr limit(BN_dup(curve.order()));
    if (!v || !limit || !BN_sub_word(limit.get(), 1) || BN_is_zero(v.get()) ||
        BN_cmp(v.get(), limit.get()) >= 0) {
        return nullptr;
    }
    return v;
}

// Drawing below n - 1 gives d in [1, n-2], the range LoadPrivate accepts, so PublicFromPrivate
// never rejects the new key for its range. The public point is derived from the bytes already
// written to d.
bool GenKey(const Curve& curve, uint8_t* d, uint8_t* X, uint8_t* Y) {
    BnSecretPtr k(BN_secure_new());
    BnPtr limit(BN_dup(curve.order()));
    return k && limit && BN_sub_word(limit.get(), 1) && RandomScalar(limit.get(), k.get()) &&
           ToBytes(k.get(), d, curve.keyBytes()) && PublicFromPrivate(curve, d, X, Y) == ZR_OK;
}

// ZR_ERR_INVALID_PARAM comes only from LoadPrivate. Allocation, multiplication and encoding
// failures all give ZR_ERR_FAILED.
uint32_t PublicFromPrivate(const Curve& curve, const uint8_t* d, uint8_t* X, uint8_t* Y) {
    BnCtxPtr bn(BN_CTX_new());
    BnSecretPtr k = LoadPrivate(curve, d);
    if (!k) return ZR_ERR_INVALID_PARAM;
    EcPointPtr p(EC_POINT_new(curve.group()));
    if (!bn || !p ||
        EC_POINT_mul(curve.group(), p.get(), k.get(), nullptr, nullptr, bn.get()) != 1 ||
        !ecc_point_to_bytes(curve, p.get(), X, Y, bn.get())) {
        return ZR_ERR_FAILED;
    }
    return ZR_OK;
}

uint32_t EcdsaSign(const Curve& curve, const uint8_t* d, const uint8_t* e, uint8_t* r, uint8_t* s) {
    BnSecretPtr dk = LoadPrivate(curve, d);
    if (!dk) return ZR_ERR_INVALID_PARAM;
    const EC_GROUP* group = curve.group();
    const BIGNUM* n = curve.order();
    BN_MONT_CTX* mont = curve.orderMont();
    BnCtxPtr bn(BN_CTX_new());
    BnSecretPtr k(BN_secure_new()), kInv(BN_secure_new()), dMont(BN_secure_new());
    BnPtr en = FromBytes(e, curve.keyBytes()), x1(BN_new()), rn(BN_new()), sn(BN_new()),
          t(BN_new()), nMinus2(BN_dup(n));
    EcPointPtr kG(EC_POINT_new(group));
    if (!bn || !k || !kInv || !dMont || !en || !x1 || !rn || !sn || !t || !nMinus2 || !kG) {
        return ZR_ERR_NO_MEMORY;
    }
    // These flags make the inverse of k and the Montgomery form of d take OpenSSL's constant-time
    // paths.
    BN_set_flags(kInv.get(), BN_FLG_CONSTTIME);
    BN_set_flags(dMont.get(), BN_FLG_CONSTTIME);
    // n - 2 is the exponent of the Fermat inverse, which needs n to be prime. e is reduced below n
    // here because BN_mod_add_quick requires both operands below n.
    if (!BN_sub_word(nMinus2.get(), 2) ||
        !BN_to_montgomery(dMont.get(), dk.get(), mont, bn.get()) ||
        !BN_nnmod(en.get(), en.get(), n, bn.get())) {
        return ZR_ERR_FAILED;
    }
    // Each pass draws a fresh k in [1, n-1]. A zero r or a zero s starts a new pass with a new k,
    // and after 100 passes signing fails.
    for (int tries = 0; tries < 100; ++tries) {
        if (!RandomScalar(n, k.get()) ||
            EC_POINT_mul(group, kG.get(), k.get(), nullptr, nullptr, bn.get()) != 1 ||
            EC_POINT_get_affine_coordinates(group, kG.get(), x1.get(), nullptr, bn.get()) != 1 ||
            !BN_nnmod(rn.get(), x1.get(), n, bn.get())) {
            return ZR_ERR_FAILED;
        }
        if (BN_is_zero(rn.get())) continue;
        // s = k^-1 (e + r d) mod n; k^-1 = k^(n-2) by a constant-time
        // exponentiation, r d as a Montgomery product with d in that form.
        if (!BN_mod_exp_mont_consttime(kInv.get(), k.get(), nMinus2.get(), n, bn.get(), mont) ||
            !BN_mod_mul_montgomery(t.get(), rn.get(), dMont.get(), mont, bn.get()) ||
            !BN_mod_add_quick(sn.get(), en.get(), t.get(), n) ||
            !BN_mod_mul(sn.get(), sn.get(), kInv.get(), n, bn.get())) {
            return ZR_ERR_FAILED;
        }
        if (BN_is_zero(sn.get())) continue;
        // r and s are each written right-aligned in keyBytes bytes.
        return ToBytes(rn.get(), r, curve.keyBytes()) && ToBytes(sn.get(), s, curve.keyBytes())
                   ? ZR_OK
                   : ZR_ERR_FAILED;
    }
    return ZR_ERR_FAILED;
}

uint32_t EcdsaVerify(const Curve& curve, const uint8_t* X, const uint8_t* Y, const uint8_t* e,
                     const uint8_t* r, const uint8_t* s) {
    const EC_GROUP* group = curve.group();
    const BIGNUM* n = curve.order();
    BnCtxPtr bn(BN_CTX_new());
    if (!bn) return ZR_ERR_NO_MEMORY;
    // A public point that is off the curve or out of range is reported as invalid input, not as a
    // failed verification.
    EcPointPtr pub = ecc_point_from_bytes(curve, X, Y, bn.get());
    if (!pub) return ZR_ERR_INVALID_PARAM;
    const size_t len = curve.keyBytes();
    // e is read keyBytes long, like r and s, and is reduced modulo n before it is used.
    BnPtr rn = FromBytes(r, len), sn = FromBytes(s, len), en = FromBytes(e, len), w(BN_new()),
          u1(BN_new()), u2(BN_new()), x1(BN_new());
    EcPointPtr pt(EC_POINT_new(group));
    if (!rn || !sn || !en || !w || !u1 || !u2 || !x1 || !pt) return ZR_ERR_NO_MEMORY;
    if (BN_is_zero(rn.get()) || BN_is_zero(sn.get()) || BN_cmp(rn.get(), n) >= 0 ||
        BN_cmp(sn.get(), n) >= 0) {
        return ZR_ERR_VERIFY_FAILED;
    }
    // R' = [e/s]G + [r/s]P; valid when x(R') mod n = r.
    if (BN_mod_inverse(w.get(), sn.get(), n, bn.get()) == nullptr ||
        !BN_nnmod(en.get(), en.get(), n, bn.get()) ||
        !BN_mod_mul(u1.get(), en.get(), w.get(), n, bn.get()) ||
        !BN_mod_mul(u2.get(), rn.get(), w.get(), n, bn.get()) ||
        EC_POINT_mul(group, pt.get(), u1.get(), pub.get(), u2.get(), bn.get()) != 1 ||
        EC_POINT_is_at_infinity(group, pt.get()) != 0 ||
        EC_POINT_get_affine_coordinates(group, pt.get(), x1.get(), nullptr, bn.get()) != 1 ||
        !BN_nnmod(x1.get(), x1.get(), n, bn.get())) {
        return ZR_ERR_VERIFY_FAILED;
    }
    // r was checked to be below n, so comparing it with x(R') mod n is an exact equality test.
    return BN_cmp(x1.get(), rn.get()) == 0 ? ZR_OK : ZR_ERR_VERIFY_FAILED;
}

}  // namespace zr::ec
