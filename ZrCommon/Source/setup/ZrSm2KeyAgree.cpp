/*
 * Carries out the installer build's SM2 key agreement and derives an SM2 public point from a
 * private scalar. The initiator's ZrSm2KeyAgreeInit hashes its identity into Z_A, makes an
 * ephemeral pair and keeps only Z_A and t_A in a heap state marked with two magic words. The
 * responder's ZrSm2KeyAgreeRespond does the same for itself and derives the key at once.
 * ZrSm2KeyAgreeFinish then derives the initiator's key from the state, and ZrSm2KeyAgreeFree wipes
 * and deletes that state.
 */
#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "ZrAsym.h"
#include "ZrError.h"
#include "ZrSm2.h"
#include "core/ZrGuarded.h"
#include "log/ZrLogInternal.h"
#include "pubkey/EccSm2.h"
#include "pubkey/Sm2Core.h"
#include "setup/ZrSm2KeyAgree.h"

namespace sm2 = zr::sm2;

namespace {

bool IsSm2(const ZrAsymKey* key) {
    return key != nullptr && key->type == ZR_KEY_SM2;
}

void PointOf(const ZrAsymKey& key, uint8_t* XY) {
    zr::ecc_join_point(key.sm2.X, key.sm2.Y, sm2::kLen, XY);
}

// A fresh ephemeral pair (r, R) in eph; t = (d + x'_R * r) mod n; then r is
// wiped, so only R leaves.
uint32_t Ephemeral(const EccCtx& ctx, const ZrAsymKey& own, ZrAsymKey& eph, uint8_t* t) {
    // The pair is built in the caller's record, so it is reset and typed as SM2 first, and
    // ZrAsymGenKeyPair then makes an SM2 pair.
    std::memset(&eph, 0, sizeof eph);
    eph.type = ZR_KEY_SM2;
    eph.len = sm2::kLen;
    uint32_t rc = ZrAsymGenKeyPair(&eph);
    // The own private scalar must load on the curve; otherwise the agreement stops with
    // ZR_ERR_INVALID_PARAM.
    if (rc == ZR_OK && !zr::ec::LoadPrivate(*ctx.curve, own.sm2.d)) rc = ZR_ERR_INVALID_PARAM;
    if (rc == ZR_OK) {
        uint8_t R[2 * sm2::kLen];
        PointOf(eph, R);
        rc = zr::sm2_kx_t(*ctx.curve, own.sm2.d, R, eph.sm2.d, t);
    }
    // The ephemeral scalar is wiped on success and on failure alike, once t has been formed from
    // it.
    OPENSSL_cleanse(eph.sm2.d, sizeof eph.sm2.d);
    return rc;
}

uint32_t Z(const EccCtx& ctx, const char* id, const ZrAsymKey& key, uint8_t* z) {
    return zr::sm2_get_za(ctx, z, id, key.sm2.X, key.sm2.Y);
}

}  // namespace

ZR_API uint32_t ZrSm2GetPubKey(const uint8_t* d, uint8_t* X, uint8_t* Y) {
    return zr::Guarded([&]() -> uint32_t {
        if (d == nullptr || X == nullptr || Y == nullptr) return ZR_ERR_INVALID_PARAM;
        return ZR_LOGGED(sm2::Sm2PublicFromPrivate(sm2::Recommended(), d, X, Y));
    });
}

