// Signatures: sign, and verification split into the signer's part P
// (reusable for every message of one signer) and the per-message part.
#include <openssl/crypto.h>

#include "sm9/Sm9Core.h"
#include "sm9/Sm9Params.h"

namespace zr::sm9 {

// Decodes Ppub and dsA, then computes w = g^r with a fresh r through the comb table from SignBase.
// It sets h = H2(msg, w), l = ScalarSub(r, h) and s = [l]dsA, and wipes r and l before returning.
uint32_t Sign(const uint8_t* ppubS, const uint8_t* dsA, ByteView msg, uint8_t* h, uint8_t* s) {
    G2 ppub;
    G1 ds;
    if (!G2FromBytes(ppub, ppubS) || !G1FromBytes(ds, dsA)) return ZR_ERR_INVALID_PARAM;
    MasterBasePtr g;
    uint32_t rc = SignBase(ppub, g);
    if (rc != ZR_OK) return rc;
    uint8_t r[kScalarLen];
    if (!RandomScalar(r)) return ZR_ERR_FAILED;
    Fp12 w;
    GtCombPow(w, g->comb, r);
    SecureBytes wBytes(kFp12Len);
    Fp12ToBytes(wBytes.data(), w);
    H2(msg, wBytes.data(), h);
    uint8_t l[kScalarLen];
    ScalarSub(r, h, l);
    OPENSSL_cleanse(r, sizeof r);
    // l is tested for zero by OR-ing every byte, with no early exit.
    uint8_t any = 0;
    for (uint8_t b : l) any |= b;
    if (any == 0) {
        rc = ZR_SM9_ERR_L_ZERO;
    } else if (!G1MulToBytes(s, ds, l)) {
        rc = ZR_SM9_ERR_L_ZERO;  // [l]dsA = O only for l = 0 mod N
    }
    OPENSSL_cleanse(l, sizeof l);
    return rc;
}

// P = [H1(id, hid)]P2 + Ppub, using the system comb table. A sum at infinity is rejected.
uint32_t VerifyPre(uint8_t hid, const uint8_t* ppubS, ByteView id, uint8_t* p) {
    G2 ppub;
    if (!G2FromBytes(ppub, ppubS)) return ZR_ERR_INVALID_PARAM;
    uint8_t h1[kScalarLen];
    H1(id, hid, h1);
    G2Jac j;
    PointCombMul(j, SystemParams().p2Comb, h1);
    PointAdd(j, j, ToJacobian(ppub));
    G2 a;
    if (!ToAffine(a, j)) return ZR_ERR_INVALID_PARAM;
    G2ToBytes(p, a);
    return ZR_OK;
}

// Checks that h is in range and s is on the curve, then recomputes w' = e(s, P) * g^h. It accepts
// only if H2(msg, w') equals h under CRYPTO_memcmp, which does not stop at the first differing
// byte.
uint32_t Verify2(const uint8_t* ppubS, const uint8_t* p, ByteView msg, const uint8_t* h,
                 const uint8_t* s) {
    G2 ppub, pp;
    if (!G2FromBytes(ppub, ppubS) || !G2FromBytes(pp, p)) return ZR_ERR_INVALID_PARAM;
    if (!ScalarInRange(h)) return ZR_SM9_ERR_H_RANGE;
    G1 sp;
    if (!G1FromBytes(sp, s)) return ZR_SM9_ERR_S_NOT_ON_CURVE;
    MasterBasePtr g;
    uint32_t rc = SignBase(ppub, g);
    if (rc != ZR_OK) return rc;
    Fp12 t, u;
    GtCombPow(t, g->comb, h);
    rc = CheckedPairing(u, sp, pp);
    if (rc != ZR_OK) return rc;
    Fp12Mul(u, u, t);
    uint8_t wBytes[kFp12Len];
    Fp12ToBytes(wBytes, u);
    uint8_t h2[kScalarLen];
    H2(msg, wBytes, h2);
    return CRYPTO_memcmp(h2, h, kScalarLen) == 0 ? ZR_OK : ZR_SM9_ERR_VERIFY;
}

}  // namespace zr::sm9
