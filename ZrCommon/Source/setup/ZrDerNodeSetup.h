// The installer build's node helpers over the BER tree. Internal.
#pragma once

#include <cstdint>
#include <string_view>

#include "asn1/ZrBer.h"

namespace zr {

// Key type of an AlgorithmIdentifier node; key type 3 (id-ecPublicKey) is
// replaced by that of the second child, which must be there.
uint32_t ZrDerClassifyAlgorithmIdNode(const ZrBerNode* algIdNode, uint32_t* keyTypeOut);
// An empty SET.
uint32_t ZrDerNewSet(BerNodePtr* outNode);
// PrintableString (tag 19) of the text.
uint32_t ZrDerNewPrintableString(std::string_view text, BerNodePtr* outNode);
// tag { *first, *second } for a constructed tag: *first becomes the new
// node, *second null.
uint32_t ZrDerNewPairNode(uint16_t tag, BerNodePtr* first, BerNodePtr* second);
// 1 when both trees have the same tags, lengths and contents, else 0.
int ZrBerTreeEqual(const ZrBerNode* a, const ZrBerNode* b);
// The INTEGER's value; ZR_ERR_BAD_DATA for another node, and the result
// 0xFFFFFFFF for more than four content octets.
uint32_t ZrDerIntegerToInt(const ZrBerNode* integerNode, int32_t* out);

}  // namespace zr
