// HMAC (RFC 2104) over any hash id of ZrHash.h that can be fed: one-shot, or
// streamed through a context made with the key.
#pragma once

#include "ZrApi.h"

// Opaque; created by ZrHmacInit, freed by ZrHmacRelease.
struct ZrHmacCtx;

// One-shot MAC of a non-empty message. out null asks for the MAC length; a
// *outLenInOut below it gets the length back and ZR_ERR_INVALID_PARAM.
ZR_API uint32_t ZrHmac(uint32_t hashId, const uint8_t* key, uint32_t keyLen, const uint8_t* data,
                       uint32_t dataLen, uint8_t* out, uint32_t* outLenInOut);
// midValue (may be null) seeds both the inner and the outer hash instead of
// the standard initial state.
ZR_API uint32_t ZrHmacInit(uint32_t hashId, const uint8_t* midValue, const uint8_t* key,
                           uint32_t keyLen, ZrHmacCtx** ctxOut);
ZR_API uint32_t ZrHmacUpdate(ZrHmacCtx* ctx, const uint8_t* data, uint32_t len);
// Output-length convention; finishing spends the context (one MAC each).
ZR_API uint32_t ZrHmacFinal(ZrHmacCtx* ctx, uint8_t* out, uint32_t* outLenInOut);
// Accepts null; always ZR_OK.
ZR_API uint32_t ZrHmacRelease(ZrHmacCtx* ctx);
// ZrHmacUpdate, then ZrHmacFinal when that succeeded.
ZR_API uint32_t ZrHmacOperation(ZrHmacCtx* ctx, const uint8_t* data, uint32_t len, uint8_t* out,
                                uint32_t* outLenInOut);
