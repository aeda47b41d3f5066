// Shared-memory regions for the library's own users (the log ring).
#pragma once

#include <cstdint>

#include "ZrShareMem.h"

namespace zr {

// ZrShareMemOpen that also tells whether the region lived already (opened)
// or was made by this call.
uint32_t ShareMemOpen(const char* name, uint32_t dataSize, ZrShareMem** out, bool* existed);

// Takes the region's mutex, waiting at most timeoutMs (ZR_WAIT_INFINITE:
// without limit): the lock of both forms of ZrShareMemLock.
uint32_t ShareMemLock(ZrShareMem* shm, uint32_t timeoutMs);

}  // namespace zr
