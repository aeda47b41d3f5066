// The installer build's elliptic-curve toolkit: contexts for the curves of
// ZrEcc.h or explicit parameters; points, key pairs, SM2 signatures on curve
// 2 and ECDSA on the others. Scalars, digests and coordinates are key-length
// bytes, big-endian, right-aligned; a point is X || Y and a signature r || s.
#pragma once

#include "ZrEcc.h"

// Key length in bytes or bits of a named curve; 0 for an unknown id.
ZR_API uint32_t ZrEccGetKeyLen(uint32_t curveId);
ZR_API uint32_t ZrEccGetKeyBits(uint32_t curveId);
ZR_API uint32_t ZrEccCtxNew(uint32_t curveId, ZrEccCtx** ctxOut);
// params->curveId is 0; a record equal to a named curve gets that curve's id.
ZR_API uint32_t ZrEccCtxNewFromParams(const EccCurveParams* params, ZrEccCtx** ctxOut);
// The context's curve id, and its parameters as a record whose curveId is 0.
ZR_API uint32_t ZrEccCtxGetParams(const ZrEccCtx* ctx, uint32_t* curveIdOut,
                                  EccCurveParams* paramsOut);
// Frees the context and sets *ctxRef to null.
ZR_API uint32_t ZrEccCtxFree(ZrEccCtx** ctxRef);
ZR_API uint32_t ZrEccCheckPoint(const ZrEccCtx* ctx, const uint8_t* point, uint32_t pointLen);
ZR_API uint32_t ZrEccPointMul(const ZrEccCtx* ctx, const uint8_t* scalar, const uint8_t* point,
                              uint8_t* out);
ZR_API uint32_t ZrEccPointAdd(const ZrEccCtx* ctx, const uint8_t* point1, const uint8_t* point2,
                              uint8_t* out);
ZR_API uint32_t ZrEccPubFromPriv(const ZrEccCtx* ctx, const uint8_t* d, uint8_t* out);
// d uniform in [1, n-2].
ZR_API uint32_t ZrEccGenKeyPair(const ZrEccCtx* ctx, uint8_t* dOut, uint8_t* pointOut);
// SM2 signature on curve 2, ECDSA on the others, of a digest from
// ZrEccDigestMsg.
ZR_API uint32_t ZrEccSign(const ZrEccCtx* ctx, const uint8_t* d, const uint8_t* digest,
                          uint8_t* sigOut);
ZR_API uint32_t ZrEccSignMsg(const ZrEccCtx* ctx, const uint8_t* d, uint32_t hashId,
                             const uint8_t* msg, uint32_t msgLen, uint8_t* sigOut);
// ZR_OK, ZR_ERR_VERIFY_FAILED, or ZR_ERR_INVALID_PARAM for a point off the
// curve.
ZR_API uint32_t ZrEccVerify(const ZrEccCtx* ctx, const uint8_t* point, const uint8_t* digest,
                            const uint8_t* sig);
ZR_API uint32_t ZrEccVerifyMsg(const ZrEccCtx* ctx, const uint8_t* point, uint32_t hashId,
                               const uint8_t* msg, uint32_t msgLen, const uint8_t* sig);
// The digest a signature on the curve is computed over: on curve 2 with
// ZR_HASH_SM3, SM3(Z || msg) with Z over the default signer identity and
// (X, Y) (without Z when both are null); otherwise the digest of hashId cut
// to the curve's key bits. Key-length bytes.
ZR_API uint32_t ZrEccDigestMsg(uint32_t curveId, uint32_t hashId, const uint8_t* X,
                               const uint8_t* Y, const uint8_t* msg, uint32_t msgLen,
                               uint8_t* digestOut);
