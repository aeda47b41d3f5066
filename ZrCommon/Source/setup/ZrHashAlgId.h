// The installer build's accessor of a hash context.
#pragma once

#include "ZrHash.h"

// The hash id a context was created with.
ZR_API uint32_t ZrHashGetAlgId(ZrHashCtx* ctx, uint32_t* idOut);
