/*
 * Tests the library frame: reference-counted ZrCommonLibInit and ZrCommonLibRelease, the recursive
 * library mutex, the output-length rules for handing results to callers, the memory helpers, and
 * the random source. The first test requires a count of zero at start, so no earlier test in the
 * process may leave the library initialised. The output functions share one rule: a null out is a
 * size query, and too small a capacity returns ZR_ERR_BUFFER_TOO_SMALL with the needed size. The
 * random tests check that bytes drawn ahead are never handed out twice, across threads or across
 * fork.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ZrCommon.h"
#include "core/ZrLibInternal.h"
#include "core/ZrRandom.h"

namespace {

TEST(LibFrame, InitReleaseCounts) {
    ASSERT_EQ(zr::LibRefCount(), 0u);
    // Releasing before any init returns ZR_RELEASE_NOT_STARTED, leaving the count at 0. Each init
    // needs its own release.
    EXPECT_EQ(ZrCommonLibRelease(), ZR_RELEASE_NOT_STARTED);
    EXPECT_EQ(ZrCommonLibInit(), ZR_OK);
    EXPECT_EQ(ZrCommonLibInit(), ZR_OK);
    EXPECT_EQ(ZrCommonLibRelease(), ZR_OK);
    EXPECT_EQ(ZrCommonLibRelease(), ZR_OK);
    EXPECT_EQ(ZrCommonLibRelease(), ZR_RELEASE_NOT_STARTED);
    EXPECT_EQ(zr::LibRefCount(), 0u);
}

TEST(LibFrame, InitReleaseFromEightThreads) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // 8 threads make 200 paired calls each. The count is back to 0 after the joins, so no change
    // is lost under contention.
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&failures] {
            for (int i = 0; i < 200; ++i) {
                if (ZrCommonLibInit() != ZR_OK) ++failures;
                if (ZrCommonLibRelease() != ZR_OK) ++failures;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(zr::LibRefCount(), 0u);
}

TEST(LibFrame, LibraryMutexIsRecursive) {
    zr::LibMutexLock outer;
    zr::LibMutexLock inner;  // would deadlock on a plain mutex
    std::atomic<bool> taken{false};
    std::thread other([&taken] {
        // Both locks are held by the test thread, so another thread's try_lock must fail.
        taken = zr::LibMutex().try_lock();
        if (taken) zr::LibMutex().unlock();
    });
    other.join();
    EXPECT_FALSE(taken);
}

struct OutputCase {
    const char* name;
    bool nullOut;
    uint32_t capacity;
    uint32_t expectResult;
    uint32_t expectLen;
    bool expectCopied;
};

TEST(OutputLength, GetReturnData) {
    // len goes in as the capacity and always comes back as the 20 bytes needed. Bytes are copied
    // only when the capacity is at least 20.
    const OutputCase cases[] = {
        {"size query", true, 0, ZR_OK, 20, false},
        {"one short", false, 19, ZR_ERR_BUFFER_TOO_SMALL, 20, false},
        {"exact", false, 20, ZR_OK, 20, true},
        {"roomy", false, 64, ZR_OK, 20, true},
    };
    uint8_t src[20];
    for (int i = 0; i < 20; ++i) src[i] = static_cast<uint8_t>(i + 1);
    for (const auto& c : cases) {
        uint8_t out[64] = {};
        uint32_t len = c.capacity;
        EXPECT_EQ(ZrGetReturnData(src, 20, c.nullOut ? nullptr : out, &len), c.expectResult)
            << c.name;
        EXPECT_EQ(len, c.expectLen) << c.name;
        EXPECT_EQ(std::memcmp(out, src, 20) == 0, c.expectCopied) << c.name;
    }
    EXPECT_EQ(ZrGetReturnData(src, 20, nullptr, nullptr), ZR_ERR_INVALID_PARAM);
}

TEST(OutputLength, GetReturnCountCountsElements) {
    const uint32_t src[3] = {1, 2, 3};
    uint32_t out[3] = {};
    uint32_t count = 2;
    // The count is in elements: a capacity of 2 is too small for 3, and count is set to 3.
    EXPECT_EQ(ZrGetReturnCount(src, 3, out, &count, 4), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ZrGetReturnCount(src, 3, out, &count, 4), ZR_OK);
    EXPECT_EQ(out[2], 3u);
    EXPECT_EQ(ZrGetReturnCount(src, 3, out, nullptr, 4), ZR_ERR_INVALID_PARAM);
}

TEST(OutputLength, GetReturnStringCountsTheZero) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    uint32_t len = 0;
    // The needed length counts the terminating zero, so "abc" needs 4. A refused call leaves out
    // untouched.
    EXPECT_EQ(ZrGetReturnString("abc", 3, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 4u);
    len = 3;
    EXPECT_EQ(ZrGetReturnString("abc", 3, out, &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 4u);
    EXPECT_EQ(out[0], 'x');
    len = 4;
    EXPECT_EQ(ZrGetReturnString("abc", 3, out, &len), ZR_OK);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(len, 4u);
}

TEST(Memory, AllocCopiesOrZeroFills) {
    uint8_t* p = nullptr;
    // ZrMemAlloc copies a given source or zero-fills when the source is null. ZrMemFree sets the
    // pointer to null and accepts a null argument.
    ASSERT_EQ(ZrMemAlloc(&p, "hello", 5), ZR_OK);
    EXPECT_EQ(std::memcmp(p, "hello", 5), 0);
    EXPECT_EQ(ZrMemFree(&p), ZR_OK);
    EXPECT_EQ(p, nullptr);
    ASSERT_EQ(ZrMemAlloc(&p, nullptr, 16), ZR_OK);
    EXPECT_EQ(ZrMemCmpValue(p, 0, 16), 0);
    ZrMemFree(&p);
    EXPECT_EQ(ZrMemAlloc(nullptr, nullptr, 4), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrMemFree(nullptr), ZR_OK);
}

TEST(Memory, MemCpyRules) {
    uint8_t dst[8];
    const uint8_t src[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    std::memset(dst, 0xAA, sizeof dst);
    // On every refusal here, dst is zeroed rather than left as it was. A source longer than dst is
    // ZR_ERR_BAD_LENGTH, and a null source with a nonzero length is ZR_ERR_BAD_DATA.
    EXPECT_EQ(ZrMemCpy(dst, 8, src, 9), ZR_ERR_BAD_LENGTH);
    EXPECT_EQ(ZrMemCmpValue(dst, 0, 8), 0);
    std::memset(dst, 0xAA, sizeof dst);
    EXPECT_EQ(ZrMemCpy(dst, 8, nullptr, 4), ZR_ERR_BAD_DATA);
    EXPECT_EQ(ZrMemCmpValue(dst, 0, 8), 0);
    EXPECT_EQ(ZrMemCpy(nullptr, 0, nullptr, 0), ZR_OK);
    EXPECT_EQ(ZrMemCpy(nullptr, 8, src, 4), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrMemCpy(dst, 8, src, 8), ZR_OK);
    EXPECT_EQ(std::memcmp(dst, src, 8), 0);
}

TEST(Memory, ByteOperations) {
    uint8_t buf[4] = {1, 2, 3, 4};
    // After the reversal buf is 4,3,2,1. XOR with the mask gives 4^FF=FB and 3^0=3. ZrMemNeg
    // inverts bits, so FB becomes 04.
    ZrMemRev(buf, 4);
    EXPECT_EQ(buf[0], 4);
    EXPECT_EQ(buf[3], 1);
    const uint8_t mask[4] = {0xFF, 0, 0xFF, 0};
    ZrMemXor(mask, buf, 4);
    EXPECT_EQ(buf[0], 0xFB);
    EXPECT_EQ(buf[1], 3);
    ZrMemNeg(buf, 4);
    EXPECT_EQ(buf[0], 0x04);
    ZrMemSet(buf, 0x5A, 4);
    EXPECT_EQ(ZrMemCmpValue(buf, 0x5A, 4), 0);
    EXPECT_EQ(ZrMemCmpValue(buf, 0x5A, 0), 0);
    buf[3] = 0;
    // ZrMemCmpValue returns 0 when all bytes equal the value, even for length 0, and -1 here where
    // a byte below it (0 < 0x5A) is found.
    EXPECT_EQ(ZrMemCmpValue(buf, 0x5A, 4), -1);
    ZrMemSafeClear(buf, 4);
    EXPECT_EQ(ZrMemCmpValue(buf, 0, 4), 0);
}

TEST(Random, NeverZeroAndNotRepeating) {
    std::vector<uint8_t> a(4096), b(4096);
    ZrGetRand(a.data(), static_cast<uint32_t>(a.size()));
    ZrGetRand(b.data(), static_cast<uint32_t>(b.size()));
    for (uint8_t v : a) ASSERT_NE(v, 0);
    EXPECT_NE(a, b);        // the clock-seeded generator repeated within a second
    ZrGetRand(nullptr, 4);  // nothing happens
}

// Short draws come from bytes drawn ahead, shared by the threads: none may be
// handed out twice.
TEST(Random, ThreadsNeverShareADraw) {
    // Each thread writes its 8-byte draws into its own slice of got. After sorting, adjacent_find
    // finds no equal neighbours, so none of the 80000 values repeats.
    constexpr int kThreads = 4, kDraws = 20000;
    std::vector<uint64_t> got(kThreads * kDraws);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kDraws; ++i) {
                ASSERT_TRUE(zr::RandomBytes(reinterpret_cast<uint8_t*>(&got[t * kDraws + i]), 8));
            }
        });
    }
    for (std::thread& t : threads) t.join();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(std::adjacent_find(got.begin(), got.end()), got.end());
}

// Short draws come from bytes drawn ahead: a forked child must not hand out
// the bytes its parent hands out next.
TEST(Random, ForkedChildDrawsOtherBytes) {
    uint8_t warm[16], mine[32], theirs[32] = {};
    ZrGetRand(warm, sizeof warm);  // the bytes ahead are there before the fork
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child writes its 32 bytes into the pipe and leaves through _exit with 0 only after a
    // full write. The parent closes its write end, draws its own 32 bytes and compares them with
    // the child's.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        uint8_t out[32];
        ZrGetRand(out, sizeof out);
        _exit(write(fds[1], out, sizeof out) == static_cast<ssize_t>(sizeof out) ? 0 : 1);
    }
    close(fds[1]);
    ZrGetRand(mine, sizeof mine);
    EXPECT_EQ(read(fds[0], theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_NE(std::memcmp(mine, theirs, sizeof mine), 0);
}

}  // namespace
