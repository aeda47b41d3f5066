// The one notion of "now" (calendar time, UTC) for the whole tree. Tests may
// fix it; everything that stamps or compares dates asks here.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace zr::platform {

// Seconds since 1970-01-01 00:00:00 UTC.
int64_t NowUnixSeconds();

// A calendar time in the local time zone (daylight saving as the zone
// rules say) as seconds since 1970-01-01 00:00:00 UTC; false when it cannot
// be converted. month 1-12, day 1-31.
bool LocalTimeToUnixSeconds(int year, int month, int day, int hour, int minute, int second,
                            int64_t* out);

// Fixes "now" to the given value; std::nullopt returns to the system clock.
void SetNowForTesting(std::optional<int64_t> unixSeconds);
// The same to the millisecond.
void SetNowMillisecondsForTesting(std::optional<int64_t> unixMilliseconds);

// "Now" in the local time zone, to the millisecond (a Windows SYSTEMTIME of
// GetLocalTime). month 1-12, day 1-31.
struct LocalDateTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, milliseconds = 0;
};
LocalDateTime NowLocalDateTime();

// "Now" as a Windows FILETIME: 100 ns units since 1601-01-01 UTC.
uint64_t NowFileTime();

// Milliseconds since the system started, counting time spent suspended.
uint64_t MillisecondsSinceBoot();

// The monotonic clock's time `milliseconds` from now, for timed waits
// (pthread's CLOCK_MONOTONIC deadlines).
timespec MonotonicDeadline(uint32_t milliseconds);

// A high-resolution counter for intervals, PerformanceFrequency() ticks a
// second (10 MHz, as on current Windows).
int64_t PerformanceCounter();
inline constexpr int64_t PerformanceFrequency() {
    return 10000000;
}

}  // namespace zr::platform
