/*
 * Exposes the internal elliptic-curve layer (the zr::ecc_* calls) as exported C functions that
 * work on heap-allocated contexts. Every entry point runs its body inside zr::Guarded, or
 * GuardedOr with a fallback of 0 for the key-length queries, and checks its pointers first. Each
 * call that takes a context passes it through Ready, so a null context or one without a curve
 * gives ZR_ERR_INVALID_PARAM. A context is made by ZrEccCtxNew or ZrEccCtxNewFromParams, used by
 * the point, key, sign and verify calls, and released by ZrEccCtxFree. The message variants
 * compute the digest with ecc_digest_for_sign and then call the same ecc_sign or ecc_verify as the
 * digest variants.
 */
#include "setup/ZrEccToolkit.h"

#include <cstring>
#include <new>

#include "ZrError.h"
#include "core/ZrGuarded.h"
#include "pubkey/Ecc.h"

namespace {

// A context that has been set up, or null.
const EccCtx* Ready(const ZrEccCtx* ctx) {
    // Only a context whose curve pointer is set counts as ready; every caller turns the null
    // result into ZR_ERR_INVALID_PARAM.
    return ctx != nullptr && ctx->curve != nullptr ? ctx : nullptr;
}

}  // namespace

ZR_API uint32_t ZrEccGetKeyLen(uint32_t curveId) {
    return zr::GuardedOr<uint32_t>(0, [&]() -> uint32_t { return zr::ecc_key_bytes(curveId); });
}

ZR_API uint32_t ZrEccGetKeyBits(uint32_t curveId) {
    return zr::GuardedOr<uint32_t>(0, [&]() -> uint32_t { return zr::ecc_key_bits(curveId); });
}

