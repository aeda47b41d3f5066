// Helpers of the device layer that nothing in it calls: local time in
// milliseconds, an envelope round trip and a comparator of certificate list
// entries. Built into zr_device_extras, which only the tests link.
#pragma once

#include <cstdint>

#include "ZrAsym.h"

namespace zr::device {

// Local time now in milliseconds since 1970 (local time read as UTC).
uint64_t CurrentTimeMs();

// Seals a key pair with the common library's envelope and opens the result
// again: ZrCfcaEnvelopDataDecode's result (0 when the envelope splits).
uint32_t EnvelopeRoundTrip(const ZrAsymKey* recipient, uint32_t symmId, const ZrAsymKey* keyPair);

// A comparator for lists of certificate list entries (CZrExampleSkf.h) that
// matches by container name, subject DN and identifier together: 0 when all
// three are equal, else 1.
int32_t CompareCertEntries(void* item, void* key);

}  // namespace zr::device
