// Helpers of the device layer that nothing in it calls: local time in
// milliseconds, the parts of a key envelope, an envelope round trip and a
// comparator of certificate list entries. Built into zr_device_extras, which
// only the tests link.
#pragma once

#include <cstdint>
#include <vector>

#include "ZrAsym.h"
#include "base/ByteReader.h"
#include "base/SecureBuffer.h"

namespace zr::device {

// The parts of a common-library key envelope (ZrCfcaEnvelopDataDecode):
// key type, symmetric id, the wrapped session key (none in the SM2 form) and
// the sealed key pair.
struct EnvelopeParts {
    uint32_t asymAlg = 0;
    uint32_t symAlg = 0;
    std::vector<uint8_t> wrappedKey;
    SecureBytes data;
};
uint32_t SplitEnvelope(ByteView der, EnvelopeParts* parts);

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
