/*
 * Checks how ZrThreadEnd ends bodies that poll for the exit request, ignore it, or keep using the
 * record after the caller closed its handle. A Body holds atomic flags that the body thread sets
 * and the test reads. Start passes the new handle to the body through self, because the thread may
 * run before ZrThreadBegin has written it. Start then waits until the body reports it is running.
 * Other tests check the grace time before cancellation, unwinding of the body's stack, the state
 * values and the refusal of null arguments.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ZrCommon.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Body {
    // Start stores this after ZrThreadBegin returns, and bodies spin in WaitSelf until it is set.
    std::atomic<ZrThread*> self{nullptr};
    std::atomic<bool> returned{false};
    // UnwindFlag's destructor sets this, so it shows the body's stack was unwound.
    std::atomic<bool> unwound{false};
    std::atomic<bool> running{false};
    // OutlivesItsHandle waits on this until the test has closed its handle.
    std::atomic<bool> go{false};

    ZrThread* WaitSelf() {
        while (self.load() == nullptr) std::this_thread::yield();
        return self.load();
    }
};

// Sets a flag when the body's stack is unwound, by return or cancellation.
struct UnwindFlag {
    std::atomic<bool>* flag;
    ~UnwindFlag() { *flag = true; }
};

uint32_t Cooperative(void* p) {
    auto* b = static_cast<Body*>(p);
    ZrThread* t = b->WaitSelf();
    b->running = true;
    while (ZrThreadShouldExit(t) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    b->returned = true;
    return 0;
}

uint32_t IgnoresTheRequest(void* p) {
    auto* b = static_cast<Body*>(p);
    // The flag lives on the body's stack, so it is set only if that stack unwinds; this body never
    // returns.
    UnwindFlag flag{&b->unwound};
    b->running = true;
    // Never polls and never returns, so only something outside the body can end this loop.
    for (;;) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

uint32_t PollsButIgnores(void* p) {
    auto* b = static_cast<Body*>(p);
    UnwindFlag flag{&b->unwound};
    ZrThread* t = b->WaitSelf();
    b->running = true;
    // Polls without pause and drops the answer, so unlike IgnoresTheRequest it spends no time
    // asleep.
    for (;;) ZrThreadShouldExit(t);
}

uint32_t OutlivesItsHandle(void* p) {
    auto* b = static_cast<Body*>(p);
    ZrThread* t = b->WaitSelf();
    while (!b->go) std::this_thread::yield();
    // The caller has let go of the record; polling it must still be safe.
    for (int i = 0; i < 10; ++i) ZrThreadShouldExit(t);
    b->returned = true;
    return 0;
}

ZrThread* Start(ZrThreadProc proc, Body* body) {
    ZrThread* t = nullptr;
    EXPECT_EQ(ZrThreadBegin(proc, body, &t), ZR_OK);
    body->self = t;
    while (proc != OutlivesItsHandle && !body->running) std::this_thread::yield();
    return t;
}

int64_t Ms(Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

TEST(Thread, CooperativeBodyEndsAtOnce) {
    Body body;
    ZrThread* t = Start(Cooperative, &body);
    EXPECT_EQ(ZrThreadGetState(t), ZR_THREAD_STARTED);
    EXPECT_EQ(ZrThreadEnd(t), ZR_OK);
    EXPECT_TRUE(body.returned) << "returned by itself, not cancelled";
}

TEST(Thread, BodyThatIgnoresTheRequestIsCancelledNotKilled) {
    for (ZrThreadProc proc : {IgnoresTheRequest, PollsButIgnores}) {
        Body body;
        ZrThread* t = Start(proc, &body);
        const auto start = Clock::now();
        EXPECT_EQ(ZrThreadEnd(t), ZR_OK);
        const int64_t ms = Ms(Clock::now() - start);
        // ZrThreadEnd is expected to wait a grace time of about 190 ms or more before cancelling.
        EXPECT_GE(ms, 190);
        // Cancelled after the grace time, not waited for: the body never ends
        // by itself. (A bound a busy machine cannot reach.)
        EXPECT_LT(ms, 10000);
        // Deferred cancellation unwinds the body's stack, so its
        // destructors ran: it ended at a clean point.
        EXPECT_TRUE(body.unwound);
        // The body never leaves its loop, so it never sets returned.
        EXPECT_FALSE(body.returned);
    }
}

TEST(Thread, RecordOutlivesTheCallersHandle) {
    Body body;
    ZrThread* t = Start(OutlivesItsHandle, &body);
    EXPECT_EQ(ZrThreadCloseHandle(t), ZR_OK);
    body.go = true;
    // Polls up to 5000 times at 1 ms each, about five seconds in all, for the body to finish.
    for (int i = 0; i < 5000 && !body.returned; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(body.returned);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let it drop the record
}

TEST(Thread, StatesAndArguments) {
    Body body;
    ZrThread* t = Start(Cooperative, &body);
    const struct {
        uint32_t state;
        uint32_t result;
    } cases[] = {{1, ZR_OK}, {3, ZR_OK}, {0, ZR_ERR_INVALID_PARAM}, {4, ZR_ERR_INVALID_PARAM}};
    for (const auto& c : cases) {
        EXPECT_EQ(ZrThreadSetState(t, c.state), c.result) << c.state;
        if (c.result == ZR_OK) {
            EXPECT_EQ(ZrThreadGetState(t), c.state);
        }
    }
    // After the loop the state is 3, which is expected not to count as an exit request.
    EXPECT_EQ(ZrThreadShouldExit(t), 0u);
    EXPECT_EQ(ZrThreadSetState(t, ZR_THREAD_EXIT_REQUESTED), ZR_OK);
    EXPECT_EQ(ZrThreadShouldExit(t), 1u);
    EXPECT_EQ(ZrThreadEnd(t), ZR_OK);
    EXPECT_TRUE(body.returned);

    ZrThread* none = nullptr;
    EXPECT_EQ(ZrThreadBegin(nullptr, nullptr, &none), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrThreadBegin(Cooperative, nullptr, nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrThreadEnd(nullptr), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrThreadCloseHandle(nullptr), ZR_ERR_INVALID_PARAM);
    // With a null handle the getters return 0, where the setters return an error code.
    EXPECT_EQ(ZrThreadGetState(nullptr), 0u);
    EXPECT_EQ(ZrThreadShouldExit(nullptr), 0u);
    EXPECT_EQ(ZrThreadSetState(nullptr, 1), ZR_ERR_INVALID_PARAM);
}

}  // namespace
