// Key encapsulation: Ce = [r]QB and K = KDF(Ce || w || id, kLen).
#include "sm9/Sm9Core.h"

namespace zr::sm9 {

uint32_t Encapsulate(uint8_t hid, const uint8_t* ppubE, ByteView id, size_t kLen, uint8_t* ce,
                     SecureBytes& k) {
    // A zero length is refused; otherwise the all-zero check in DrawAndDerive would have no bytes
    // to test.
    if (kLen == 0) return ZR_ERR_INVALID_PARAM;
    G1 ppub, qb;
    if (!G1FromBytes(ppub, ppubE) || !IdPoint(qb, id, hid, ppub)) return ZR_ERR_INVALID_PARAM;
    k.assign(kLen, 0);
    // checkedLen is the whole kLen, so r is redrawn until K has at least one non-zero byte.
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
    // The receiving side applies the same rule over the whole key and reports an all-zero K as
    // ZR_SM9_ERR_K_ZERO.
    return AllZero(k.data(), k.size()) ? ZR_SM9_ERR_K_ZERO : ZR_OK;
}

}  // namespace zr::sm9
