// Certificate validity times (UTCTime, GeneralizedTime) as seconds since
// 1970-01-01 00:00:00 UTC.
#pragma once

#include <openssl/asn1.h>

#include <cstdint>

namespace zr {

// Errors of the conversion.
inline constexpr int kCertTimeOk = 0;
inline constexpr int kCertTimeBadFormat = 1;
inline constexpr int kCertTimeOutOfRange = 2;

// Seconds of a UTCTime (years 50-99 are 1950-1999, 00-49 are 2000-2049) or
// GeneralizedTime, with "Z" or a "+hhmm" / "-hhmm" offset; seconds may be
// left out, and a GeneralizedTime may carry fractions and no zone (then it
// is local time). On any error *error is set and 0 returned.
int64_t CertificateTimeToSeconds(const ASN1_TIME* time, int* error);

// Reads exactly `digits` decimal digits at *cursor (within `end`), moving
// the cursor on. A non-digit (or the end) sets *error to kCertTimeBadFormat
// and gives 0 at once; a value outside [minimum, maximum] sets it as well
// but is still returned.
int ReadDecimalDigits(const char** cursor, const char* end, int digits, int minimum, int maximum,
                      int* error);

}  // namespace zr
