/*
 * Helpers over the decoded BER node tree: classifying an AlgorithmIdentifier, building SET,
 * PrintableString and two-child constructed nodes, comparing two trees, and reading a small
 * INTEGER. They work on ZrBerNode's tag, contentLen and constructed flag and on its
 * firstChild/next sibling links. OID lookup is left to ZrDerOidNodeToAlgIds and node building to
 * ZrDerNewNode and ZrDerNewPairNode.
 */
#include "setup/ZrDerNodeSetup.h"

#include "ZrError.h"
#include "asn1/ZrDerNode.h"
#include "asn1/ZrOid.h"

namespace zr {

uint32_t ZrDerClassifyAlgorithmIdNode(const ZrBerNode* algIdNode, uint32_t* keyTypeOut) {
    if (keyTypeOut == nullptr) return ZR_ERR_INVALID_PARAM;
    if (algIdNode == nullptr || algIdNode->tag != kTagSequence ||
        algIdNode->firstChild == nullptr) {
        return ZR_ERR_BAD_DATA;
    }
    uint32_t keyType = 0;
    // The first child must be an OID that ZrDerOidNodeToAlgIds recognises; its error passes back
    // unchanged.
    uint32_t rc = ZrDerOidNodeToAlgIds(nullptr, algIdNode->firstChild, &keyType);
    if (rc != ZR_OK) return rc;
    // For the EC key type, the second child is looked up too, and its id replaces kKeyTypeEcParams
    // in the result.
    if (keyType == kKeyTypeEcParams) {
        const ZrBerNode* params = algIdNode->firstChild->next;
        if (params == nullptr) return ZR_ERR_BAD_DATA;
        rc = ZrDerOidNodeToAlgIds(nullptr, params, &keyType);
        if (rc != ZR_OK) return rc;
    }
    *keyTypeOut = keyType;
    return ZR_OK;
}

uint32_t ZrDerNewSet(BerNodePtr* outNode) {
    if (outNode == nullptr) return ZR_ERR_INVALID_PARAM;
    ZrBerNode* raw = nullptr;
    const uint32_t rc = ZrDerNewNode(kTagSet, &raw);
    // outNode takes ownership only on success; on failure it keeps whatever it held.
    if (rc == ZR_OK) outNode->reset(raw);
    return rc;
}

uint32_t ZrDerNewPrintableString(std::string_view text, BerNodePtr* outNode) {
    return ZrDerNewNodeWithData(0x13, ByteView(text), outNode);
}

uint32_t ZrDerNewPairNode(uint16_t tag, BerNodePtr* first, BerNodePtr* second) {
    // A two-byte tag is judged by its high byte. 0x3000 gives identifier 0x30, while 0x31 stays
    // 0x31. Bit 0x20 is the ASN.1 constructed flag.
    const uint8_t identifier = static_cast<uint8_t>(tag >= 0x100 ? tag >> 8 : tag);
    if ((identifier & 0x20) == 0) return ZR_ERR_INVALID_PARAM;
    const uint32_t rc = ZrDerNewPairNode(first, second);
    if (rc != ZR_OK) return rc;
    (*first)->tag = tag;
    ZrBerUpdateHeaderLen(first->get());
    return ZR_OK;
}

int ZrBerTreeEqual(const ZrBerNode* a, const ZrBerNode* b) {
    // Two nulls compare equal; a null against a node does not.
    if (a == nullptr || b == nullptr) return a == b ? 1 : 0;
    if (a->tag != b->tag || a->contentLen != b->contentLen || a->constructed != b->constructed) {
        return 0;
    }
    // Primitive nodes compare by their content bytes; constructed ones compare their children
    // pairwise, recursively.
    if (a->constructed == 0) return BerContent(a) == BerContent(b) ? 1 : 0;
    const ZrBerNode* x = a->firstChild;
    const ZrBerNode* y = b->firstChild;
    for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
        if (ZrBerTreeEqual(x, y) == 0) return 0;
    }
    // Both child lists must end together, so a tree with one extra trailing child is unequal.
    return x == nullptr && y == nullptr ? 1 : 0;
}

uint32_t ZrDerIntegerToInt(const ZrBerNode* integerNode, int32_t* out) {
    if (integerNode == nullptr || integerNode->tag != kTagInteger || out == nullptr) {
        return ZR_ERR_BAD_DATA;
    }
    const ByteView v = BerContent(integerNode);
    if (v.empty()) {
        *out = 0;
        return ZR_OK;
    }
    // Callers tell "does not fit" by this result, which is no result code.
    if (v.size() > 4) return 0xFFFFFFFFu;
    // The value is sign-extended from the first octet. For content FF 85, value starts at
    // 0xFFFFFFFF, stays 0xFFFFFFFF after FF, becomes 0xFFFFFF85 after 85, and reads back as -123.
    uint32_t value = (v[0] & 0x80) != 0 ? 0xFFFFFFFFu : 0;
    for (size_t i = 0; i < v.size(); ++i) value = value << 8 | v[i];
    *out = static_cast<int32_t>(value);
    return ZR_OK;
}

}  // namespace zr
