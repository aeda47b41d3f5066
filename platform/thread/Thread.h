// Threads and the ids that name threads and processes across the machine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace zr::platform {

uint32_t CurrentProcessId();
// The system-wide id of the calling thread.
uint32_t CurrentThreadId();
// True while a thread (of any process) with that id runs; an ended thread
// whose process was not yet reaped counts as ended.
bool ThreadIdAlive(uint32_t threadId);
// The processors this process may run on (at least 1).
uint32_t UsableProcessorCount();

class Thread {
public:
    // Runs fn on a new thread with the default stack; null when no thread
    // can be made.
    static std::unique_ptr<Thread> Start(std::function<void()> fn);
    // Detaches a thread that was neither joined nor detached.
    ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Waits at most `milliseconds` (0: only looks) for the thread to end.
    // True once it has ended and was reaped.
    bool Join(uint32_t milliseconds);
    // Deferred cancellation: the thread ends at its next cancellation
    // point (a sleep, a blocking call, CancellationPoint), unwinding its
    // stack. Linux has no safe way to stop a thread anywhere else.
    void RequestCancel();
    // The thread goes on alone; its resources are freed when it ends.
    void Detach();

private:
    Thread() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A cancellation point for code that polls instead of blocking.
void CancellationPoint();

}  // namespace zr::platform
