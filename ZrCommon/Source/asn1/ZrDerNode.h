// Builders of DER nodes for the usual ASN.1 types. Each makes a new node of
// the BER tree and frees whatever it made when a step fails. Internal.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "asn1/ZrBer.h"
#include "base/ByteReader.h"

namespace zr {

// INTEGER content: leading zero octets dropped while more than one remains,
// one 00 put in front when the first remaining octet has its top bit set.
std::vector<uint8_t> DerIntegerContent(ByteView value);

// An empty or all-zero value gives the single content octet 00.
uint32_t ZrDerNewInteger(ByteView value, BerNodePtr* outNode);
uint32_t ZrDerNewIntegerU32(uint32_t v, BerNodePtr* outNode);
// 00 (no unused bits), then data.
uint32_t ZrDerNewBitString(ByteView data, BerNodePtr* outNode);
// Replaces the node's content with a copy of data (zero-filled when data is
// null) and recomputes its header length.
uint32_t ZrDerSetNodeData(ZrBerNode* node, const uint8_t* data, uint32_t len);
uint32_t ZrDerNewNodeWithData(uint16_t tag, ByteView data, BerNodePtr* outNode);
uint32_t ZrDerNewOctetString(ByteView data, BerNodePtr* outNode);
uint32_t ZrDerNewNull(BerNodePtr* outNode);
uint32_t ZrDerNewOid(std::string_view dotted, BerNodePtr* outNode);
uint32_t ZrDerNewUtf8String(ByteView data, BerNodePtr* outNode);
uint32_t ZrDerNewSequence(BerNodePtr* outNode);
uint32_t ZrDerNewUtcTime(std::string_view text, BerNodePtr* outNode);
// A new constructed node of tag with *node as its only child; *node becomes
// the new node.
uint32_t ZrDerWrapNode(uint16_t tag, BerNodePtr* node);
// SEQUENCE { *first, *second }: *first becomes the SEQUENCE, *second null.
uint32_t ZrDerNewPairNode(BerNodePtr* first, BerNodePtr* second);
// SEQUENCE { OID, params }; no params gives NULL.
uint32_t ZrDerNewAlgorithmId(std::string_view oid, BerNodePtr params, BerNodePtr* outNode);

}  // namespace zr
