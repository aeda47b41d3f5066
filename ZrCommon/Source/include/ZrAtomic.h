// Atomic operations on a 32-bit variable. A null pointer gives 0 and
// changes nothing.
#pragma once

#include "ZrApi.h"

// Add or subtract; the previous value.
ZR_API uint32_t ZrAtomicAdd32(volatile uint32_t* p, uint32_t value);
ZR_API uint32_t ZrAtomicSub32(volatile uint32_t* p, uint32_t value);
// Sets *p to desired when it equals expected: 1 when it did, else 0.
ZR_API uint32_t ZrAtomicCAS32(volatile uint32_t* p, uint32_t expected, uint32_t desired);
// The same exchange; the previous value.
ZR_API uint32_t ZrAtomicCASVal32(volatile uint32_t* p, uint32_t expected, uint32_t desired);
