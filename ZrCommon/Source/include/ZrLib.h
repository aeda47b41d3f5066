// Start and stop of the common library (reference counted).
#pragma once

#include "ZrApi.h"

// Always ZR_OK. The first call of the process starts the library; later
// calls only count.
ZR_API uint32_t ZrCommonLibInit(void);
// ZR_OK, or ZR_RELEASE_NOT_STARTED (-1) when the count is already zero. The
// call that brings the count to zero stops the library.
ZR_API uint32_t ZrCommonLibRelease(void);
