/*
 * Implements the exported mutex and event calls on top of platform::Mutex and platform::Event.
 * Each created or opened object is moved into a heap KernelHandle, which the caller gets as an
 * opaque ZrHandle. Later calls accept the handle only if its magic tag matches and it wraps an
 * object of the right kind. A named object gets its namespace and local name from
 * ZrBuildObjectName; a null or empty name makes an unnamed one. Destroy and Close delete the
 * KernelHandle, and the wrapped object goes with it.
 */
#include "ZrKernelObject.h"

#include "ZrError.h"
#include "core/ZrGuarded.h"
#include "os/ZrKernelObjectInternal.h"
#include "os/ZrNamespace.h"
#include "platform/syserror/SysError.h"

namespace zr {
namespace {

KernelHandle* AsHandle(ZrHandle handle) {
    auto* h = static_cast<KernelHandle*>(handle);
    // A null pointer, or one whose magic field differs from kMagic, yields null so that callers
    // report an error instead of using it.
    return h != nullptr && h->magic == KernelHandle::kMagic ? h : nullptr;
}

ZrHandle Wrap(std::unique_ptr<platform::Mutex> mutex) {
    auto* h = new KernelHandle();
    // Only the mutex member is set, so AsEvent on this handle gives null and the event calls
    // refuse it.
    h->mutex = std::move(mutex);
    return h;
}

ZrHandle Wrap(std::unique_ptr<platform::Event> event) {
    auto* h = new KernelHandle();
    // Only the event member is set, so the mutex calls refuse this handle.
    h->event = std::move(event);
    return h;
}

bool Named(const char* name) {
    return name != nullptr && *name != 0;
}

}  // namespace

platform::Mutex* AsMutex(ZrHandle handle) {
    KernelHandle* h = AsHandle(handle);
    // Null for a handle that fails the magic check or wraps an event.
    return h != nullptr ? h->mutex.get() : nullptr;
}

platform::Event* AsEvent(ZrHandle handle) {
    KernelHandle* h = AsHandle(handle);
    return h != nullptr ? h->event.get() : nullptr;
}

}  // namespace zr

ZR_API uint32_t ZrMutexCreate(const char* name, ZrHandle* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = nullptr;
        std::unique_ptr<zr::platform::Mutex> mutex;
        uint32_t rc;
        if (!zr::Named(name)) {
            rc = zr::platform::Mutex::CreateUnnamed(&mutex);
        } else {
            zr::ObjectName full;
            rc = zr::ZrBuildObjectName(name, &full, zr::kKindMutex, zr::kMutexNameSize);
            bool existed = false;
            // A mutex that already exists under this name still gives ZR_OK, unlike ZrEventCreate.
            if (rc == ZR_OK) rc = full.ns->CreateMutex(full.local, &mutex, &existed);
        }
        // The handle is made only on success, so *out stays null when creation fails.
        if (rc == ZR_OK) *out = zr::Wrap(std::move(mutex));
        return rc;
    });
}

ZR_API uint32_t ZrMutexOpen(const char* name, ZrHandle* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (!zr::Named(name) || out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = nullptr;
        zr::ObjectName full;
        std::unique_ptr<zr::platform::Mutex> mutex;
        // Every failure, whether building the name or opening it, is reported as
        // ZR_ERR_MUTEX_OPEN.
        if (zr::ZrBuildObjectName(name, &full, zr::kKindMutex, zr::kMutexNameSize) != ZR_OK ||
            full.ns->OpenMutex(full.local, &mutex) != ZR_OK) {
            return ZR_ERR_MUTEX_OPEN;
        }
        *out = zr::Wrap(std::move(mutex));
        return ZR_OK;
    });
}

ZR_API uint32_t ZrMutexWait(ZrHandle mutex, uint32_t milliseconds) {
    return zr::Guarded([&]() -> uint32_t {
        if (mutex == nullptr) return ZR_ERR_INVALID_PARAM;
        zr::platform::Mutex* m = zr::AsMutex(mutex);
        // A handle that fails the check or wraps an event gives ZR_ERR_MUTEX_WAIT, while a null
        // one gives ZR_ERR_INVALID_PARAM.
        if (m == nullptr) return ZR_ERR_MUTEX_WAIT;
        const auto status = m->Wait(milliseconds);
        // An abandoned wait is treated as acquired. A timeout and every other status give
        // ZR_ERR_MUTEX_WAIT.
        return status == zr::platform::WaitStatus::kAcquired ||
                       status == zr::platform::WaitStatus::kAbandoned
                   ? ZR_OK
                   : ZR_ERR_MUTEX_WAIT;
    });
}

