// The installer build's lock of a shared-memory region: a wait without limit.
#include "ZrShareMem.h"
#include "setup/ZrSetupHelpers.h"

ZR_API uint32_t ZrShareMemLockWait(ZrShareMem* shm) {
    // ZrShareMemLock already waits without limit and refuses a record
    // without mapping.
    return ZrShareMemLock(shm);
}
