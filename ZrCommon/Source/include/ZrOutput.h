// The output-length convention. A function with a variable-length result
// takes an output pointer and an in-out length:
//   output null            -> required length written back, ZR_OK
//   capacity too small     -> required length written back, ZR_ERR_BUFFER_TOO_SMALL
//   otherwise              -> result copied, actual length written back, ZR_OK
#pragma once

#include "ZrApi.h"

ZR_API uint32_t ZrGetReturnData(const void* src, uint32_t len, void* out, uint32_t* inoutLen);
// Capacity and result counted in elements of elemSize bytes.
ZR_API uint32_t ZrGetReturnCount(const void* src, uint32_t count, void* out, uint32_t* inoutCount,
                                 uint32_t elemSize);
// Needs len + 1 bytes: the text and a terminating zero.
ZR_API uint32_t ZrGetReturnString(const void* src, uint32_t len, void* out, uint32_t* inoutLen);
