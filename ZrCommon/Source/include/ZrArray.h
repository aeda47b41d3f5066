// A growable byte buffer that always keeps two zero bytes behind its data,
// so text appended to it is terminated as a narrow or a wide string.
#pragma once

#include "ZrApi.h"

extern "C" {
typedef struct ZrArray {
    uint8_t* data;      // null until the first append; capacity + 2 bytes
    uint32_t capacity;  // usable bytes
    uint32_t size;      // bytes in use
    uint32_t step;      // current growth step
    int32_t count;      // successful appends
} ZrArray;
}

ZR_API uint32_t ZrArrayInit(ZrArray** out);
// Appends len bytes (len 0 is ZR_ERR_INVALID_PARAM). On failure the array
// is unchanged.
ZR_API uint32_t ZrArrayAppend(ZrArray* array, const void* data, uint32_t len);
ZR_API uint8_t* ZrArrayGetData(ZrArray* array);
ZR_API uint32_t ZrArrayGetSize(ZrArray* array);
// ZR_OK also for null.
ZR_API uint32_t ZrArrayRelease(ZrArray* array);
