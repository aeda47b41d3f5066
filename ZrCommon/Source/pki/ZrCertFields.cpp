#include "pki/ZrCertFields.h"

#include <cstdio>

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

bool IsDigits(ByteView v) {
    for (uint8_t c : v) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

int TwoDigits(ByteView v, size_t at) {
    return (v[at] - '0') * 10 + (v[at + 1] - '0');
}

int DaysInMonth(int yy, int month) {
    switch (month) {
        case 2:
            return yy % 4 == 0 ? 29 : 28;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        case 1:
        case 3:
        case 5:
        case 7:
        case 8:
        case 10:
        case 12:
            return 31;
        default:
            return 30;
    }
}

// The keyUsage BIT STRING inside an extension's OCTET STRING.
uint32_t KeyUsageBits(const ZrBerNode* octets, uint32_t* usageOut) {
    BerNodePtr bits;
    uint32_t rc = BerDecode(BerContent(octets), &bits);
    if (rc != ZR_OK) return rc;
    if (bits->tag != kTagBitString || bits->contentLen > 3) return ZR_ERR_BAD_DATA;
    const ByteView b = BerContent(bits.get());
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

uint32_t ZrDerParseKeyUsageExt(uint32_t* usageOut, const ZrBerNode* extensionsNode) {
    if (usageOut == nullptr || extensionsNode == nullptr) return ZR_ERR_INVALID_PARAM;
    if (extensionsNode->tag != 0xA3) return ZR_ERR_BAD_DATA;
    const ZrBerNode* extensions = extensionsNode->firstChild;
    if (extensions == nullptr) return ZR_OK;
    if (extensions->tag != kTagSequence || extensions->firstChild == nullptr) {
        return ZR_ERR_BAD_DATA;
    }
    for (const ZrBerNode* ext = extensions->firstChild; ext != nullptr; ext = ext->next) {
        ZrBerNode* parts[3] = {};
        uint32_t count = 3;
        if (ext->tag != kTagSequence) return ZR_ERR_BAD_DATA;
        uint32_t rc = ZrBerGetChildren(ext, parts, &count);
        if (rc != ZR_OK) return rc;
        if (count < 2 || parts[0]->tag != kTagOid || (count == 3 && parts[1]->tag != kTagBoolean) ||
            parts[count - 1]->tag != kTagOctetString) {
            return ZR_ERR_BAD_DATA;
        }
        std::string oid;
        rc = ZrDerOidNodeToText(parts[0], &oid);
        if (rc != ZR_OK) return rc;
        if (oid == "2.5.29.15") return KeyUsageBits(parts[count - 1], usageOut);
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
    if ((timeNode->tag != kTagUtcTime && timeNode->tag != kTagGeneralizedTime) ||
        timeNode->contentLen < 1 || timeNode->contentLen > 31 || timeNode->content == nullptr) {
        return ZR_ERR_BAD_DATA;
    }
    std::string text(BerContent(timeNode).AsString());
    if (text.back() == 'Z') {
        text.pop_back();
        if (timeNode->tag == kTagUtcTime) {
            text.insert(0, !text.empty() && text[0] > '4' ? "19" : "20");
        }
    }
    std::string fraction;
    const size_t dot = text.find('.');
    if (dot != std::string::npos) {
        fraction = text.substr(dot + 1, 3);
        text.erase(dot);
    }
    if (text.size() < 12) text += "00";
    text += fraction.empty() ? "000" : fraction;
    *out = std::move(text);
    return ZR_OK;
}

uint32_t ZrTimeToUtc8Text(ByteView timeTlv, std::string* out) {
    if (out == nullptr) return ZR_ERR_INVALID_PARAM;
    ByteView t;
    if (!DerReader(timeTlv).ReadAny(nullptr, &t)) return ZR_ERR_BAD_DATA;
    // The length is checked before anything is copied: only the two forms
    // of UTCTime fit the 12-character result.
    if ((t.size() != 11 && t.size() != 13) || t[t.size() - 1] != 'Z' ||
        !IsDigits(t.Sub(0, t.size() - 1))) {
        return ZR_ERR_BAD_DATA;
    }
    int yy = TwoDigits(t, 0), month = TwoDigits(t, 2), day = TwoDigits(t, 4);
    int hour = TwoDigits(t, 6);
    const int minute = TwoDigits(t, 8);
    const int second = t.size() == 13 ? TwoDigits(t, 10) : 0;
    hour += 8;
    if (hour >= 24) {
        hour -= 24;
        if (++day > DaysInMonth(yy, month)) {
            day = 1;
            if (month == 12) {
                month = 1;
                yy = (yy + 1) % 100;
            } else {
                ++month;
            }
        }
    }
    char buf[16];
    // A month read as 99 rolls on to 100: such a time has no 12-character form.
    if (std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d%02d%02d", yy, month, day, hour, minute,
                      second) != 12) {
        return ZR_ERR_BAD_DATA;
    }
    *out = buf;
    return ZR_OK;
}

}  // namespace zr