ZR_API uint32_t ZrSm2KeyAgreeInit(const char* idA, const ZrAsymKey* ownKey, ZrAsymKey* ephOut,
                                  ZrSm2KeyAgreeState** stateOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (!IsSm2(ownKey) || ephOut == nullptr || stateOut == nullptr) return ZR_ERR_INVALID_PARAM;
        *stateOut = nullptr;
        std::memset(ephOut, 0, sizeof *ephOut);
        EccCtx ctx;
        uint32_t rc = zr::ecc_ctx_init(ZR_ECC_SM2, ctx);
        if (rc != ZR_OK) return rc;
        auto* state = new (std::nothrow) ZrSm2KeyAgreeState;
        if (state == nullptr) return ZR_LOGGED(ZR_ERR_NO_MEMORY);
        // Z_A comes from A's identity and public point, and the state keeps it for Finish.
        rc = Z(ctx, idA, *ownKey, state->za);
        if (rc == ZR_OK) rc = Ephemeral(ctx, *ownKey, *ephOut, state->ta);
        if (rc != ZR_OK) {
            // The half-built state is wiped before deletion, since ta may already hold a secret.
            OPENSSL_cleanse(state, sizeof *state);
            delete state;
            std::memset(ephOut, 0, sizeof *ephOut);
            return ZR_LOGGED(rc);
        }
        // The magic words are written only on success, and Finish refuses a state without both.
        state->magic1 = ZR_SM2_KA_MAGIC1;
        state->magic2 = ZR_SM2_KA_MAGIC2;
        *stateOut = state;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrSm2KeyAgreeRespond(const char* idA, const ZrAsymKey* peerKey,
                                     const ZrAsymKey* peerEph, const char* idB,
                                     const ZrAsymKey* ownKey, ZrAsymKey* ephOut, uint8_t* keyOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (!IsSm2(peerKey) || !IsSm2(peerEph) || !IsSm2(ownKey) || ephOut == nullptr ||
            keyOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        EccCtx ctx;
        uint32_t rc = zr::ecc_ctx_init(ZR_ECC_SM2, ctx);
        if (rc != ZR_OK) return rc;
        uint8_t zA[sm2::kLen], zB[sm2::kLen], tB[sm2::kLen], pA[2 * sm2::kLen], rA[2 * sm2::kLen];
        rc = Z(ctx, idA, *peerKey, zA);
        if (rc == ZR_OK) rc = Z(ctx, idB, *ownKey, zB);
        if (rc == ZR_OK) rc = Ephemeral(ctx, *ownKey, *ephOut, tB);
        if (rc == ZR_OK) {
            PointOf(*peerKey, pA);
            PointOf(*peerEph, rA);
            // B passes Z_A before Z_B, the same order Finish uses with t and the points taken from
            // the other side, so both ends reach one key.
            rc = zr::sm2_kx_shared(*ctx.curve, tB, pA, rA, zA, zB, keyOut);
        }
        // t_B is wiped on every path. B keeps no state, so its key exists only in keyOut.
        OPENSSL_cleanse(tB, sizeof tB);
        if (rc != ZR_OK) std::memset(ephOut, 0, sizeof *ephOut);
        return ZR_LOGGED(rc);
    });
}

// The state is const, so Finish does not consume it; ZrSm2KeyAgreeFree must still release it.
ZR_API uint32_t ZrSm2KeyAgreeFinish(const ZrSm2KeyAgreeState* state, const char* idB,
                                    const ZrAsymKey* peerKey, const ZrAsymKey* peerEph,
                                    uint8_t* keyOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (state == nullptr || state->magic1 != ZR_SM2_KA_MAGIC1 ||
            state->magic2 != ZR_SM2_KA_MAGIC2 || !IsSm2(peerKey) || peerEph == nullptr ||
            keyOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        EccCtx ctx;
        uint32_t rc = zr::ecc_ctx_init(ZR_ECC_SM2, ctx);
        if (rc != ZR_OK) return rc;
        uint8_t zB[sm2::kLen], pB[2 * sm2::kLen], rB[2 * sm2::kLen];
        rc = Z(ctx, idB, *peerKey, zB);
        if (rc == ZR_OK) {
            PointOf(*peerKey, pB);
            PointOf(*peerEph, rB);
            rc = zr::sm2_kx_shared(*ctx.curve, state->ta, pB, rB, state->za, zB, keyOut);
        }
        return ZR_LOGGED(rc);
    });
}

ZR_API uint32_t ZrSm2KeyAgreeFree(ZrSm2KeyAgreeState** stateRef) {
    return zr::Guarded([&]() -> uint32_t {
        // A null reference or null state is a no-op, and the pointer is nulled after deletion, so
        // a second call does nothing.
        if (stateRef != nullptr && *stateRef != nullptr) {
            OPENSSL_cleanse(*stateRef, sizeof **stateRef);
            delete *stateRef;
            *stateRef = nullptr;
        }
        return ZR_OK;
    });
}
