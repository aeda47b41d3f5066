// Master and user keys for signing and for encryption.
#include <openssl/crypto.h>

#include "sm9/Sm9Core.h"
#include "sm9/Sm9Params.h"

namespace zr::sm9 {

namespace {

// t2 = k / (H1(id || hid) + k) mod N.
uint32_t UserScalar(uint8_t hid, const uint8_t* k, ByteView id, uint8_t* t2) {
    // The master scalar must already be in [1, N-1]. Unlike the master generators, an all-zero
    // value is refused here rather than replaced by a drawn one.
    if (!ScalarInRange(k)) return ZR_ERR_INVALID_PARAM;
    uint8_t h[kScalarLen];
    H1(id, hid, h);
    return UserKeyScalar(k, h, t2);
}

}  // namespace

// An all-zero ks is drawn and written back. Ppub-s = [ks]P2 lies in G2, and the user signing key
// goes in G1.
uint32_t GenMasterSignKey(uint8_t* ks, uint8_t* ppubS) {
    const uint32_t rc = TakeOrDrawScalar(ks);
    if (rc != ZR_OK) return rc;
    return CombMulToBytes(ppubS, SystemParams().p2Comb, ks) ? ZR_OK : ZR_ERR_INVALID_PARAM;
}

uint32_t GenUserSignKey(uint8_t hid, const uint8_t* ks, ByteView id, uint8_t* dsA) {
    uint8_t t2[kScalarLen];
    const uint32_t rc = UserScalar(hid, ks, id, t2);
    // The multiplication runs only when t2 was made. t2 is cleansed on every path because it is
    // the secret multiplier of the user key.
    const bool ok = rc == ZR_OK && CombMulToBytes(dsA, SystemParams().p1Comb, t2);
    OPENSSL_cleanse(t2, sizeof t2);
    // An error from UserScalar takes precedence over a failed multiplication.
    return rc != ZR_OK ? rc : ok ? ZR_OK : ZR_ERR_INVALID_PARAM;
}

// Ppub-e = [ke]P1 lies in G1, the opposite group from Ppub-s. The user encryption key therefore
// goes in G2.
uint32_t GenMasterEncKey(uint8_t* ke, uint8_t* ppubE) {
    const uint32_t rc = TakeOrDrawScalar(ke);
    if (rc != ZR_OK) return rc;
    return CombMulToBytes(ppubE, SystemParams().p1Comb, ke) ? ZR_OK : ZR_ERR_INVALID_PARAM;
}

uint32_t GenUserEncKey(uint8_t hid, const uint8_t* ke, ByteView id, uint8_t* deB) {
    uint8_t t2[kScalarLen];
    const uint32_t rc = UserScalar(hid, ke, id, t2);
    const bool ok = rc == ZR_OK && CombMulToBytes(deB, SystemParams().p2Comb, t2);
    OPENSSL_cleanse(t2, sizeof t2);
    return rc != ZR_OK ? rc : ok ? ZR_OK : ZR_ERR_INVALID_PARAM;
}

}  // namespace zr::sm9
