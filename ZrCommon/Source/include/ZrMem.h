// Library heap and raw memory operations.
#pragma once

#include "ZrApi.h"

// Allocates len bytes into *out, copied from src or zero-filled when src is
// null. Free with ZrMemFree: the library has a heap of its own.
ZR_API uint32_t ZrMemAlloc(uint8_t** out, const void* src, uint32_t len);
// Frees *p when both are non-null and sets *p to null. Always ZR_OK.
ZR_API uint32_t ZrMemFree(uint8_t** p);

// len 0: ZR_OK. dst null: ZR_ERR_INVALID_PARAM. src null: dst zero-filled
// over dstLen, ZR_ERR_BAD_DATA. dstLen < len: dst zero-filled,
// ZR_ERR_BAD_LENGTH. Otherwise copies len bytes.
ZR_API uint32_t ZrMemCpy(void* dst, uint32_t dstLen, const void* src, uint32_t len);
// Fills len bytes with value in a way the compiler cannot drop.
ZR_API void ZrMemSet(void* p, uint8_t value, uint32_t len);
// Wipes len bytes (keys, PINs) in a way the compiler cannot drop.
ZR_API void ZrMemSafeClear(void* p, uint32_t len);
// 0 when every one of len bytes equals value (also for len 0), else -1.
ZR_API int32_t ZrMemCmpValue(const void* data, uint8_t value, uint32_t len);
// Reverses the byte order in place.
ZR_API void ZrMemRev(void* buf, uint32_t len);
// dst[i] ^= src[i] for i < len.
ZR_API void ZrMemXor(const void* src, void* dst, uint32_t len);
// Inverts every bit of len bytes.
ZR_API void ZrMemNeg(void* buf, uint32_t len);
