#include "pki/ZrCertFields.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "ZrError.h"
#include "asn1/ZrOid.h"
#include "base/DerReader.h"
#include "platform/clock/Clock.h"

namespace zr {
namespace {

struct Civil {
    int64_t year;
    int month, day, hour, minute, second;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// civil_from_days), so the date does not depend on the process time zone.
Civil CivilFromUnix(int64_t t) {
    int64_t days = t / 86400;
    int64_t secs = t % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t doe = days - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    Civil c;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = yoe + era * 400 + (c.month <= 2 ? 1 : 0);
    c.hour = static_cast<int>(secs / 3600);
    c.minute = static_cast<int>(secs / 60 % 60);
    c.second = static_cast<int>(secs % 60);
    return c;
}

// Days from 1970-01-01 to a proleptic Gregorian date (H. Hinnant's
// days_from_civil), the inverse of CivilFromUnix.
int64_t DaysFromCivil(int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

bool IsLeap(int64_t y) {
    return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
}

int DaysInMonth(int64_t year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

// Two digits at the cursor, within [lo, hi].
bool TakeTwo(ByteReader* r, int lo, int hi, int* out) {
    uint8_t a, b;
    if (!r->ReadU8(&a) || !r->ReadU8(&b) || a < '0' || a > '9' || b < '0' || b > '9') return false;
    *out = (a - '0') * 10 + (b - '0');
    return *out >= lo && *out <= hi;
}

// A validity time read and converted to UTC.
struct UtcTime {
    int64_t unixSeconds = 0;
    std::string millis;  // three digits
};

// UTCTime YYMMDDhhmm[ss] and GeneralizedTime YYYYMMDDhhmm[ss[.f...]], then
// "Z" or an offset +hhmm / -hhmm (hours up to 12), as OpenSSL's
// ASN1_TIME_to_tm reads them: digits only, every field within its range
// (the day within its month), a UTCTime's century 19 for YY from 50, else
// 20. An offset is taken off, so the result is UTC; the fraction is kept to
// milliseconds.
bool ParseValidityTime(uint16_t tag, ByteView text, UtcTime* out) {
    if (tag != kTagUtcTime && tag != kTagGeneralizedTime) return false;
    ByteReader r(text);
    Civil c{};
    int v = 0;
    if (tag == kTagUtcTime) {
        if (!TakeTwo(&r, 0, 99, &v)) return false;
        c.year = v < 50 ? 2000 + v : 1900 + v;
    } else {
        int hi = 0;
        if (!TakeTwo(&r, 0, 99, &hi) || !TakeTwo(&r, 0, 99, &v)) return false;
        c.year = hi * 100 + v;
    }
    if (!TakeTwo(&r, 1, 12, &c.month) || !TakeTwo(&r, 1, DaysInMonth(c.year, c.month), &c.day) ||
        !TakeTwo(&r, 0, 23, &c.hour) || !TakeTwo(&r, 0, 59, &c.minute)) {
        return false;
    }
    uint8_t next = 0;
    if (!r.PeekU8(&next)) return false;
    c.second = 0;
    std::string millis = "000";
    if (next >= '0' && next <= '9') {
        if (!TakeTwo(&r, 0, 59, &c.second) || !r.PeekU8(&next)) return false;
        if (next == '.' && tag == kTagGeneralizedTime) {
            r.Skip(1);
            size_t digits = 0;
            while (r.PeekU8(&next) && next >= '0' && next <= '9') {
                if (digits < 3) millis[digits] = static_cast<char>(next);
                ++digits;
                r.Skip(1);
            }
            if (digits == 0) return false;
        }
    }
    uint8_t zone = 0;
    if (!r.ReadU8(&zone)) return false;
    int64_t offset = 0;
    if (zone == '+' || zone == '-') {
        int hours = 0, minutes = 0;
        if (!TakeTwo(&r, 0, 12, &hours) || !TakeTwo(&r, 0, 59, &minutes)) return false;
        offset = (zone == '+' ? 1 : -1) * (int64_t{hours} * 3600 + minutes * 60);
    } else if (zone != 'Z') {
        return false;
    }
    if (!r.empty()) return false;
    const int64_t local =
        DaysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
    out->unixSeconds = local - offset;
    out->millis = millis;
    // Four digits of year, also after the offset.
    const int64_t year = CivilFromUnix(out->unixSeconds).year;
    return year >= 0 && year <= 9999;
}

// The keyUsage BIT STRING inside an extension's OCTET STRING.
uint32_t KeyUsageBits(const ZrBerNode* octets, uint32_t* usageOut) {
    BerNodePtr bits;
    uint32_t rc = BerDecode(BerContent(octets), &bits);
    if (rc != ZR_OK) return rc;
    const ByteView b = BerContent(bits.get());
    // The unused-bits octet is there and counts at most 7 bits.
    if (bits->tag != kTagBitString || b.empty() || b.size() > 3 || b[0] > 7) {
        return ZR_ERR_BAD_DATA;
    }
    uint32_t v = 0;
    if (b.size() >= 2) v = uint32_t{b[1]} << 8;
    if (b.size() == 3) v |= b[2];
    uint32_t usage = 0;
    for (int i = 0; i <= 8; ++i) {
        if (v & (1u << (15 - i))) usage |= 1u << i;
    }
    *usageOut = usage;
    return ZR_OK;
}

}  // namespace

namespace {

// One Extension as DER writes it and OpenSSL reads it: SEQUENCE { OBJECT
// IDENTIFIER, BOOLEAN critical OPTIONAL, OCTET STRING }, critical present
// only as TRUE (FF: DEFAULT FALSE is never written). More than three
// children is ZR_ERR_BUFFER_TOO_SMALL, any other shape ZR_ERR_BAD_DATA.
uint32_t ReadExtension(const ZrBerNode* ext, const ZrBerNode** oid, const ZrBerNode** value) {
    if (ext->tag != kTagSequence) return ZR_ERR_BAD_DATA;
    ZrBerNode* parts[3] = {};
    uint32_t count = 3;
    const uint32_t rc = ZrBerGetChildren(ext, parts, &count);
    if (rc != ZR_OK) return rc;
    if (count < 2 || parts[0]->tag != kTagOid || !DerOidIsValid(BerContent(parts[0])) ||
        parts[count - 1]->tag != kTagOctetString) {
        return ZR_ERR_BAD_DATA;
    }
    if (count == 3) {
        const ByteView critical = BerContent(parts[1]);
        if (parts[1]->tag != kTagBoolean || critical.size() != 1 || critical[0] != 0xFF) {
            return ZR_ERR_BAD_DATA;
        }
    }
    *oid = parts[0];
    *value = parts[count - 1];
    return ZR_OK;
}

// The Extensions SEQUENCE inside [3], holding one Extension or more.
uint32_t ExtensionList(const ZrBerNode* extensionsNode, const ZrBerNode** list) {
    if (extensionsNode->tag != 0xA3) return ZR_ERR_BAD_DATA;
    const ZrBerNode* extensions = extensionsNode->firstChild;
    if (extensions == nullptr || extensions->tag != kTagSequence ||
        extensions->firstChild == nullptr || extensions->next != nullptr) {
        return ZR_ERR_BAD_DATA;
    }
    *list = extensions;
    return ZR_OK;
}

}  // namespace

uint32_t ZrDerCheckExtensions(const ZrBerNode* extensionsNode) {
    if (extensionsNode == nullptr) return ZR_ERR_INVALID_PARAM;
    const ZrBerNode* list = nullptr;
    uint32_t rc = ExtensionList(extensionsNode, &list);
    std::vector<std::string_view> oids;
    for (const ZrBerNode* ext = rc == ZR_OK ? list->firstChild : nullptr; ext != nullptr;
         ext = ext->next) {
        const ZrBerNode *oid = nullptr, *value = nullptr;
        rc = ReadExtension(ext, &oid, &value);
        if (rc != ZR_OK) return rc;
        oids.push_back(BerContent(oid).AsString());
    }
    // One instance of an extension at most (RFC 5280, section 4.2): a
    // reader taking the first and one taking the last would disagree.
    std::sort(oids.begin(), oids.end());
    if (std::adjacent_find(oids.begin(), oids.end()) != oids.end()) return ZR_ERR_BAD_DATA;
    return rc;
}

uint32_t ZrDerParseKeyUsageExt(uint32_t* usageOut, const ZrBerNode* extensionsNode) {
    if (usageOut == nullptr || extensionsNode == nullptr) return ZR_ERR_INVALID_PARAM;
    if (extensionsNode->tag != 0xA3) return ZR_ERR_BAD_DATA;
    if (extensionsNode->firstChild == nullptr) return ZR_OK;
    // Every extension has its shape, also those behind the keyUsage.
    const uint32_t rc = ZrDerCheckExtensions(extensionsNode);
    if (rc != ZR_OK) return rc;
    for (const ZrBerNode* ext = extensionsNode->firstChild->firstChild; ext != nullptr;
         ext = ext->next) {
        const ZrBerNode *oid = nullptr, *value = nullptr;
        ReadExtension(ext, &oid, &value);
        std::string text;
        if (ZrDerOidNodeToText(oid, &text) == ZR_OK && text == "2.5.29.15") {
            return KeyUsageBits(value, usageOut);
        }
    }
    return ZR_OK;
}

CertTime CertTimeAt(int64_t unixSeconds, int yearsOn) {
    Civil c = CivilFromUnix(unixSeconds);
    c.year += yearsOn;
    if (c.month == 2 && c.day == 29 &&
        !(c.year % 4 == 0 && (c.year % 100 != 0 || c.year % 400 == 0))) {
        c.day = 28;
    }
    char buf[32];
    CertTime t;
    // RFC 5280: UTCTime through 2049, GeneralizedTime from 2050 on.
    if (c.year >= 1950 && c.year <= 2049) {
        t.tag = kTagUtcTime;
        std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02dZ", static_cast<int>(c.year % 100),
                      c.month, c.day, c.hour, c.minute, c.second);
    } else {
        t.tag = kTagGeneralizedTime;
        std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02dZ", static_cast<int>(c.year),
                      c.month, c.day, c.hour, c.minute, c.second);
    }
    t.text = buf;
    return t;
}

std::string ZrValidityTextAt(int64_t unixSeconds) {
    const Civil c = CivilFromUnix(unixSeconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d000", static_cast<int>(c.year), c.month,
                  c.day, c.hour, c.minute, c.second);
    return buf;
}

uint32_t ZrCertMakeValidity(CertTime* notBefore, CertTime* notAfter) {
    if (notBefore == nullptr || notAfter == nullptr) return ZR_ERR_INVALID_PARAM;
    const int64_t now = platform::NowUnixSeconds();
    *notBefore = CertTimeAt(now);
    *notAfter = CertTimeAt(now, 5);
    return ZR_OK;
}

uint32_t ZrValidityTimeToText(const ZrBerNode* timeNode, std::string* out) {
    if (timeNode == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
    UtcTime t;
    if (!ParseValidityTime(timeNode->tag, BerContent(timeNode), &t)) return ZR_ERR_BAD_DATA;
    const Civil c = CivilFromUnix(t.unixSeconds);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%s", static_cast<int>(c.year), c.month,
                  c.day, c.hour, c.minute, c.second, t.millis.c_str());
    *out = buf;
    return ZR_OK;
}

uint32_t ZrTimeToUtc8Text(ByteView timeTlv, std::string* out) {
    if (out == nullptr) return ZR_ERR_INVALID_PARAM;
    DerHeader h;
    ByteView text;
    UtcTime t;
    if (!DerReader(timeTlv).ReadAny(&h, &text) || h.tag != kTagUtcTime ||
        !ParseValidityTime(h.tag, text, &t)) {
        return ZR_ERR_BAD_DATA;
    }
    const Civil c = CivilFromUnix(t.unixSeconds + 8 * 3600);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d", static_cast<int>(c.year % 100),
                  c.month, c.day, c.hour, c.minute, c.second);
    *out = buf;
    return ZR_OK;
}

}  // namespace zr
