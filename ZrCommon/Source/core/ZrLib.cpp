/*
 * Counts the library's init and release calls, starting the operating-system layer on the first
 * init and stopping it on the last release. A spin lock on a zero-initialised atomic word
 * serialises both. It also provides the recursive library mutex and its scoped lock, which does
 * nothing in installer builds.
 */
#include "ZrLib.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "ZrError.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"
#include "core/ZrLibInternal.h"

namespace zr {
namespace {

std::atomic<uint32_t> g_lockWord{0};
uint32_t g_refCount = 0;  // guarded by g_lockWord

// A spin lock rather than a mutex: it guards the one-time start-up work and
// must itself need no initialisation. A failed attempt sleeps 10 ms.
void SpinLock() {
    uint32_t expected = 0;
    // A weak exchange may fail spuriously, and any failure overwrites expected with the current
    // word, so it is reset to 0 before the next try.
    while (!g_lockWord.compare_exchange_weak(expected, 1, std::memory_order_acquire)) {
        expected = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void SpinUnlock() {
    g_lockWord.store(0, std::memory_order_release);
}

}  // namespace

std::recursive_mutex& LibMutex() {
    static std::recursive_mutex mutex;
    return mutex;
}

LibMutexLock::LibMutexLock() {
    if constexpr (flavour::kHasLibMutex) {
        LibMutex().lock();
        held_ = true;
    }
}

LibMutexLock::~LibMutexLock() {
    // held_ is set only when the constructor locked, so the destructor unlocks exactly what was
    // taken.
    if (held_) LibMutex().unlock();
}

uint32_t LibRefCount() {
    SpinLock();
    uint32_t count = g_refCount;
    SpinUnlock();
    return count;
}

}  // namespace zr

ZR_API uint32_t ZrCommonLibInit(void) {
    return zr::Guarded([&]() -> uint32_t {
        zr::SpinLock();
        if (zr::g_refCount == 0) {
            // This runs under the spin lock, so a concurrent init waits until the start-up work is
            // done before it sees a nonzero count.
            zr::OsLayerStart();
        }
        ++zr::g_refCount;
        zr::SpinUnlock();
        return ZR_OK;
    });
}

ZR_API uint32_t ZrCommonLibRelease(void) {
    return zr::Guarded([&]() -> uint32_t {
        zr::SpinLock();
        if (zr::g_refCount == 0) {
            zr::SpinUnlock();
            // A release without a matching init leaves the count at zero rather than wrapping it.
            return ZR_RELEASE_NOT_STARTED;
        }
        if (--zr::g_refCount == 0) {
            zr::OsLayerStop();
        }
        zr::SpinUnlock();
        return ZR_OK;
    });
}
