// Key encapsulation: Ce = [r]QB and K = KDF(Ce || w || id, kLen).
#include <openssl/crypto.h>

#include "sm9/Sm9Core.h"
#include "sm9/Sm9Params.h"

namespace zr::sm9 {

namespace {

// K = KDF(Ce || w || id, kLen); false when K is all zero bytes.
bool DeriveNonZeroKey(const uint8_t* ce, const Fp12& w, ByteView id, SecureBytes& k) {
    DeriveKey(ce, w, id, k);
    uint8_t any = 0;
    for (uint8_t b : k) any |= b;
    return any != 0;
}

}  // namespace

uint32_t Encapsulate(uint8_t hid, const uint8_t* ppubE, ByteView id, size_t kLen, uint8_t* ce,
                     SecureBytes& k) {
    if (kLen == 0) return ZR_ERR_INVALID_PARAM;
    G1 ppub, qb;
    if (!G1FromBytes(ppub, ppubE) || !IdPoint(qb, id, hid, ppub)) return ZR_ERR_INVALID_PARAM;
    uint8_t r[kScalarLen];
    if (!RandomScalar(r)) return ZR_ERR_FAILED;
    const bool ceOk = G1MulToBytes(ce, qb, r);
    MasterBasePtr g;
    SecretFp12 w;
    const uint32_t rc = EncBase(ppub, g);
    if (rc == ZR_OK) GtCombPow(w, g->comb, r);
    OPENSSL_cleanse(r, sizeof r);
    if (rc != ZR_OK) return rc;
    if (!ceOk) return ZR_ERR_INVALID_PARAM;
    k.assign(kLen, 0);
    return DeriveNonZeroKey(ce, w, id, k) ? ZR_OK : ZR_SM9_ERR_K_ZERO;
}

uint32_t Decapsulate(ByteView id, const uint8_t* deB, const uint8_t* ce, size_t kLen,
                     SecureBytes& k) {
    if (kLen == 0) return ZR_ERR_INVALID_PARAM;
    G2 de;
    if (!G2FromBytes(de, deB)) return ZR_ERR_INVALID_PARAM;
    G1 c;
    if (!G1FromBytes(c, ce)) return ZR_SM9_ERR_POINT;
    SecretFp12 w;
    const uint32_t rc = CheckedPairing(w, c, de);
    if (rc != ZR_OK) return rc;
    k.assign(kLen, 0);
    return DeriveNonZeroKey(ce, w, id, k) ? ZR_OK : ZR_SM9_ERR_K_ZERO;
}

}  // namespace zr::sm9
