/*
 * Builds DER nodes of the BER tree for common universal types. Each builder shapes the content
 * octets, then hands them to ZrDerNewNodeWithData, which makes the node with ZrDerNewNode and
 * copies the content in through ZrDerSetNodeData. Nodes travel in BerNodePtr, so a failing step
 * frees what was made. The combining helpers (ZrDerWrapNode, ZrDerNewPairNode,
 * ZrDerNewAlgorithmId) take their inputs out of the caller's pointers only after linking them
 * under the new parent succeeds.
 */
#include "asn1/ZrDerNode.h"

#include <cstdlib>
#include <cstring>

#include "ZrError.h"
#include "asn1/ZrOid.h"

namespace zr {

std::vector<uint8_t> DerIntegerContent(ByteView value) {
    size_t skip = 0;
    while (skip + 1 < value.size() && value[skip] == 0) ++skip;
    std::vector<uint8_t> out;
    if (skip < value.size() && (value[skip] & 0x80) != 0) out.push_back(0);
    out.insert(out.end(), value.begin() + skip, value.end());
    return out;
}

uint32_t ZrDerNewInteger(ByteView value, BerNodePtr* outNode) {
    std::vector<uint8_t> content = DerIntegerContent(value);
    // Only an empty input reaches here; it becomes INTEGER 0.
    if (content.empty()) content.push_back(0);
    return ZrDerNewNodeWithData(kTagInteger, content, outNode);
}

uint32_t ZrDerNewIntegerU32(uint32_t v, BerNodePtr* outNode) {
    // Five big-endian octets that DerIntegerContent trims, so v = 0x80 gives content 00 80 and v =
    // 0 gives 00.
    const uint8_t be[5] = {0, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
                           static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
    return ZrDerNewInteger(ByteView(be, sizeof be), outNode);
}

uint32_t ZrDerNewBitString(ByteView data, BerNodePtr* outNode) {
    std::vector<uint8_t> content;
    content.reserve(data.size() + 1);
    // The leading octet counts the unused bits of the last octet, always 0 here.
    content.push_back(0);
    content.insert(content.end(), data.begin(), data.end());
    return ZrDerNewNodeWithData(kTagBitString, content, outNode);
}

uint32_t ZrDerSetNodeData(ZrBerNode* node, const uint8_t* data, uint32_t len) {
    if (node == nullptr) return ZR_ERR_INVALID_PARAM;
    uint8_t* copy = nullptr;
    if (len != 0) {
        // Allocation and copy come before the old content is freed, so a failed allocation leaves
        // the node unchanged; len 0 leaves content null.
        copy = static_cast<uint8_t*>(std::calloc(1, len));
        if (copy == nullptr) return ZR_ERR_NO_MEMORY;
        if (data != nullptr) std::memcpy(copy, data, len);
    }
    std::free(node->content);
    node->content = copy;
    node->contentLen = len;
    // The header length follows contentLen, so it is recomputed on every change.
    ZrBerUpdateHeaderLen(node);
    return ZR_OK;
}

uint32_t ZrDerNewNodeWithData(uint16_t tag, ByteView data, BerNodePtr* outNode) {
    if (outNode == nullptr) return ZR_ERR_INVALID_PARAM;
    // ZrDerSetNodeData takes a 32-bit length, so a larger view is refused rather than truncated.
    if (data.size() > UINT32_MAX) return ZR_ERR_INVALID_PARAM;
    ZrBerNode* raw = nullptr;
    uint32_t rc = ZrDerNewNode(tag, &raw);
    if (rc != ZR_OK) return rc;
    // From here the node is owned, so returning on a failed copy frees it.
    BerNodePtr node(raw);
    if (!data.empty()) {
        rc = ZrDerSetNodeData(raw, data.data(), static_cast<uint32_t>(data.size()));
        if (rc != ZR_OK) return rc;
    }
    *outNode = std::move(node);
    return ZR_OK;
}

uint32_t ZrDerNewOctetString(ByteView data, BerNodePtr* outNode) {
    return ZrDerNewNodeWithData(kTagOctetString, data, outNode);
}

uint32_t ZrDerNewNull(BerNodePtr* outNode) {
    return ZrDerNewNodeWithData(kTagNull, {}, outNode);
}

uint32_t ZrDerNewOid(std::string_view dotted, BerNodePtr* outNode) {
    std::vector<uint8_t> content;
    const uint32_t rc = OidTextToContent(dotted, &content);
    if (rc != ZR_OK) return rc;
    return ZrDerNewNodeWithData(kTagOid, content, outNode);
}

uint32_t ZrDerNewUtf8String(ByteView data, BerNodePtr* outNode) {
    return ZrDerNewNodeWithData(kTagUtf8String, data, outNode);
}

uint32_t ZrDerNewSequence(BerNodePtr* outNode) {
    return ZrDerNewNodeWithData(kTagSequence, {}, outNode);
}

uint32_t ZrDerNewUtcTime(std::string_view text, BerNodePtr* outNode) {
    return ZrDerNewNodeWithData(kTagUtcTime, ByteView(text), outNode);
}

uint32_t ZrDerWrapNode(uint16_t tag, BerNodePtr* node) {
    if (node == nullptr || !*node) return ZR_ERR_INVALID_PARAM;
    BerNodePtr wrapper;
    uint32_t rc = ZrDerNewNodeWithData(tag, {}, &wrapper);
    if (rc != ZR_OK) return rc;
    // *node is linked under the wrapper before its pointer is released; on failure the caller
    // still owns *node and the wrapper is freed.
    rc = ZrBerAddChild(wrapper.get(), node->get());
    if (rc != ZR_OK) return rc;
    node->release();
    *node = std::move(wrapper);
    return ZR_OK;
}

uint32_t ZrDerNewPairNode(BerNodePtr* first, BerNodePtr* second) {
    if (first == nullptr || second == nullptr || !*first || !*second) {
        return ZR_ERR_INVALID_PARAM;
    }
    ZrBerNode* seq = nullptr;
    const uint32_t rc = ZrBerJoinInSequence(first->get(), second->get(), &seq);
    if (rc != ZR_OK) return rc;
    // Both inputs are released only after the join succeeds; then *first holds the SEQUENCE and
    // *second is empty.
    first->release();
    second->release();
    first->reset(seq);
    return ZR_OK;
}

uint32_t ZrDerNewAlgorithmId(std::string_view oid, BerNodePtr params, BerNodePtr* outNode) {
    BerNodePtr oidNode;
    uint32_t rc = ZrDerNewOid(oid, &oidNode);
    if (rc != ZR_OK) return rc;
    // Without parameters the identifier is paired with an explicit NULL: SEQUENCE { OID, NULL }.
    if (!params) {
        rc = ZrDerNewNull(&params);
        if (rc != ZR_OK) return rc;
    }
    rc = ZrDerNewPairNode(&oidNode, &params);
    if (rc != ZR_OK) return rc;
    *outNode = std::move(oidNode);
    return ZR_OK;
}

}  // namespace zr
