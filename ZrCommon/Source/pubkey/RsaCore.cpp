#include "pubkey/RsaCore.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "ZrError.h"
#include "base/OsslPtr.h"

namespace zr::rsa {
namespace {

BnSecretPtr Secret(const uint8_t* in, size_t len) {
    BnSecretPtr v(BN_secure_new());
    if (v && BN_bin2bn(in, static_cast<int>(len), v.get()) != nullptr) {
        BN_set_flags(v.get(), BN_FLG_CONSTTIME);
        return v;
    }
    return nullptr;
}

BnSecretPtr GetParam(const EVP_PKEY* key, const char* name) {
    BIGNUM* v = nullptr;
    if (EVP_PKEY_get_bn_param(key, name, &v) != 1) return nullptr;
    return BnSecretPtr(v);
}

bool Put(const BIGNUM* v, uint8_t* out, size_t len) {
    return BN_bn2binpad(v, out, static_cast<int>(len)) == static_cast<int>(len);
}

// A Montgomery context for a secret modulus (its set-up inverts in constant
// time when the modulus carries the flag).
BnMontCtxPtr SecretMont(const BIGNUM* m, BN_CTX* bn) {
    BnMontCtxPtr mont(BN_MONT_CTX_new());
    if (!mont || BN_MONT_CTX_set(mont.get(), m, bn) != 1) return nullptr;
    return mont;
}

// The Montgomery contexts of the last few public moduli. Setting one up
// (R^2 mod n, a long division) costs almost half of a verification with
// e = 65537, and a verifier meets the same few keys again and again. Moduli
// are public; a context is only read once made, so several threads may use
// one at a time, and one replaced here lives on until its users let go.
class PublicMontCache {
public:
    std::shared_ptr<BN_MONT_CTX> Get(ByteView n, const BIGNUM* bnN, BN_CTX* bn) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Slot& s : slots_) {
                if (s.mont && s.n.size() == n.size() &&
                    std::memcmp(s.n.data(), n.data(), n.size()) == 0) {
                    return s.mont;
                }
            }
        }
        std::shared_ptr<BN_MONT_CTX> mont(BN_MONT_CTX_new(), BN_MONT_CTX_free);
        if (!mont || BN_MONT_CTX_set(mont.get(), bnN, bn) != 1) return nullptr;
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& s = slots_[next_];
        next_ = (next_ + 1) % slots_.size();
        s.n.assign(n.begin(), n.end());
        s.mont = mont;
        return mont;
    }

private:
    struct Slot {
        std::vector<uint8_t> n;
        std::shared_ptr<BN_MONT_CTX> mont;
    };
    std::mutex mutex_;
    std::array<Slot, 8> slots_{};
    size_t next_ = 0;
};

PublicMontCache& MontCache() {
    static PublicMontCache cache;
    return cache;
}

// r = x^e mod n for x < n, odd n and odd e > 1, in Montgomery form from the
// top bit of e down. The last step multiplies by x itself rather than by x R,
// which also takes the result out of Montgomery form: for e = 65537 that is
// 18 Montgomery operations where the general routine takes 19.
bool OddPowerMont(BIGNUM* r, const BIGNUM* x, uint32_t e, ByteView n, const BIGNUM* bnN,
                  BN_CTX* bn) {
    const std::shared_ptr<BN_MONT_CTX> mont = MontCache().Get(n, bnN, bn);
    BnPtr xr(BN_new()), t(BN_new());
    if (!mont || !xr || !t || !BN_to_montgomery(xr.get(), x, mont.get(), bn) ||
        !BN_copy(t.get(), xr.get())) {
        return false;
    }
    int top = 31;
    while ((e >> top) == 0) --top;
    for (int i = top - 1; i >= 1; --i) {
        if (!BN_mod_mul_montgomery(t.get(), t.get(), t.get(), mont.get(), bn)) return false;
        if (((e >> i) & 1) != 0 &&
            !BN_mod_mul_montgomery(t.get(), t.get(), xr.get(), mont.get(), bn)) {
            return false;
        }
    }
    return BN_mod_mul_montgomery(t.get(), t.get(), t.get(), mont.get(), bn) &&
           BN_mod_mul_montgomery(r, t.get(), x, mont.get(), bn);
}

}  // namespace

