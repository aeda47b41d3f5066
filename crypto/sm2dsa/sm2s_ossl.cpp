// The SM2 signature arithmetic: sign and verify over a digest e. Failures
// are queued in the SM2DSA library under the entry point they belong to.
#include "crypto/err/gm_err.h"
#include "crypto/gm_rand.h"
#include "crypto/sm2dsa/sm2_internal.h"

namespace zr::gm::detail {
namespace {

constexpr char kSetupFn[] = "SM2DSA_sign_setup";
constexpr char kSignFn[] = "SM2DSA_do_sign";
constexpr char kVerifyFn[] = "SM2DSA_do_verify";

// A fixed test nonce that always gives r = 0 or s = 0 must not loop forever;
// with real randomness a second draw is already vanishingly rare.
constexpr int kMaxSignAttempts = 16;

// e from the digest: a digest longer than the order keeps its leftmost bits.
bool DigestToInt(ByteView dgst, const BIGNUM* n, BIGNUM* e) {
    const size_t nbits = static_cast<size_t>(BN_num_bits(n));
    size_t len = dgst.size();
    if (8 * len > nbits) len = (nbits + 7) / 8;
    if (BN_bin2bn(dgst.data(), static_cast<int>(len), e) == nullptr) return false;
    if (8 * len > nbits && !BN_rshift(e, e, static_cast<int>(8 - nbits % 8))) return false;
    return true;
}

// The affine x of P.
bool AffineX(const EC_GROUP* group, const EC_POINT* p, BIGNUM* x, BN_CTX* ctx) {
    return !EC_POINT_is_at_infinity(group, p) &&
           EC_POINT_get_affine_coordinates(group, p, x, nullptr, ctx) == 1;
}

}  // namespace

bool Sm2SignSetup(const Sm2Key& key, ByteView dgst, BN_CTX* ctx, BIGNUM* k, BIGNUM* r) {
    const EC_GROUP* group = key.group.get();
    const BIGNUM* n = EC_GROUP_get0_order(group);
    BnPtr e(BN_new()), x1(BN_new()), t(BN_new());
    EcPointPtr kg(EC_POINT_new(group));
    if (ctx == nullptr || !e || !x1 || !t || !kg) {
        GM_SM2DSA_ERR(kSetupFn, GM_R_MALLOC_FAILURE);
        return false;
    }
    if (!DigestToInt(dgst, n, e.get())) {
        GM_SM2DSA_ERR(kSignFn, GM_R_BN_LIB);
        return false;
    }
    BN_set_flags(k, BN_FLG_CONSTTIME);
    for (int attempt = 0; attempt < kMaxSignAttempts; ++attempt) {
        if (!gm_rand_scalar(k, n)) {
            GM_SM2DSA_ERR(kSetupFn, GM_R_RANDOM_NUMBER_GENERATION_FAILED);
            return false;
        }
        // (x1, y1) = [k]G; r = (e + x1) mod n; again when r = 0 or r + k = n.
        if (EC_POINT_mul(group, kg.get(), k, nullptr, nullptr, ctx) != 1 ||
            !AffineX(group, kg.get(), x1.get(), ctx)) {
            GM_SM2DSA_ERR(kSetupFn, GM_R_EC_LIB);
            return false;
        }
        if (!BN_mod_add(r, e.get(), x1.get(), n, ctx) || !BN_add(t.get(), r, k)) {
            GM_SM2DSA_ERR(kSetupFn, GM_R_BN_LIB);
            return false;
        }
        if (!BN_is_zero(r) && BN_cmp(t.get(), n) != 0) return true;
    }
    // Only a fixed test source keeps drawing the same unusable nonce.
    GM_SM2DSA_ERR(kSetupFn, GM_R_RANDOM_NUMBER_GENERATION_FAILED);
    return false;
}

ECDSA_SIG* Sm2Sign(const Sm2Key& key, ByteView dgst, const BIGNUM* kIn, const BIGNUM* rIn) {
    // A precomputed pair comes whole or not at all.
    if (!key.priv || (kIn == nullptr) != (rIn == nullptr)) {
        GM_SM2DSA_ERR(kSignFn, GM_R_PASSED_NULL_PARAMETER);
        return nullptr;
    }
    const EC_GROUP* group = key.group.get();
    const BIGNUM* n = EC_GROUP_get0_order(group);
    const BIGNUM* d = key.priv.get();
    if (kIn != nullptr) {
        for (const BIGNUM* v : {kIn, rIn}) {
            if (BN_is_zero(v) || BN_is_negative(v) || BN_cmp(v, n) >= 0) {
                GM_SM2DSA_ERR(kSignFn, GM_R_BN_LIB);
                return nullptr;
            }
        }
    }
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr r(BN_new()), s(BN_new()), nm2(BN_dup(n));
    BnSecretPtr k(BN_secure_new()), dinv(BN_secure_new()), d1(BN_secure_new()),
        tmp(BN_secure_new());
    if (!ctx || !r || !s || !nm2 || !k || !dinv || !d1 || !tmp) {
        GM_SM2DSA_ERR(kSignFn, GM_R_MALLOC_FAILURE);
        return nullptr;
    }
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    BN_set_flags(d1.get(), BN_FLG_CONSTTIME);
    // (1 + d)^-1 mod n by Fermat (n is prime), in constant time.
    if (!BN_copy(d1.get(), d) || !BN_add_word(d1.get(), 1) || !BN_sub_word(nm2.get(), 2) ||
        !BN_mod_exp_mont_consttime(dinv.get(), d1.get(), nm2.get(), n, ctx.get(), nullptr)) {
        GM_SM2DSA_ERR(kSignFn, GM_R_BN_LIB);
        return nullptr;
    }
    for (int attempt = 0; attempt < kMaxSignAttempts; ++attempt) {
        if (kIn != nullptr) {
            // With a given pair the digest plays no part: r carries it.
            if (!BN_copy(k.get(), kIn) || !BN_copy(r.get(), rIn)) {
                GM_SM2DSA_ERR(kSignFn, GM_R_MALLOC_FAILURE);
                return nullptr;
            }
        } else if (!Sm2SignSetup(key, dgst, ctx.get(), k.get(), r.get())) {
            GM_SM2DSA_ERR(kSignFn, GM_R_EC_LIB);
            return nullptr;
        }
        // s = (1 + d)^-1 * (k - r * d) mod n; again when s = 0.
        if (!BN_mod_mul(tmp.get(), r.get(), d, n, ctx.get()) ||
            !BN_mod_sub(tmp.get(), k.get(), tmp.get(), n, ctx.get()) ||
            !BN_mod_mul(s.get(), dinv.get(), tmp.get(), n, ctx.get())) {
            GM_SM2DSA_ERR(kSignFn, GM_R_BN_LIB);
            return nullptr;
        }
        if (BN_is_zero(s.get())) {
            // A given pair cannot be drawn again: the caller needs a new set-up.
            if (kIn != nullptr) {
                GM_SM2DSA_ERR(kSignFn, GM_R_NEED_NEW_SETUP_VALUES);
                return nullptr;
            }
            continue;
        }
        EcdsaSigPtr sig(ECDSA_SIG_new());
        if (!sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) {
            GM_SM2DSA_ERR(kSignFn, GM_R_MALLOC_FAILURE);
            return nullptr;
        }
        r.release();
        s.release();
        return sig.release();
    }
    GM_SM2DSA_ERR(kSignFn, GM_R_RANDOM_NUMBER_GENERATION_FAILED);
    return nullptr;
}

int Sm2Verify(const Sm2Key& key, ByteView dgst, const ECDSA_SIG* sig) {
    const BIGNUM* r = sig != nullptr ? ECDSA_SIG_get0_r(sig) : nullptr;
    const BIGNUM* s = sig != nullptr ? ECDSA_SIG_get0_s(sig) : nullptr;
    if (r == nullptr || s == nullptr) {
        GM_SM2DSA_ERR(kVerifyFn, GM_R_MISSING_PARAMETERS);
        return -1;
    }
    const EC_GROUP* group = key.group.get();
    const BIGNUM* n = EC_GROUP_get0_order(group);
    // r and s in [1, n-1].
    if (BN_is_zero(r) || BN_is_negative(r) || BN_cmp(r, n) >= 0 || BN_is_zero(s) ||
        BN_is_negative(s) || BN_cmp(s, n) >= 0) {
        GM_SM2DSA_ERR(kVerifyFn, GM_R_BAD_SIGNATURE);
        return 0;
    }
    BnCtxPtr ctx(BN_CTX_new());
    BnPtr e(BN_new()), t(BN_new()), x1(BN_new()), rr(BN_new());
    EcPointPtr pt(EC_POINT_new(group));
    if (!ctx || !e || !t || !x1 || !rr || !pt) {
        GM_SM2DSA_ERR(kVerifyFn, GM_R_MALLOC_FAILURE);
        return -1;
    }
    // t = (r + s) mod n must not be 0.
    if (!DigestToInt(dgst, n, e.get()) || !BN_mod_add(t.get(), r, s, n, ctx.get()) ||
        BN_is_zero(t.get())) {
        GM_SM2DSA_ERR(kVerifyFn, GM_R_BN_LIB);
        return -1;
    }
    // (x1, y1) = [s]G + [t]P; R = (e + x1) mod n must equal r.
    if (EC_POINT_mul(group, pt.get(), s, key.pub.get(), t.get(), ctx.get()) != 1) {
        GM_SM2DSA_ERR(kVerifyFn, GM_R_EC_LIB);
        return -1;
    }
    if (EC_POINT_is_at_infinity(group, pt.get())) return 0;
    if (!AffineX(group, pt.get(), x1.get(), ctx.get())) {
        GM_SM2DSA_ERR(kVerifyFn, GM_R_EC_LIB);
        return -1;
    }
    if (!BN_mod_add(rr.get(), e.get(), x1.get(), n, ctx.get())) {
        GM_SM2DSA_ERR(kVerifyFn, GM_R_BN_LIB);
        return -1;
    }
    return BN_cmp(rr.get(), r) == 0 ? 1 : 0;
}

}  // namespace zr::gm::detail
