// The installer builds' locks of a shared-memory region: with a time-out,
// and without limit.
#include "ZrKernelObject.h"
#include "ZrShareMem.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"
#include "os/ZrShareMemInternal.h"
#include "setup/ZrSetupHelpers.h"

ZR_API uint32_t ZrShareMemLock(ZrShareMem* shm, uint32_t timeoutMs) {
    return zr::Guarded([&]() -> uint32_t { return zr::ShareMemLock(shm, timeoutMs); });
}

ZR_API uint32_t ZrShareMemLockWait(ZrShareMem* shm) {
    return zr::Guarded([&]() -> uint32_t { return zr::ShareMemLock(shm, ZR_WAIT_INFINITE); });
}
