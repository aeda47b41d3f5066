// Shared-memory regions named across the processes of the user. A region
// holds a 32-bit total size (data size + 4) and then the data; its own
// named mutex guards reads and writes.
#pragma once

#include "ZrApi.h"

typedef struct ZrShareMem ZrShareMem;

// Opens the region of that name (its stored size holds, dataSize is
// ignored) or, when none lives, makes a zero-filled one of dataSize bytes.
// dataSize 0 only opens (the system error when none lives). A region whose
// stored size does not fit its mapping is refused with ZR_ERR_BAD_DATA.
ZR_API uint32_t ZrShareMemOpen(const char* name, uint32_t dataSize, ZrShareMem** out);
ZR_API uint32_t ZrShareMemClose(ZrShareMem* shm);
// The data (after the size word) and its size.
ZR_API uint32_t ZrShareMemGetData(ZrShareMem* shm, uint8_t** out);
ZR_API uint32_t ZrShareMemGetSize(ZrShareMem* shm, uint32_t* out);
// Always 1.
ZR_API uint32_t ZrShareMemGetAttachCount(ZrShareMem* shm, uint32_t* out);
// Takes and releases the region's mutex. The library waits without limit;
// the installer's builds (ZR_INSTALLER_API) wait at most timeoutMs
// (ZR_WAIT_INFINITE: without limit), their unlimited form being
// ZrShareMemLockWait. ZR_ERR_MUTEX_WAIT when the time runs out.
#if defined(ZR_INSTALLER_API)
ZR_API uint32_t ZrShareMemLock(ZrShareMem* shm, uint32_t timeoutMs);
#else
ZR_API uint32_t ZrShareMemLock(ZrShareMem* shm);
#endif
ZR_API uint32_t ZrShareMemUnlock(ZrShareMem* shm);
// Copy under the region's mutex. offset at or beyond the data size:
// ZR_ERR_OFFSET_RANGE; len 0: ZR_OK; offset + len beyond it:
// ZR_ERR_LENGTH_RANGE.
ZR_API uint32_t ZrShareMemRead(ZrShareMem* shm, uint32_t offset, uint8_t* out, uint32_t len);
ZR_API uint32_t ZrShareMemWrite(ZrShareMem* shm, uint32_t offset, const uint8_t* data,
                                uint32_t len);
