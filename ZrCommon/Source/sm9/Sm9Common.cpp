// What the SM9 algorithms share: the hash functions H1 and H2, scalars
// modulo N, the identity's point and the checked pairing.
#include <openssl/bn.h>
#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "base/OsslPtr.h"
#include "core/ZrRandom.h"
#include "hash/Sm3.h"
#include "sm9/Sm9Core.h"
#include "sm9/Sm9Params.h"

namespace zr::sm9 {

namespace {

// ceil(5 * 256 / 32) bytes of hash output go into H1 and H2, so that the
// reduction mod N - 1 is close to uniform.
constexpr size_t kHashLen = 40;

BnPtr NewBn() {
    BnPtr bn(BN_new());
    if (!bn) throw std::bad_alloc();
    return bn;
}

BnSecretPtr NewSecretBn() {
    BnSecretPtr bn(BN_secure_new());
    if (!bn) throw std::bad_alloc();
    BN_set_flags(bn.get(), BN_FLG_CONSTTIME);
    return bn;
}

BnCtxPtr NewCtx() {
    BnCtxPtr ctx(BN_CTX_secure_new());
    if (!ctx) throw std::bad_alloc();
    return ctx;
}

const BIGNUM* Order() {
    static const BIGNUM* n = [] {
        BIGNUM* bn = BN_bin2bn(SystemParams().n, kScalarLen, nullptr);
        if (bn == nullptr) throw std::bad_alloc();
        return bn;
    }();
    return n;
}

void ToScalar(const BIGNUM* bn, uint8_t* out) {
    BN_bn2binpad(bn, out, kScalarLen);
}

void Hv(uint8_t prefix, ByteView a, ByteView b, uint8_t* out) {
    SecureBytes z(1 + a.size() + b.size());
    z[0] = prefix;
    if (!a.empty()) std::memcpy(z.data() + 1, a.data(), a.size());
    if (!b.empty()) std::memcpy(z.data() + 1 + a.size(), b.data(), b.size());
    uint8_t ha[kHashLen];
    Sm3Kdf(ha, z.data(), z.size(), kHashLen);
    BnCtxPtr ctx = NewCtx();
    BnPtr h = NewBn(), nMinus1 = NewBn();
    if (BN_bin2bn(ha, kHashLen, h.get()) == nullptr || BN_copy(nMinus1.get(), Order()) == nullptr ||
        !BN_sub_word(nMinus1.get(), 1) || !BN_mod(h.get(), h.get(), nMinus1.get(), ctx.get()) ||
        !BN_add_word(h.get(), 1)) {
        throw std::bad_alloc();
    }
    ToScalar(h.get(), out);
}

}  // namespace

void H1(ByteView id, uint8_t hid, uint8_t* out) {
    Hv(0x01, id, ByteView(&hid, 1), out);
}

void H2(ByteView msg, const uint8_t* w, uint8_t* out) {
    Hv(0x02, msg, ByteView(w, kFp12Len), out);
}

bool ScalarInRange(const uint8_t* k) {
    // Big-endian comparison with N without early exit.
    const uint8_t* n = SystemParams().n;
    int less = 0, decided = 0;
    uint8_t any = 0;
    for (size_t i = 0; i < kScalarLen; ++i) {
        const int lt = k[i]<n[i], gt = k[i]> n[i];
        less |= lt & ~decided;
        decided |= lt | gt;
        any |= k[i];
    }
    return (less & (any != 0)) != 0;
}

bool RandomScalar(uint8_t* k) {
    // Rejection sampling: N is above 2^255, so a draw is kept with a
    // probability of about 0.7.
    for (int tries = 0; tries < 128; ++tries) {
        if (!RandomBytes(k, kScalarLen)) break;
        if (ScalarInRange(k)) return true;
    }
    OPENSSL_cleanse(k, kScalarLen);
    return false;
}

uint32_t TakeOrDrawScalar(uint8_t* k) {
    uint8_t any = 0;
    for (size_t i = 0; i < kScalarLen; ++i) any |= k[i];
    if (any == 0) return RandomScalar(k) ? ZR_OK : ZR_ERR_FAILED;
    return ScalarInRange(k) ? ZR_OK : ZR_ERR_INVALID_PARAM;
}

uint32_t UserKeyScalar(const uint8_t* k, const uint8_t* h, uint8_t* t2) {
    BnCtxPtr ctx = NewCtx();
    BnSecretPtr bk = NewSecretBn(), t1 = NewSecretBn(), inv = NewSecretBn(), e = NewSecretBn();
    if (BN_bin2bn(k, kScalarLen, bk.get()) == nullptr ||
        BN_bin2bn(h, kScalarLen, t1.get()) == nullptr ||
        !BN_mod_add(t1.get(), t1.get(), bk.get(), Order(), ctx.get())) {
        throw std::bad_alloc();
    }
    // t1 = 0 has no inverse: this master key cannot serve this identity
    // (the key generation centre must choose another master key).
    if (BN_is_zero(t1.get())) return ZR_ERR_INVALID_PARAM;
    // t1^-1 = t1^(N-2), in constant time.
    if (BN_copy(e.get(), Order()) == nullptr || !BN_sub_word(e.get(), 2) ||
        !BN_mod_exp_mont_consttime(inv.get(), t1.get(), e.get(), Order(), ctx.get(), nullptr) ||
        !BN_mod_mul(inv.get(), inv.get(), bk.get(), Order(), ctx.get())) {
        throw std::bad_alloc();
    }
    ToScalar(inv.get(), t2);
    return ZR_OK;
}

void ScalarSub(const uint8_t* a, const uint8_t* b, uint8_t* out) {
    BnCtxPtr ctx = NewCtx();
    BnSecretPtr ba = NewSecretBn(), bb = NewSecretBn();
    if (BN_bin2bn(a, kScalarLen, ba.get()) == nullptr ||
        BN_bin2bn(b, kScalarLen, bb.get()) == nullptr ||
        !BN_mod_sub(ba.get(), ba.get(), bb.get(), Order(), ctx.get())) {
        throw std::bad_alloc();
    }
    ToScalar(ba.get(), out);
}

bool IdPoint(G1& q, ByteView id, uint8_t hid, const G1& ppubE) {
    uint8_t h[kScalarLen];
    H1(id, hid, h);
    G1Jac j;
    PointCombMul(j, SystemParams().p1Comb, h);
    PointAdd(j, j, ToJacobian(ppubE));
    return ToAffine(q, j);
}

void DeriveKey(const uint8_t* c, const Fp12& w, ByteView id, SecureBytes& k) {
    SecureBytes z(kG1Len + kFp12Len + id.size());
    std::memcpy(z.data(), c, kG1Len);
    Fp12ToBytes(z.data() + kG1Len, w);
    if (!id.empty()) std::memcpy(z.data() + kG1Len + kFp12Len, id.data(), id.size());
    Sm3Kdf(k.data(), z.data(), z.size(), k.size());
}

bool AllZero(const uint8_t* p, size_t n) {
    uint8_t any = 0;
    for (size_t i = 0; i < n; ++i) any |= p[i];
    return any == 0;
}

uint32_t DrawAndDerive(const G1& ppub, const G1& qb, ByteView id, uint8_t* c, SecureBytes& k,
                       size_t checkedLen) {
    MasterBasePtr g;
    const uint32_t rc = EncBase(ppub, g);
    if (rc != ZR_OK) return rc;
    // A key whose checked bytes are all zero takes a new r, as the scheme
    // says (for a one-byte message that is one draw in 256); a run of such
    // keys means a broken generator.
    for (int draw = 0; draw < 16; ++draw) {
        uint8_t r[kScalarLen];
        if (!RandomScalar(r)) return ZR_ERR_FAILED;
        const bool cOk = G1MulToBytes(c, qb, r);
        SecretFp12 w;
        GtCombPow(w, g->comb, r);
        OPENSSL_cleanse(r, sizeof r);
        if (!cOk) return ZR_ERR_INVALID_PARAM;
        DeriveKey(c, w, id, k);
        if (!AllZero(k.data(), checkedLen)) return ZR_OK;
    }
    return ZR_SM9_ERR_K_ZERO;
}

uint32_t CheckedPairing(Fp12& r, const G1& p, const G2& q) {
    if (!Pairing(r, p, q)) return ZR_SM9_ERR_PAIRING;
    return InGt(r) ? ZR_OK : ZR_SM9_ERR_NOT_IN_GT;
}

}  // namespace zr::sm9
