/*
 * Answers every "now" question from one fixed millisecond value when a test has set it, and
 * otherwise from the system's realtime clock; the boot, monotonic and performance clocks are never
 * fixed. NowUnixSeconds and NowLocalDateTime go through Now, while NowFileTime reads the fixed
 * value itself so it can keep nanosecond precision from the system clock. Both setters write the
 * one atomic, so a value fixed by either is seen by every reader.
 */
#include "platform/clock/Clock.h"

#include <atomic>
#include <cerrno>
#include <ctime>

namespace zr::platform {
namespace {

// Milliseconds since 1970; INT64_MIN marks "not fixed".
std::atomic<int64_t> g_fixed{INT64_MIN};

// Seconds and the millisecond within them (floored, also before 1970).
void SplitMilliseconds(int64_t ms, int64_t* seconds, int* milliseconds) {
    // Division truncates toward zero, so a negative remainder is moved into range: -1500 ms gives
    // s = -1 and rest = -500, then s = -2 and rest = 500.
    int64_t s = ms / 1000;
    int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        s -= 1;
    }
    *seconds = s;
    *milliseconds = static_cast<int>(rest);
}

// "Now" as seconds and milliseconds, fixed or from the system clock.
void Now(int64_t* seconds, int* milliseconds) {
    const int64_t fixed = g_fixed.load();
    if (fixed != INT64_MIN) {
        // A fixed value has only millisecond precision, so the fixed path and the clock path end
        // in the same pair of units.
        SplitMilliseconds(fixed, seconds, milliseconds);
        return;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    *seconds = ts.tv_sec;
    *milliseconds = static_cast<int>(ts.tv_nsec / 1000000);
}

}  // namespace

int64_t NowUnixSeconds() {
    int64_t seconds = 0;
    int milliseconds = 0;
    Now(&seconds, &milliseconds);
    return seconds;
}

uint64_t NowFileTime() {
    // Seconds between 1601-01-01 and 1970-01-01.
    constexpr uint64_t kEpochDelta = 11644473600ull;
    const int64_t fixed = g_fixed.load();
    if (fixed != INT64_MIN) {
        int64_t seconds = 0;
        int milliseconds = 0;
        SplitMilliseconds(fixed, &seconds, &milliseconds);
        // Each millisecond is 10000 units of 100 ns; a fixed 0 gives 11644473600 * 10^7.
        return (static_cast<uint64_t>(seconds) + kEpochDelta) * 10000000ull +
               static_cast<uint64_t>(milliseconds) * 10000;
    }
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return (static_cast<uint64_t>(ts.tv_sec) + kEpochDelta) * 10000000ull +
           static_cast<uint64_t>(ts.tv_nsec) / 100;
}

bool LocalTimeToUnixSeconds(int year, int month, int day, int hour, int minute, int second,
                            int64_t* out) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    // -1 lets mktime decide from the zone's rules whether daylight saving applies on that date.
    t.tm_isdst = -1;
    // mktime need not set errno on success, so it is cleared first to make a later nonzero value
    // mean failure.
    errno = 0;
    const time_t seconds = std::mktime(&t);
    // -1 is also one second before 1970 in a UTC zone; errno tells them apart.
    if (seconds == static_cast<time_t>(-1) && errno != 0) return false;
    *out = static_cast<int64_t>(seconds);
    return true;
}

uint64_t MillisecondsSinceBoot() {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

timespec MonotonicDeadline(uint32_t milliseconds) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += milliseconds / 1000;
    deadline.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
    // Both parts stay below one second, so one carry is enough: .900 s plus 250 ms gives
    // 1,150,000,000 ns, folded to one more second and 150,000,000 ns.
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    return deadline;
}

int64_t PerformanceCounter() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Counts in 100 ns units so that PerformanceFrequency's 10,000,000 ticks make one second.
    return static_cast<int64_t>(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

void SetNowForTesting(std::optional<int64_t> unixSeconds) {
    // Seconds are stored as milliseconds so every reader splits one unit.
    g_fixed = unixSeconds ? *unixSeconds * 1000 : INT64_MIN;
}

void SetNowMillisecondsForTesting(std::optional<int64_t> unixMilliseconds) {
    g_fixed = unixMilliseconds ? *unixMilliseconds : INT64_MIN;
}

LocalDateTime NowLocalDateTime() {
    int64_t seconds = 0;
    LocalDateTime out;
    // The calendar fields come from localtime_r of the seconds; only the milliseconds come
    // straight from Now.
    Now(&seconds, &out.milliseconds);
    const time_t t = static_cast<time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    out.year = tm.tm_year + 1900;
    out.month = tm.tm_mon + 1;
    out.day = tm.tm_mday;
    out.hour = tm.tm_hour;
    out.minute = tm.tm_min;
    out.second = tm.tm_sec;
    return out;
}

}  // namespace zr::platform
