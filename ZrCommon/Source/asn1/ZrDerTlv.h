// Internal cores of the byte-level DER tools. Reading goes through
// base/DerReader.h, headers are written by base/DerWriter.h.
#pragma once

#include <cstdint>
#include <vector>

#include "base/ByteReader.h"
#include "base/ByteWriter.h"

namespace zr {

// Appends one TLV by the ZrDerEncode rules for tags 2, 3 and any other
// one-octet tag (not 6); false when the content exceeds 65535 octets.
bool DerAppend(ByteWriter* w, uint8_t tag, ByteView value);
// TLV bytes by the same rules; empty on failure.
std::vector<uint8_t> DerTlv(uint8_t tag, ByteView value);

}  // namespace zr
