/*
 * Helpers for the device extras: splitting a common-library envelope into its algorithms, wrapped
 * key and sealed data, a millisecond clock reading, a seal-then-split envelope check, and an
 * equality test for certificate list entries. EnvelopeRoundTrip holds the common library itself
 * for its seal and split.
 */
#include "certservice/device/extras/DeviceHelpers.h"

#include <cstring>
#include <ctime>

#include "ZrError.h"
#include "ZrMem.h"
#include "ZrP7.h"
#include "certservice/device/EnrolSupport.h"
#include "certservice/device/extras/CZrExampleSkf.h"
#include "platform/clock/Clock.h"

namespace zr::device {

uint32_t SplitEnvelope(ByteView der, EnvelopeParts* parts) {
    uint32_t keyLen = 0, dataLen = 0;
    uint8_t *wrapped = nullptr, *sealed = nullptr;
    const uint32_t rc =
        ZrCfcaEnvelopDataDecode(der.data(), static_cast<uint32_t>(der.size()), &parts->asymAlg,
                                &parts->symAlg, &wrapped, &keyLen, &sealed, &dataLen);
    // wrappedKey and data are filled only on success. The decoded buffers are copied, the sealed
    // data is cleared, then both buffers are freed.
    if (rc != ZR_OK) return rc;
    parts->wrappedKey.assign(wrapped, wrapped + keyLen);
    parts->data.assign(sealed, sealed + dataLen);
    ZrMemFree(&wrapped);
    ZrMemSafeClear(sealed, dataLen);
    ZrMemFree(&sealed);
    return ZR_OK;
}

uint64_t CurrentTimeMs() {
    const platform::LocalDateTime now = platform::NowLocalDateTime();
    tm local{};
    local.tm_year = now.year - 1900;
    local.tm_mon = now.month - 1;
    local.tm_mday = now.day;
    local.tm_hour = now.hour;
    local.tm_min = now.minute;
    local.tm_sec = now.second;
    // timegm reads the local wall-clock fields as UTC, so the result counts local time as if it
    // were UTC, plus the millisecond part.
    return static_cast<uint64_t>(timegm(&local)) * 1000u + static_cast<uint64_t>(now.milliseconds);
}

uint32_t EnvelopeRoundTrip(const ZrAsymKey* recipient, uint32_t symmId, const ZrAsymKey* keyPair) {
    CommonLibScope lib;
    if (lib.rc() != ZR_OK) return lib.rc();
    uint8_t* envelope = nullptr;
    uint32_t envelopeLen = 0;
    uint32_t rc = ZrCfcaEnvelopData(recipient, symmId, keyPair, &envelope, &envelopeLen);
    if (rc != ZR_OK) return rc;
    EnvelopeParts parts;
    // Succeeds only when the sealed envelope decodes again; the decoded parts are discarded.
    rc = SplitEnvelope(ByteView(envelope, envelopeLen), &parts);
    ZrMemFree(&envelope);
    return rc;
}

int32_t CompareCertEntries(void* item, void* key) {
    const auto* a = static_cast<const CertListEntry*>(item);
    const auto* b = static_cast<const CertListEntry*>(key);
    const bool same = a->id == b->id &&
                      strncmp(a->containerName, b->containerName, sizeof a->containerName) == 0 &&
                      strncmp(a->dn, b->dn, sizeof a->dn) == 0;
    // Equality only: 0 when id, container name and DN all match within their fields, 1 otherwise,
    // with no ordering.
    return same ? 0 : 1;
}

}  // namespace zr::device
