// The one notion of "now" (calendar time, UTC) for the whole tree. Tests may
// fix it; everything that stamps or compares dates asks here.
#pragma once

#include <cstdint>
#include <optional>

namespace zr::platform {

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t NowUnixSeconds();

// Fixes "now" to the given value; std::nullopt returns to the system clock.
void SetNowForTesting(std::optional<int64_t> unixSeconds);

}  // namespace zr::platform
