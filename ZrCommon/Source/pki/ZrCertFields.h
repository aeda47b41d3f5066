// Certificate fields read and written as plain values: the keyUsage bits and
// the validity times. Internal.
#pragma once

#include <cstdint>
#include <string>

#include "asn1/ZrBer.h"
#include "base/ByteReader.h"

namespace zr {

// Whether the [3] extensions node holds an Extensions SEQUENCE of one
// Extension or more, each SEQUENCE { OBJECT IDENTIFIER, BOOLEAN critical
// OPTIONAL, OCTET STRING } as DER has it (critical present only as TRUE),
// no two with the same identifier: ZR_OK, or ZR_ERR_BAD_DATA
// (ZR_ERR_BUFFER_TOO_SMALL for an Extension of more than three elements).
uint32_t ZrDerCheckExtensions(const ZrBerNode* extensionsNode);
// keyUsage bits from the [3] extensions node, numbered as RFC 5280 does
// (bit 0 digitalSignature ... bit 8 decipherOnly), once every extension
// has passed ZrDerCheckExtensions. No keyUsage extension leaves *usageOut
// untouched; so does a [3] node without content.
uint32_t ZrDerParseKeyUsageExt(uint32_t* usageOut, const ZrBerNode* extensionsNode);

// A validity time to write: UTCTime up to 2049, GeneralizedTime from 2050
// (RFC 5280), with its text ("YYMMDDhhmmssZ" or "YYYYMMDDhhmmssZ").
struct CertTime {
    uint16_t tag = kTagUtcTime;
    std::string text;
};
// Now in UTC and the same date and time five years on; 29 February becomes
// 28 February, since five years on has no such day.
uint32_t ZrCertMakeValidity(CertTime* notBefore, CertTime* notAfter);
// CertTime for a given moment (seconds since 1970, UTC).
CertTime CertTimeAt(int64_t unixSeconds, int yearsOn = 0);

// UTCTime (YYMMDDhhmm[ss]) or GeneralizedTime (YYYYMMDDhhmm[ss[.f...]])
// node, ending in Z or an offset +hhmm / -hhmm, as the UTC time
// YYYYMMDDhhmmss and three digits of milliseconds ("000" without a
// fraction). Digits only, each field within its range; a UTCTime's YY from
// 50 is 19YY, below 50 20YY.
uint32_t ZrValidityTimeToText(const ZrBerNode* timeNode, std::string* out);
// A moment (seconds since 1970, UTC) in that same text form, so that it
// compares with a validity time as a string.
std::string ZrValidityTextAt(int64_t unixSeconds);

// A UTCTime TLV (read as ZrValidityTimeToText reads it, so in UTC) as the
// 12 characters YYMMDDhhmmss eight hours later. The TLV must lie within the
// view.
uint32_t ZrTimeToUtc8Text(ByteView timeTlv, std::string* out);

}  // namespace zr
