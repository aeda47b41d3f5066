/*
 * Named shared-memory regions whose first four octets hold the region's total size, little-endian,
 * with the caller's data after them, plus a named mutex derived from the same caller name that
 * serialises access across processes. ShareMemOpen builds the namespaced object name, creates or
 * opens the mapping, checks the size word against the mapped size, and then opens or creates the
 * mutex. The ZrShareMem handle owns the mapping and the mutex handle. Reads and writes go through
 * Access, which checks the range and then holds the mutex for one copy, while Lock and Unlock take
 * and release that same mutex for callers.
 */
#include "ZrShareMem.h"

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "ZrError.h"
#include "ZrKernelObject.h"
#include "core/ZrGuarded.h"
#include "os/ZrNamespace.h"
#include "os/ZrShareMemInternal.h"

// view points at the size word, so caller data starts 4 octets in; dataSize is the stored total
// minus those 4.
struct ZrShareMem {
    std::unique_ptr<zr::platform::SharedMemory> mapping;
    ZrHandle mutex = nullptr;
    uint8_t* view = nullptr;
    uint32_t dataSize = 0;
};

namespace zr {
namespace {

constexpr char kRegionMutexPrefix[] = "ShareMemoryMutext_";

// Little-endian: the octets 68 00 00 00 read as 104.
uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// A handle counts as usable once it is non-null and holds a mapping.
bool Usable(const ZrShareMem* shm) {
    return shm != nullptr && shm->mapping != nullptr;
}

}  // namespace

uint32_t ShareMemOpen(const char* name, uint32_t dataSize, ZrShareMem** out, bool* existed) {
    if (name == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
    // The total size is stored in 32 bits.
    if (dataSize > UINT32_MAX - 4) return ZR_ERR_INVALID_PARAM;
    ObjectName full;
    if (const uint32_t rc = ZrBuildObjectName(name, &full, kKindShareMemory, kShareMemoryNameSize);
        rc != ZR_OK) {
        return rc;
    }
    auto shm = std::unique_ptr<ZrShareMem>(new (std::nothrow) ZrShareMem());
    if (shm == nullptr) return ZR_ERR_NO_MEMORY;
    // Example: dataSize 100 gives a total of 104, and init writes 68 00 00 00. A dataSize of 0
    // passes a total of 0, and the size word of whatever is mapped then decides dataSize.
    const uint32_t total = dataSize == 0 ? 0 : dataSize + 4;
    // Handed to OpenSharedMemory to write the size word, low octet first, into the view.
    const auto init = [total](uint8_t* view, size_t) {
        for (int i = 0; i < 4; ++i) view[i] = static_cast<uint8_t>(total >> (8 * i));
    };
    if (const uint32_t rc =
            full.ns->OpenSharedMemory(full.local, total, init, &shm->mapping, existed);
        rc != ZR_OK) {
        return rc;
    }
    // Another process wrote the size word; it must fit what is mapped here.
    const uint32_t stored = Le32(shm->mapping->data());
    // The stored word must cover at least itself and may not exceed what this process mapped;
    // otherwise an offset could reach past the view.
    if (shm->mapping->size() < 4 || stored < 4 || stored > shm->mapping->size()) {
        return ZR_ERR_BAD_DATA;
    }
    shm->view = shm->mapping->data();
    // Example: a stored word of 104 leaves 100 octets of caller data.
    shm->dataSize = stored - 4;
    const std::string mutexName = std::string(kRegionMutexPrefix) + name;
    // Opening is tried first and creation only if it fails. On any early return the unique_ptr
    // frees the struct together with its mapping.
    if (ZrMutexOpen(mutexName.c_str(), &shm->mutex) != ZR_OK) {
        if (const uint32_t rc = ZrMutexCreate(mutexName.c_str(), &shm->mutex); rc != ZR_OK) {
            return rc;
        }
    }
    *out = shm.release();
    return ZR_OK;
}

}  // namespace zr

ZR_API uint32_t ZrShareMemOpen(const char* name, uint32_t dataSize, ZrShareMem** out) {
    return zr::Guarded([&]() -> uint32_t {
        bool existed = false;
        return zr::ShareMemOpen(name, dataSize, out, &existed);
    });
}

ZR_API uint32_t ZrShareMemClose(ZrShareMem* shm) {
    return zr::Guarded([&]() -> uint32_t {
        if (!zr::Usable(shm)) return ZR_ERR_INVALID_PARAM;
        // The mutex handle is destroyed first; deleting the struct then releases the mapping
        // through its unique_ptr.
        if (shm->mutex != nullptr) ZrMutexDestroy(shm->mutex);
        delete shm;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrShareMemGetData(ZrShareMem* shm, uint8_t** out) {
    return zr::Guarded([&]() -> uint32_t {
        if (!zr::Usable(shm) || out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = shm->view + 4;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrShareMemGetSize(ZrShareMem* shm, uint32_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (!zr::Usable(shm) || out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = shm->dataSize;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrShareMemGetAttachCount(ZrShareMem* shm, uint32_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (!zr::Usable(shm) || out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = 1;
        return ZR_OK;
    });
}

uint32_t zr::ShareMemLock(ZrShareMem* shm, uint32_t timeoutMs) {
    if (!Usable(shm)) return ZR_ERR_INVALID_PARAM;
    return ZrMutexWait(shm->mutex, timeoutMs);
}

// The installer's builds have the form with a time-out (setup/).
#if !defined(ZR_INSTALLER_API)
ZR_API uint32_t ZrShareMemLock(ZrShareMem* shm) {
    return zr::Guarded([&]() -> uint32_t { return zr::ShareMemLock(shm, ZR_WAIT_INFINITE); });
}
#endif

ZR_API uint32_t ZrShareMemUnlock(ZrShareMem* shm) {
    return zr::Guarded([&]() -> uint32_t {
        if (!zr::Usable(shm)) return ZR_ERR_INVALID_PARAM;
        return ZrMutexRelease(shm->mutex);
    });
}

namespace zr {
namespace {

// Checks run in this order: handle and buffer, then offset (an offset at or past dataSize fails
// even when len is 0), then an empty copy returns OK without locking, then the end. The end is
// summed in 64 bits: offset 10 with len 0xFFFFFFFF gives 4294967305, which exceeds any dataSize
// instead of wrapping.
template <typename Copy>
uint32_t Access(ZrShareMem* shm, uint32_t offset, const void* buffer, uint32_t len, Copy copy) {
    if (!Usable(shm) || buffer == nullptr) return ZR_ERR_INVALID_PARAM;
    if (offset >= shm->dataSize) return ZR_ERR_OFFSET_RANGE;
    if (len == 0) return ZR_OK;
    if (static_cast<uint64_t>(offset) + len > shm->dataSize) return ZR_ERR_LENGTH_RANGE;
    if (const uint32_t rc = ZrMutexWait(shm->mutex, ZR_WAIT_INFINITE); rc != ZR_OK) return rc;
    // The copy runs under the mutex, at the view plus the 4-octet size word plus the offset.
    copy(shm->view + 4 + offset);
    ZrMutexRelease(shm->mutex);
    return ZR_OK;
}

}  // namespace
}  // namespace zr

// Copies len octets from the region into out, with Access's checks and locking.
ZR_API uint32_t ZrShareMemRead(ZrShareMem* shm, uint32_t offset, uint8_t* out, uint32_t len) {
    return zr::Guarded([&]() -> uint32_t {
        return zr::Access(shm, offset, out, len,
                          [&](const uint8_t* region) { std::memcpy(out, region, len); });
    });
}

// Copies len octets from data into the region, with the same checks and locking as a read.
ZR_API uint32_t ZrShareMemWrite(ZrShareMem* shm, uint32_t offset, const uint8_t* data,
                                uint32_t len) {
    return zr::Guarded([&]() -> uint32_t {
        return zr::Access(shm, offset, data, len,
                          [&](uint8_t* region) { std::memcpy(region, data, len); });
    });
}
