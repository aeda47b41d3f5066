// The size query (certservice/device/AskSizeThenCall.h) against a callee
// that claims what each row says: the claim is held to the device's bound
// before anything is allocated, and to the room given after the second call;
// a claim beyond either is noted by the device as a provider answering
// garbage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "certservice/device/AskSizeThenCall.h"

namespace {

using zr::device::AskProviderSizeThenCall;
using zr::device::SizedCallStep;

// What AskProviderSizeThenCall asks of a device object.
struct FakeDevice {
    static constexpr size_t kMaxProviderAnswer = 16;
    bool ProviderLengthFits(ULONG length, size_t room) const {
        if (length <= room) return true;
        misbehaved = true;
        return false;
    }
    mutable bool misbehaved = false;
};

TEST(AskSizeThenCall, HoldsTheClaimsToTheBoundAndTheRoom) {
    constexpr ULONG kBound = FakeDevice::kMaxProviderAnswer;
    struct Case {
        const char* what;
        uint32_t askRc;
        ULONG claimed;  // by the call without a buffer
        uint32_t callRc;
        ULONG written;  // claimed by the call with the buffer
        uint32_t rc;
        SizedCallStep step;
        int calls;
        std::string out;
    } const cases[] = {
        {"answers", SAR_OK, 5, SAR_OK, 5, SAR_OK, SizedCallStep::kAsk, 2, "abcde"},
        {"writes less", SAR_OK, 5, SAR_OK, 3, SAR_OK, SizedCallStep::kAsk, 2, "abc"},
        {"has nothing", SAR_OK, 0, SAR_OK, 0, SAR_OK, SizedCallStep::kAsk, 1, ""},
        {"at the bound", SAR_OK, kBound, SAR_OK, kBound, SAR_OK, SizedCallStep::kAsk, 2,
         "abcdefghijklmnop"},
        {"claims beyond the bound", SAR_OK, kBound + 1, SAR_OK, 0, SAR_INDATALENERR,
         SizedCallStep::kBound, 1, ""},
        {"claims almost 4 GB", SAR_OK, 0xFFFFFF00u, SAR_OK, 0, SAR_INDATALENERR,
         SizedCallStep::kBound, 1, ""},
        {"writes beyond the room", SAR_OK, 5, SAR_OK, 6, SAR_INDATALENERR, SizedCallStep::kBound,
         2, ""},
        {"refuses the question", SAR_FAIL, 5, SAR_OK, 5, SAR_FAIL, SizedCallStep::kAsk, 1, ""},
        {"refuses the buffer", SAR_OK, 5, SAR_BUFFER_TOO_SMALL, 5, SAR_BUFFER_TOO_SMALL,
         SizedCallStep::kCall, 2, ""},
    };
    for (const Case& c : cases) {
        const FakeDevice device;
        int calls = 0;
        std::string out = "left over";
        SizedCallStep step = SizedCallStep::kAsk;
        const uint32_t rc = AskProviderSizeThenCall(
            device,
            [&](char* buffer, ULONG* length) -> uint32_t {
                ++calls;
                if (buffer == nullptr) {
                    *length = c.claimed;
                    return c.askRc;
                }
                EXPECT_EQ(*length, c.claimed) << c.what;
                std::memcpy(buffer, "abcdefghijklmnop", std::min<size_t>(*length, 16));
                *length = c.written;
                return c.callRc;
            },
            &out, &step);
        EXPECT_EQ(rc, c.rc) << c.what;
        EXPECT_EQ(calls, c.calls) << c.what;
        EXPECT_EQ(out, c.out) << c.what;
        EXPECT_EQ(device.misbehaved, c.step == SizedCallStep::kBound && rc != SAR_OK) << c.what;
        if (rc != SAR_OK) {
            EXPECT_EQ(step, c.step) << c.what;
        }
    }
}

}  // namespace
