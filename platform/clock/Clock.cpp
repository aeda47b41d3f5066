#include "platform/clock/Clock.h"

#include <atomic>
#include <ctime>

namespace zr::platform {
namespace {

// INT64_MIN marks "not fixed".
std::atomic<int64_t> g_fixed{INT64_MIN};

}  // namespace

int64_t NowUnixSeconds() {
    const int64_t fixed = g_fixed.load();
    if (fixed != INT64_MIN) return fixed;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return ts.tv_sec;
}

void SetNowForTesting(std::optional<int64_t> unixSeconds) {
    g_fixed = unixSeconds ? *unixSeconds : INT64_MIN;
}

}  // namespace zr::platform