uint32_t Generate(uint32_t bits, uint8_t* n, uint8_t* e, uint8_t* d, uint8_t* p, uint8_t* q,
                  uint8_t* dp, uint8_t* dq, uint8_t* qinv) {
    const size_t len = bits / 8, half = bits / 16;
    BnCtxPtr bn(BN_CTX_new());
    if (!bn) return ZR_ERR_NO_MEMORY;
    for (int tries = 0; tries < 4; ++tries) {
        EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        EVP_PKEY* raw = nullptr;
        if (!ctx || EVP_PKEY_keygen_init(ctx.get()) != 1 ||
            EVP_PKEY_CTX_set_rsa_keygen_bits(ctx.get(), static_cast<int>(bits)) != 1 ||
            EVP_PKEY_generate(ctx.get(), &raw) != 1) {
            return 0xFFFFFFFFu;
        }
        EvpPkeyPtr key(raw);
        BnSecretPtr bp = GetParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR1);
        BnSecretPtr bq = GetParam(key.get(), OSSL_PKEY_PARAM_RSA_FACTOR2);
        BnSecretPtr bdp = GetParam(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT1);
        BnSecretPtr bdq = GetParam(key.get(), OSSL_PKEY_PARAM_RSA_EXPONENT2);
        BnSecretPtr bqinv = GetParam(key.get(), OSSL_PKEY_PARAM_RSA_COEFFICIENT1);
        BnSecretPtr bn_n = GetParam(key.get(), OSSL_PKEY_PARAM_RSA_N);
        BnSecretPtr be = GetParam(key.get(), OSSL_PKEY_PARAM_RSA_E);
        if (!bp || !bq || !bdp || !bdq || !bqinv || !bn_n || !be) return 0xFFFFFFFFu;
        if (BN_num_bits(bp.get()) != static_cast<int>(bits / 2) ||
            BN_num_bits(bq.get()) != static_cast<int>(bits / 2) ||
            BN_num_bits(bn_n.get()) != static_cast<int>(bits)) {
            continue;
        }
        // d = e^-1 mod (p - 1)(q - 1), the form the key encoders expect.
        BnSecretPtr phi(BN_secure_new()), p1(BN_secure_new()), q1(BN_secure_new()),
            bd(BN_secure_new());
        if (!phi || !p1 || !q1 || !bd) return ZR_ERR_NO_MEMORY;
        BN_set_flags(p1.get(), BN_FLG_CONSTTIME);
        BN_set_flags(phi.get(), BN_FLG_CONSTTIME);
        if (!BN_sub(p1.get(), bp.get(), BN_value_one()) ||
            !BN_sub(q1.get(), bq.get(), BN_value_one()) ||
            !BN_mul(phi.get(), p1.get(), q1.get(), bn.get()) ||
            BN_mod_inverse(bd.get(), be.get(), phi.get(), bn.get()) == nullptr) {
            return 0xFFFFFFFFu;
        }
        if (!Put(bn_n.get(), n, len) || !Put(bd.get(), d, len) || !Put(bp.get(), p, half) ||
            !Put(bq.get(), q, half) || !Put(bdp.get(), dp, half) || !Put(bdq.get(), dq, half) ||
            !Put(bqinv.get(), qinv, half) || !Put(be.get(), e, 4)) {
            return 0xFFFFFFFFu;
        }
        return ZR_OK;
    }
    return 0xFFFFFFFFu;
}

uint32_t ExponentFromBytes(const uint8_t* e, uint32_t eLen) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < eLen; ++i) v = (v << 8) | e[i];
    return v;
}

uint32_t Public(ByteView n, uint32_t e, const uint8_t* in, uint8_t* out, bool belowN) {
    BnCtxPtr bn(BN_CTX_new());
    BnPtr bnN(BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr));
    BnPtr x(BN_bin2bn(in, static_cast<int>(n.size()), nullptr)), r(BN_new());
    if (!bn || !bnN || !x || !r) return ZR_ERR_NO_MEMORY;
    if (BN_is_zero(bnN.get()) || e == 0) return ZR_ERR_INVALID_PARAM;
    if (BN_cmp(x.get(), bnN.get()) >= 0) {
        if (belowN) return ZR_ERR_VERIFY_FAILED;
        if (!BN_nnmod(x.get(), x.get(), bnN.get(), bn.get())) return ZR_ERR_NO_MEMORY;
    }
    bool ok;
    if (BN_is_odd(bnN.get()) && (e & 1) != 0 && e != 1) {
        ok = OddPowerMont(r.get(), x.get(), e, n, bnN.get(), bn.get());
    } else {
        // Even moduli and exponents (no RSA key has them) and e = 1.
        BnPtr be(BN_new());
        ok = be && BN_set_word(be.get(), e) &&
             BN_mod_exp(r.get(), x.get(), be.get(), bnN.get(), bn.get()) == 1;
    }
    if (!ok || !Put(r.get(), out, n.size())) return ZR_ERR_FAILED;
    return ZR_OK;
}

