/*
 * Wraps pthreads and the kernel's process and thread ids. Start moves the callable to the heap and
 * hands it to the new thread, where Trampoline owns and frees it. Impl's reaped and detached flags
 * guard every later pthread call, because a joined or detached id must not be used again. The
 * destructor detaches, so a Thread may be dropped without being joined.
 */
#include "platform/thread/Thread.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <string>

#include "platform/clock/Clock.h"
#include "platform/fileio/ReadWholeFile.h"

namespace zr::platform {

struct Thread::Impl {
    pthread_t id{};
    bool reaped = false;
    bool detached = false;
};

namespace {

void* Trampoline(void* arg) {
    // Ownership taken here frees the callable when fn returns or the stack unwinds on
    // cancellation.
    std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
    (*fn)();
    return nullptr;
}

}  // namespace

uint32_t CurrentProcessId() {
    return static_cast<uint32_t>(getpid());
}

uint32_t CurrentThreadId() {
    return static_cast<uint32_t>(syscall(SYS_gettid));
}

bool ThreadIdAlive(uint32_t threadId) {
    if (threadId == 0) return false;
    // /proc/<tid> exists for every thread, listed or not; its state tells
    // a zombie from a live one.
    const std::string path = "/proc/" + std::to_string(threadId) + "/stat";
    std::string stat;
    int err = 0;
    if (!ReadWholeFile(path, &stat, &err)) {
        if (err == ENOENT || err == ESRCH) return false;
        // When /proc cannot be read for another reason, signal 0 probes the id. EPERM still means
        // it exists.
        return kill(static_cast<pid_t>(threadId), 0) == 0 || errno == EPERM;
    }
    // "tid (comm) S ...": the command may hold blanks and parentheses.
    const size_t close = stat.rfind(')');
    // A line that cannot be parsed counts as alive.
    if (close == std::string::npos || close + 2 >= stat.size()) return true;
    const char state = stat[close + 2];
    return state != 'Z' && state != 'X' && state != 'x';
}

std::unique_ptr<Thread> Thread::Start(std::function<void()> fn) {
    auto* heapFn = new std::function<void()>(std::move(fn));
    std::unique_ptr<Thread> thread(new Thread());
    thread->impl_ = std::make_unique<Impl>();
    if (pthread_create(&thread->impl_->id, nullptr, Trampoline, heapFn) != 0) {
        // The thread never started, so the callable was not handed over and is freed here.
        delete heapFn;
        return nullptr;
    }
    return thread;
}

Thread::~Thread() {
    Detach();
}

bool Thread::Join(uint32_t milliseconds) {
    if (impl_->reaped) return true;
    if (impl_->detached) return false;
    int rc;
    if (milliseconds == 0) {
        // Returns EBUSY while the thread still runs.
        rc = pthread_tryjoin_np(impl_->id, nullptr);
    } else {
        const timespec deadline = MonotonicDeadline(milliseconds);
        // The deadline is on the monotonic clock, so wall-clock changes do not stretch or cut the
        // wait.
        rc = pthread_clockjoin_np(impl_->id, nullptr, CLOCK_MONOTONIC, &deadline);
    }
    // A timeout leaves reaped false, so Join may be called again.
    impl_->reaped = rc == 0;
    return impl_->reaped;
}

void Thread::RequestCancel() {
    if (!impl_->reaped && !impl_->detached) pthread_cancel(impl_->id);
}

void Thread::Detach() {
    if (impl_ == nullptr || impl_->reaped || impl_->detached) return;
    pthread_detach(impl_->id);
    impl_->detached = true;
}

void CancellationPoint() {
    pthread_testcancel();
}

uint32_t UsableProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // On failure, 1 keeps the promise of at least one processor.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n > 0 ? static_cast<uint32_t>(n) : 1;
}

}  // namespace zr::platform
