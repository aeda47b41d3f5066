#include "ZrThread.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <new>
#include <thread>

#include "ZrError.h"
#include "core/ZrGuarded.h"
#include "platform/thread/Thread.h"

// Shared by the caller and the running thread, and freed when both are done
// with it, so that a body still polling ZrThreadShouldExit after the caller
// let go never reads freed memory.
struct ZrThread {
    std::unique_ptr<zr::platform::Thread> handle;
    uint32_t reserved = 0;
    std::atomic<uint32_t> state{ZR_THREAD_STARTED};
    std::atomic<int> refs{2};
    ZrThreadProc start = nullptr;
    void* parameter = nullptr;
};

namespace zr {
namespace {

// How long ZrThreadEnd waits for a cancelled thread to reach a
// cancellation point before it lets the thread go on alone.
constexpr uint32_t kCancelWaitMs = 1000;

void Drop(ZrThread* t) {
    if (t->refs.fetch_sub(1) == 1) delete t;
}

// Drops the thread's reference however the body ends, cancellation included.
struct ThreadReference {
    ZrThread* thread;
    ~ThreadReference() { Drop(thread); }
};

}  // namespace
}  // namespace zr

ZR_API uint32_t ZrThreadBegin(ZrThreadProc start, void* parameter, ZrThread** out) {
    return zr::Guarded([&]() -> uint32_t {
        if (start == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        auto* t = new (std::nothrow) ZrThread();
        if (t == nullptr) return ZR_ERR_NO_MEMORY;
        t->start = start;
        t->parameter = parameter;
        t->handle = zr::platform::Thread::Start([t] {
            zr::ThreadReference ref{t};
            t->start(t->parameter);
        });
        if (t->handle == nullptr) {
            delete t;
            return ZR_ERR_FAILED;
        }
        *out = t;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrThreadShouldExit(ZrThread* thread) {
    return zr::GuardedOr<uint32_t>(0, [&]() -> uint32_t {
        if (thread == nullptr) return 0;
        zr::platform::CancellationPoint();
        return thread->state.load() == ZR_THREAD_EXIT_REQUESTED ? 1 : 0;
    });
}

ZR_API uint32_t ZrThreadEnd(ZrThread* thread) {
    return zr::Guarded([&]() -> uint32_t {
        if (thread == nullptr || thread->handle == nullptr) return ZR_ERR_INVALID_PARAM;
        thread->state = ZR_THREAD_EXIT_REQUESTED;
        bool ended = false;
        for (int i = 0; i < 5 && !ended; ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ended = thread->handle->Join(0);
        }
        if (!ended) {
            // Linux cannot stop a thread at an arbitrary point safely; deferred
            // cancellation ends it at its next cancellation point.
            thread->handle->RequestCancel();
            if (!thread->handle->Join(zr::kCancelWaitMs)) thread->handle->Detach();
        }
        thread->state = ZR_THREAD_ENDED;
        zr::Drop(thread);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrThreadCloseHandle(ZrThread* thread) {
    return zr::Guarded([&]() -> uint32_t {
        if (thread == nullptr || thread->handle == nullptr) return ZR_ERR_INVALID_PARAM;
        thread->handle->Detach();
        zr::Drop(thread);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrThreadGetState(ZrThread* thread) {
    return zr::GuardedOr<uint32_t>(0, [&]() -> uint32_t {
        return thread == nullptr || thread->handle == nullptr ? 0 : thread->state.load();
    });
}

ZR_API uint32_t ZrThreadSetState(ZrThread* thread, uint32_t state) {
    return zr::Guarded([&]() -> uint32_t {
        if (thread == nullptr || state < ZR_THREAD_FREE || state > ZR_THREAD_ENDED) {
            return ZR_ERR_INVALID_PARAM;
        }
        thread->state = state;
        return ZR_OK;
    });
}
