// Random bytes.
#pragma once

#include "ZrApi.h"

// Fills len bytes from the cryptographic generator, none of them zero.
// Nothing happens for a null buffer or len 0.
ZR_API void ZrGetRand(uint8_t* buf, uint32_t len);
