// Internal cores of the byte-level DER tools, bounded by their input.
#pragma once

#include <cstdint>
#include <vector>

#include "base/ByteReader.h"
#include "base/ByteWriter.h"

namespace zr {

// Total length of the TLV at the front of `in` (one identifier octet,
// short form, 0x80 as 0, or 0x81-0x84); 0 when the header is malformed or the TLV runs
// past the end of `in`.
uint32_t DerElementLen(ByteView in, uint32_t* lenFieldSize = nullptr);

// Header at the front of `in`, as ZrDerGetTagAndLen reads it.
uint32_t DerGetTagAndLen(ByteView in, uint16_t* tag, uint32_t* contentLen, uint32_t* headerLen);

// Reads the TLV at the front of *r (as DerGetTagAndLen); the tag must equal
// expectedTag. On success *content is its content and *r moves behind it.
uint32_t DerReadTlv(ByteReader* r, uint16_t expectedTag, ByteView* content);

// Appends one TLV by the ZrDerEncode rules for tags 2, 3 and any other
// one-octet tag (not 6); false when the content exceeds 65535 octets.
bool DerAppend(ByteWriter* w, uint8_t tag, ByteView value);
// TLV bytes by the same rules; empty on failure.
std::vector<uint8_t> DerTlv(uint8_t tag, ByteView value);

}  // namespace zr
