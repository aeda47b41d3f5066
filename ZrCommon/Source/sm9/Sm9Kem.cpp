// Key encapsulation: Ce = [r]QB and K = KDF(Ce || w || id, kLen).
#include <openssl/crypto.h>

#include "sm9/Sm9Core.h"
#include "sm9/Sm9Params.h"

namespace zr::sm9 {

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

uint32_t Encapsulate(uint8_t hid, const uint8_t* ppubE, ByteView id, size_t kLen, uint8_t* ce,
                     SecureBytes& k) {
    if (kLen == 0) return ZR_ERR_INVALID_PARAM;
    G1 ppub, qb;
    if (!G1FromBytes(ppub, ppubE) || !IdPoint(qb, id, hid, ppub)) return ZR_ERR_INVALID_PARAM;
    k.assign(kLen, 0);
    return DrawAndDerive(ppub, qb, id, ce, k, kLen);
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
    DeriveKey(ce, w, id, k);
    return AllZero(k.data(), k.size()) ? ZR_SM9_ERR_K_ZERO : ZR_OK;
}

}  // namespace zr::sm9
