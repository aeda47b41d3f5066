/*
 * Converts certificate validity times to seconds since the Unix epoch. CertificateTimeToSeconds
 * reads the fields in order through ReadDecimalDigits: year, month, day, hour, minute and an
 * optional second. A GeneralizedTime with no zone is then converted as local time by the platform
 * clock. Otherwise a "Z" or an offset is read, and the calendar helpers sum the seconds in UTC.
 * *error starts as kCertTimeBadFormat and becomes kCertTimeOk only on a successful return.
 */
#include "certservice/device/CertTime.h"

#include <cstring>

#include "platform/clock/Clock.h"

namespace zr {

namespace {

constexpr int64_t kSecondsPerDay = 86400;

bool IsLeapYear(int64_t year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t FloorDiv(int64_t a, int64_t b) {
    // Rounds toward minus infinity. For FloorDiv(-1, 4), -1 / 4 is 0 with remainder -1, and the
    // signs differ, so the result is -1.
    return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0);
}

// Leap years from year 1 to year n (for n < 1 the negative count down to
// n + 1, so that differences work across year 0).
int64_t LeapYearsThrough(int64_t n) {
    // For example, LeapYearsThrough(1969) = 492 - 19 + 4 = 477, and LeapYearsThrough(1999) = 499 -
    // 19 + 4 = 484.
    return FloorDiv(n, 4) - FloorDiv(n, 100) + FloorDiv(n, 400);
}

// Days from 1970-01-01 to January 1 of the year (proleptic Gregorian).
int64_t DaysBeforeYear(int64_t year) {
    // For 2000 this is 30 * 365 + (484 - 477) = 10957.
    return (year - 1970) * 365 + LeapYearsThrough(year - 1) - LeapYearsThrough(1969);
}

int64_t DaysBeforeMonth(int64_t year, int month) {
    static constexpr int kDays[] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    // The table holds cumulative day counts for non-leap years, and month must be 1 to 12, as the
    // caller's range check ensures. March 2000 gives 59 + 1 = 60.
    return kDays[month - 1] + (month > 2 && IsLeapYear(year) ? 1 : 0);
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

int ReadDecimalDigits(const char** cursor, const char* end, int digits, int minimum, int maximum,
                      int* error) {
    int value = 0;
    for (int i = 0; i < digits; ++i) {
        // The cursor is checked against end before it is read, so a short text never reads past
        // its length.
        if (*cursor >= end || !IsDigit(**cursor)) {
            *error = kCertTimeBadFormat;
            return 0;
        }
        value = value * 10 + (**cursor - '0');
        ++*cursor;
    }
    // An out-of-range value is still returned. Callers must test *error before using it.
    if (value < minimum || value > maximum) *error = kCertTimeBadFormat;
    return value;
}

int64_t CertificateTimeToSeconds(const ASN1_TIME* time, int* error) {
    int ignored = 0;
    // The caller may pass null for error.
    if (error == nullptr) error = &ignored;
    *error = kCertTimeBadFormat;
    if (time == nullptr) return 0;
    const int type = ASN1_STRING_type(time);
    const char* p = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time));
    const int length = ASN1_STRING_length(time);
    if ((type != V_ASN1_UTCTIME && type != V_ASN1_GENERALIZEDTIME) || p == nullptr || length <= 0) {
        return 0;
    }
    // The text must end exactly at its length.
    const char* end = p + length;
    // An embedded NUL makes strnlen shorter than length, and such a text is refused.
    if (strnlen(p, static_cast<size_t>(length)) != static_cast<size_t>(length)) return 0;

    int e = kCertTimeOk;
    int year = 0;
    if (type == V_ASN1_GENERALIZEDTIME) {
        year = ReadDecimalDigits(&p, end, 4, 0, 9999, &e);
    } else {
        year = ReadDecimalDigits(&p, end, 2, 0, 99, &e);
        // 49 becomes 2049 and 50 becomes 1950.
        year += year < 50 ? 2000 : 1900;
    }
    // Once a field fails, the later fields are not read and stay 0.
    const int month = e ? 0 : ReadDecimalDigits(&p, end, 2, 1, 12, &e);
    const int day = e ? 0 : ReadDecimalDigits(&p, end, 2, 1, 31, &e);
    const int hour = e ? 0 : ReadDecimalDigits(&p, end, 2, 0, 23, &e);
    const int minute = e ? 0 : ReadDecimalDigits(&p, end, 2, 0, 59, &e);
    int second = 0;
    // Seconds are read only when a digit follows the minutes. "2401011200Z" has no seconds and
    // gives second 0.
    if (!e && p < end && IsDigit(*p)) second = ReadDecimalDigits(&p, end, 2, 0, 59, &e);
    if (e) return 0;

    if (type == V_ASN1_GENERALIZEDTIME) {
        while (p < end && (*p == '.' || *p == ',' || IsDigit(*p))) ++p;
        if (p == end) {
            int64_t local = 0;
            // Only a GeneralizedTime that ends straight after its time fields, or after fractions,
            // is taken as local time.
            if (!platform::LocalTimeToUnixSeconds(year, month, day, hour, minute, second, &local)) {
                *error = kCertTimeOutOfRange;
                return 0;
            }
            *error = kCertTimeOk;
            return local;
        }
    }

    int offsetMinutes = 0;
    if (p < end && *p == 'Z') {
        ++p;
    } else if (p < end && (*p == '+' || *p == '-')) {
        const int sign = *p == '-' ? -1 : 1;
        ++p;
        // Offsets are limited to 12 hours.
        const int hours = ReadDecimalDigits(&p, end, 2, 0, 12, &e);
        const int minutes = e ? 0 : ReadDecimalDigits(&p, end, 2, 0, 59, &e);
        if (e) return 0;
        // "+0800" gives 480 minutes. It is subtracted below, so 12:00+0800 becomes 04:00 UTC.
        offsetMinutes = sign * (hours * 60 + minutes);
    } else {
        return 0;
    }
    if (p != end) return 0;

    const int64_t seconds =
        second + (static_cast<int64_t>(minute) - offsetMinutes) * 60 +
        static_cast<int64_t>(hour) * 3600 + (static_cast<int64_t>(day) - 1) * kSecondsPerDay +
        DaysBeforeMonth(year, month) * kSecondsPerDay + DaysBeforeYear(year) * kSecondsPerDay;
    // The sign of the result must match the side of 1970. For example, 700101000000+0100 gives
    // -3600 and is reported as out of range.
    if ((year >= 1970 && seconds < 0) || (year < 1970 && seconds >= 0)) {
        *error = kCertTimeOutOfRange;
        return 0;
    }
    *error = kCertTimeOk;
    return seconds;
}

}  // namespace zr
