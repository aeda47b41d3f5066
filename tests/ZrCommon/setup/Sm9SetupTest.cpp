// The installer build's SM9 release: what SM9 keeps between calls is dropped,
// and signing and verifying go on as before, also on other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ZrError.h"
#include "ZrSm9.h"
#include "setup/ZrSm9Setup.h"

namespace {

// Holds the buffers one signer needs: a 32-byte master signing key, its 128-byte public key and a
// 64-byte user signing key, all filled by MakeSigner.
struct Signer {
    uint8_t ks[32] = {};
    uint8_t ppub[128] = {};
    uint8_t ds[64] = {};
};

// Uses EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value,
// so a failed call is recorded but the signer is still returned.
Signer MakeSigner(const char* id) {
    Signer s;
    EXPECT_EQ(ZrSM9GenMasterSignKey(s.ks, s.ppub), ZR_OK);
    EXPECT_EQ(ZrSM9GenUserSignKey(1, s.ks, id, s.ds), ZR_OK);
    return s;
}

TEST(Sm9Setup, ReleaseKeepsSm9Working) {
    const Signer s = MakeSigner("Alice");
    const uint8_t msg[] = "Chinese IBS standard";
    uint8_t h[32], S[64];
    ASSERT_EQ(ZrSM9Sign(s.ppub, s.ds, msg, sizeof msg - 1, h, S), ZR_OK);
    // The release falls between signing and verifying, so the verify must work without whatever
    // state the signing left behind.
    EXPECT_EQ(ZrSm9Release(), ZR_OK);
    EXPECT_EQ(ZrSM9Verify(1, s.ppub, "Alice", msg, sizeof msg - 1, h, S), ZR_OK);
    EXPECT_EQ(ZrSm9Release(), ZR_OK);
    EXPECT_EQ(ZrSm9Release(), ZR_OK);
    // Checks that verifying after a release still rejects, so a verify that simply returned ZR_OK
    // would fail here.
    EXPECT_EQ(ZrSM9Verify(1, s.ppub, "Bob", msg, sizeof msg - 1, h, S), ZR_SM9_ERR_VERIFY)
        << "a wrong identity must still fail after a release";
}

TEST(Sm9Setup, ReleaseWhileOtherThreadsVerify) {
    const Signer s = MakeSigner("Alice");
    const uint8_t msg[] = "message";
    uint8_t h[32], S[64];
    ASSERT_EQ(ZrSM9Sign(s.ppub, s.ds, msg, sizeof msg - 1, h, S), ZR_OK);
    // The counter is atomic because the three threads may increment it at the same moment.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 4; ++i) {
                if (ZrSM9Verify(1, s.ppub, "Alice", msg, sizeof msg - 1, h, S) != ZR_OK) ++failures;
            }
        });
    }
    // These eight releases race the twelve verifies on the other threads, and each release must
    // still return ZR_OK.
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ZrSm9Release(), ZR_OK);
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

}  // namespace