ZR_API uint32_t ZrEccCtxNew(uint32_t curveId, ZrEccCtx** ctxOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctxOut == nullptr) return ZR_ERR_INVALID_PARAM;
        // The nothrow form makes an allocation failure a ZR_ERR_NO_MEMORY return code rather than
        // an exception.
        auto* ctx = new (std::nothrow) EccCtx;
        if (ctx == nullptr) return ZR_ERR_NO_MEMORY;
        const uint32_t rc = zr::ecc_ctx_init(curveId, *ctx);
        // On a failed init the context is deleted and *ctxOut is left untouched, so the caller
        // never receives a half-built context.
        if (rc != ZR_OK) {
            delete ctx;
            return rc;
        }
        *ctxOut = ctx;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrEccCtxNewFromParams(const EccCurveParams* params, ZrEccCtx** ctxOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (params == nullptr || ctxOut == nullptr) return ZR_ERR_INVALID_PARAM;
        // The record's texts are read only within their fields.
        EccCurveParams copy = *params;
        // Writing at index 256 caps p, a, b, Gx and Gy at 256 hex characters, n at 512 and the
        // description at 70, even when the caller's texts are unterminated. These are the same 257
        // and 513 capacities that ZrEccCtxGetParams writes into.
        for (char* text : {copy.p, copy.a, copy.b, copy.Gx, copy.Gy}) text[256] = '\0';
        copy.n[512] = '\0';
        copy.description[70] = '\0';
        auto* ctx = new (std::nothrow) EccCtx;
        if (ctx == nullptr) return ZR_ERR_NO_MEMORY;
        const uint32_t rc = zr::ecc_ctx_init_custom(copy.keyBytes, copy.keyBits, copy.form,
                                                    copy.cofactor, copy.p, copy.a, copy.b, copy.Gx,
                                                    copy.Gy, copy.n, copy.description, *ctx);
        if (rc != ZR_OK) {
            delete ctx;
            return rc;
        }
        *ctxOut = ctx;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrEccCtxGetParams(const ZrEccCtx* ctx, uint32_t* curveIdOut,
                                  EccCurveParams* paramsOut) {
    return zr::Guarded([&]() -> uint32_t {
        const EccCtx* c = Ready(ctx);
        if (c == nullptr || curveIdOut == nullptr || paramsOut == nullptr)
            return ZR_ERR_INVALID_PARAM;
        // Zeroing first leaves curveId and the unused tail of every text field at 0.
        std::memset(paramsOut, 0, sizeof *paramsOut);
        const size_t len = c->keyBytes;
        char* texts[6] = {paramsOut->p,  paramsOut->a,  paramsOut->b,
                          paramsOut->Gx, paramsOut->Gy, paramsOut->n};
        for (int i = 0; i < 6; ++i) {
            // param(0) to param(5) are written in the order p, a, b, Gx, Gy, n, each as hex of
            // keyBytes octets. The order n gets the 513-character field and the others get 257.
            const uint32_t rc =
                zr::ecc_big_to_hex(c->curve->param(i), len, texts[i], i == 5 ? 513 : 257);
            if (rc != ZR_OK) return rc;
        }
        paramsOut->form = c->form;
        paramsOut->keyBytes = c->keyBytes;
        paramsOut->keyBits = c->keyBits;
        paramsOut->cofactor = c->cofactor;
        std::memcpy(paramsOut->description, c->description, sizeof c->description);
        *curveIdOut = c->curveId;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrEccCtxFree(ZrEccCtx** ctxRef) {
    return zr::Guarded([&]() -> uint32_t {
        if (ctxRef == nullptr) return ZR_ERR_INVALID_PARAM;
        // A null *ctxRef is accepted and still returns ZR_OK. ecc_ctx_free releases the context's
        // internals before the object itself is deleted.
        if (*ctxRef != nullptr) {
            zr::ecc_ctx_free(**ctxRef);
            delete *ctxRef;
            *ctxRef = nullptr;
        }
        return ZR_OK;
    });
}

ZR_API uint32_t ZrEccCheckPoint(const ZrEccCtx* ctx, const uint8_t* point, uint32_t pointLen) {
    return zr::Guarded([&]() -> uint32_t {
        const EccCtx* c = Ready(ctx);
        // The point must be exactly X || Y; on a curve with 32-byte keys that means pointLen is
        // 64.
        if (c == nullptr || point == nullptr || pointLen != 2u * c->keyBytes) {
            return ZR_ERR_INVALID_PARAM;
        }
        return zr::ecc_check_public_key(*c, point);
    });
}

ZR_API uint32_t ZrEccPointMul(const ZrEccCtx* ctx, const uint8_t* scalar, const uint8_t* point,
                              uint8_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        const EccCtx* c = Ready(ctx);
        // No lengths are passed. The scalar must hold keyBytes octets, and the points and out must
        // each hold 2 * keyBytes.
        if (c == nullptr || scalar == nullptr || point == nullptr || out == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        return zr::ecc_point_mul(*c, scalar, point, out);
    });
}

ZR_API uint32_t ZrEccPointAdd(const ZrEccCtx* ctx, const uint8_t* point1, const uint8_t* point2,
                              uint8_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        const EccCtx* c = Ready(ctx);
        if (c == nullptr || point1 == nullptr || point2 == nullptr || out == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        return zr::ecc_point_add(*c, point1, point2, out);
    });
}

ZR_API uint32_t ZrEccPubFromPriv(const ZrEccCtx* ctx, const uint8_t* d, uint8_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        const EccCtx* c = Ready(ctx);
        if (c == nullptr || d == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        return zr::ecc_public_from_private(*c, d, out);
    });
}

ZR_API uint32_t ZrEccGenKeyPair(const ZrEccCtx* ctx, uint8_t* dOut, uint8_t* pointOut) {
    return zr::Guarded([&]() -> uint32_t {
        const EccCtx* c = Ready(ctx);
        if (c == nullptr || dOut == nullptr || pointOut == nullptr) return ZR_ERR_INVALID_PARAM;
        return zr::ecc_gen_key_pair(*c, dOut, pointOut);
    });
}

ZR_API uint32_t ZrEccSign(const ZrEccCtx* ctx, const uint8_t* d, const uint8_t* digest,
                          uint8_t* sigOut) {
    return zr::Guarded([&]() -> uint32_t {
        const EccCtx* c = Ready(ctx);
        if (c == nullptr || d == nullptr || digest == nullptr || sigOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        return zr::ecc_sign(*c, d, digest, sigOut);
    });
}

ZR_API uint32_t ZrEccSignMsg(const ZrEccCtx* ctx, const uint8_t* d, uint32_t hashId,
                             const uint8_t* msg, uint32_t msgLen, uint8_t* sigOut) {
    return zr::Guarded([&]() -> uint32_t {
        const EccCtx* c = Ready(ctx);
        if (c == nullptr || d == nullptr || msg == nullptr || sigOut == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        // The Z value is over the signer's public point [d]G.
        uint8_t point[2 * zr::ec::kMaxBytes], e[zr::ec::kMaxBytes];
        uint32_t rc = zr::ecc_public_from_private(*c, d, point);
        if (rc == ZR_OK) {
            rc = zr::ecc_digest_for_sign(*c, hashId, point, point + c->keyBytes, msg, msgLen, e);
        }
        // The digest e is signed exactly as ZrEccSign would sign it, so a ZrEccSignMsg signature
        // verifies with ZrEccVerifyMsg under the same hashId.
        return rc == ZR_OK ? zr::ecc_sign(*c, d, e, sigOut) : rc;
    });
}

ZR_API uint32_t ZrEccVerify(const ZrEccCtx* ctx, const uint8_t* point, const uint8_t* digest,
                            const uint8_t* sig) {
    return zr::Guarded([&]() -> uint32_t {
        const EccCtx* c = Ready(ctx);
        if (c == nullptr || point == nullptr || digest == nullptr || sig == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        return zr::ecc_verify(*c, point, digest, sig);
    });
}

ZR_API uint32_t ZrEccVerifyMsg(const ZrEccCtx* ctx, const uint8_t* point, uint32_t hashId,
                               const uint8_t* msg, uint32_t msgLen, const uint8_t* sig) {
    return zr::Guarded([&]() -> uint32_t {
        const EccCtx* c = Ready(ctx);
        if (c == nullptr || point == nullptr || msg == nullptr || sig == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        uint8_t e[zr::ec::kMaxBytes];
        // Y is read keyBytes octets into point. For a 32-byte curve, X is octets 0 to 31 and Y is
        // octets 32 to 63.
        const uint32_t rc =
            zr::ecc_digest_for_sign(*c, hashId, point, point + c->keyBytes, msg, msgLen, e);
        return rc == ZR_OK ? zr::ecc_verify(*c, point, e, sig) : rc;
    });
}

ZR_API uint32_t ZrEccDigestMsg(uint32_t curveId, uint32_t hashId, const uint8_t* X,
                               const uint8_t* Y, const uint8_t* msg, uint32_t msgLen,
                               uint8_t* digestOut) {
    return zr::Guarded([&]() -> uint32_t {
        // An empty message is refused here. X and Y are passed on unchecked because
        // ecc_digest_for_sign may accept both as null.
        if (msg == nullptr || msgLen == 0 || digestOut == nullptr) return ZR_ERR_INVALID_PARAM;
        // A stack context for a named curve id only, so custom curves cannot be used here.
        EccCtx ctx;
        const uint32_t rc = zr::ecc_ctx_init(curveId, ctx);
        return rc == ZR_OK ? zr::ecc_digest_for_sign(ctx, hashId, X, Y, msg, msgLen, digestOut)
                           : rc;
    });
}