uint32_t PrivateD(ByteView n, const uint8_t* d, const uint8_t* in, uint8_t* out) {
    BnCtxPtr bn(BN_CTX_new());
    BnPtr bnN(BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr));
    BnSecretPtr bd = Secret(d, n.size()), x = Secret(in, n.size()), r(BN_secure_new());
    if (!bn || !bnN || !bd || !x || !r) return ZR_ERR_NO_MEMORY;
    if (!BN_is_odd(bnN.get()) || BN_is_zero(bd.get())) return ZR_ERR_INVALID_PARAM;
    BnMontCtxPtr mont = SecretMont(bnN.get(), bn.get());
    if (!mont || !BN_nnmod(x.get(), x.get(), bnN.get(), bn.get()) ||
        BN_mod_exp_mont_consttime(r.get(), x.get(), bd.get(), bnN.get(), bn.get(), mont.get()) !=
            1 ||
        !Put(r.get(), out, n.size())) {
        return ZR_ERR_FAILED;
    }
    return ZR_OK;
}

uint32_t PrivateCrt(uint32_t modLen, const uint8_t* p, const uint8_t* q, const uint8_t* dp,
                    const uint8_t* dq, const uint8_t* qinv, const uint8_t* in, uint8_t* out) {
    const size_t half = modLen / 2;
    BnCtxPtr bn(BN_CTX_new());
    BnSecretPtr bp = Secret(p, half), bq = Secret(q, half), bdp = Secret(dp, half),
                bdq = Secret(dq, half), bqinv = Secret(qinv, half), c = Secret(in, modLen);
    BnSecretPtr m1(BN_secure_new()), m2(BN_secure_new()), h(BN_secure_new()), r(BN_secure_new());
    if (!bn || !bp || !bq || !bdp || !bdq || !bqinv || !c || !m1 || !m2 || !h || !r) {
        return ZR_ERR_NO_MEMORY;
    }
    if (!BN_is_odd(bp.get()) || !BN_is_odd(bq.get()) || BN_is_one(bp.get()) ||
        BN_is_one(bq.get())) {
        return ZR_ERR_INVALID_PARAM;
    }
    for (BIGNUM* v : {m1.get(), m2.get(), h.get(), r.get()}) BN_set_flags(v, BN_FLG_CONSTTIME);
    BnMontCtxPtr montP = SecretMont(bp.get(), bn.get()), montQ = SecretMont(bq.get(), bn.get());
    if (!montP || !montQ) return ZR_ERR_FAILED;
    // m1 = c^dp mod p, m2 = c^dq mod q; both at once where the CPU allows.
    if (!BN_mod(h.get(), c.get(), bp.get(), bn.get()) ||
        !BN_mod(r.get(), c.get(), bq.get(), bn.get()) ||
        BN_mod_exp_mont_consttime_x2(m1.get(), h.get(), bdp.get(), bp.get(), montP.get(), m2.get(),
                                     r.get(), bdq.get(), bq.get(), montQ.get(), bn.get()) != 1) {
        return ZR_ERR_FAILED;
    }
    // h = qinv * (m1 - m2) mod p, then m = m2 + h * q
    if (!BN_mod_sub(h.get(), m1.get(), m2.get(), bp.get(), bn.get()) ||
        !BN_to_montgomery(h.get(), h.get(), montP.get(), bn.get()) ||
        !BN_mod_mul_montgomery(h.get(), h.get(), bqinv.get(), montP.get(), bn.get()) ||
        !BN_mul(r.get(), h.get(), bq.get(), bn.get()) || !BN_add(r.get(), r.get(), m2.get()) ||
        !Put(r.get(), out, modLen)) {
        return ZR_ERR_FAILED;
    }
    return ZR_OK;
}

bool IsPkcs1Type1Block(ByteView block, ByteView content) {
    if (block.size() < 11 + content.size() || block[0] != 0x00 || block[1] != 0x01) return false;
    const size_t sep = block.size() - content.size() - 1;
    // Every byte between the block type and the separator is FF: at least 8.
    uint8_t bad = block[sep];
    for (size_t i = 2; i < sep; ++i) bad |= static_cast<uint8_t>(block[i] ^ 0xFF);
    return bad == 0 && CRYPTO_memcmp(block.data() + sep + 1, content.data(), content.size()) == 0;
}

}  // namespace zr::rsa