ZR_API uint32_t ZrMutexRelease(ZrHandle mutex) {
    return zr::Guarded([&]() -> uint32_t {
        if (mutex == nullptr) return ZR_ERR_INVALID_PARAM;
        zr::platform::Mutex* m = zr::AsMutex(mutex);
        return m != nullptr ? m->Release() : zr::platform::kErrInvalidHandle;
    });
}

ZR_API uint32_t ZrMutexDestroy(ZrHandle mutex) {
    return zr::Guarded([&]() -> uint32_t {
        if (mutex == nullptr) return ZR_ERR_INVALID_PARAM;
        // An event handle is refused here and must be freed with ZrEventClose.
        if (zr::AsMutex(mutex) == nullptr) return zr::platform::kErrInvalidHandle;
        // Deleting the KernelHandle destroys the wrapped mutex through its unique_ptr.
        delete static_cast<zr::KernelHandle*>(mutex);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrEventCreate(const char* name, ZrHandle* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = nullptr;
        std::unique_ptr<zr::platform::Event> event;
        bool existed = false;
        uint32_t rc;
        if (!zr::Named(name)) {
            rc = zr::platform::Event::CreateUnnamed(&event);
        } else {
            zr::ObjectName full;
            rc = zr::ZrBuildObjectName(name, &full, zr::kKindEvent, zr::kEventNameSize);
            if (rc == ZR_OK) rc = full.ns->CreateEvent(full.local, &event, &existed);
        }
        if (rc != ZR_OK) return rc;
        *out = zr::Wrap(std::move(event));
        // If the name already existed, the caller gets a valid handle together with
        // ZR_WIN_ERROR_ALREADY_EXISTS, and must still close it.
        return existed ? ZR_WIN_ERROR_ALREADY_EXISTS : ZR_OK;
    });
}

ZR_API uint32_t ZrEventOpen(const char* name, ZrHandle* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (!zr::Named(name) || out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = nullptr;
        zr::ObjectName full;
        std::unique_ptr<zr::platform::Event> event;
        uint32_t rc = zr::ZrBuildObjectName(name, &full, zr::kKindEvent, zr::kEventNameSize);
        if (rc == ZR_OK) rc = full.ns->OpenEvent(full.local, &event);
        if (rc == ZR_OK) *out = zr::Wrap(std::move(event));
        return rc;
    });
}

ZR_API uint32_t ZrEventWait(ZrHandle event, uint32_t milliseconds) {
    return zr::Guarded([&]() -> uint32_t {
        // There is no separate null check. AsEvent gives null for a null handle, so it is reported
        // as an invalid handle.
        zr::platform::Event* e = zr::AsEvent(event);
        if (e == nullptr) return zr::platform::kErrInvalidHandle;
        // A timeout has its own code; an abandoned wait and every other status are a general
        // failure.
        switch (e->Wait(milliseconds)) {
            case zr::platform::WaitStatus::kAcquired:
                return ZR_OK;
            case zr::platform::WaitStatus::kTimeout:
                return ZR_ERR_TIMEOUT;
            default:
                return zr::platform::kErrGenFailure;
        }
    });
}

ZR_API uint32_t ZrEventSet(ZrHandle event) {
    return zr::Guarded([&]() -> uint32_t {
        zr::platform::Event* e = zr::AsEvent(event);
        if (e == nullptr) return zr::platform::kErrInvalidHandle;
        e->Set();
        return ZR_OK;
    });
}

ZR_API uint32_t ZrEventReset(ZrHandle event) {
    return zr::Guarded([&]() -> uint32_t {
        zr::platform::Event* e = zr::AsEvent(event);
        if (e == nullptr) return zr::platform::kErrInvalidHandle;
        e->Reset();
        return ZR_OK;
    });
}

ZR_API uint32_t ZrEventClose(ZrHandle event) {
    return zr::Guarded([&]() -> uint32_t {
        // A mutex handle is refused, so only handles wrapping an event are deleted here.
        if (zr::AsEvent(event) == nullptr) return zr::platform::kErrInvalidHandle;
        delete static_cast<zr::KernelHandle*>(event);
        return ZR_OK;
    });
}
