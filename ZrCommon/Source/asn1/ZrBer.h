// The tree of decoded TLV nodes that every ASN.1 structure of the library
// passes through: the decoder turns DER bytes into nodes whose primitive
// leaves own a copy of their content, builders hang nodes together bottom-up,
// the encoder writes a tree back. Internal to the library.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/ByteReader.h"

namespace zr {

// Outside input is never nested deeper than this.
inline constexpr int kBerMaxDepth = 64;

// Tags as the tree stores them: the identifier octet, or first * 256 +
// second when the low five bits of the first are all set.
inline constexpr uint16_t kTagInteger = 0x02;
inline constexpr uint16_t kTagBitString = 0x03;
inline constexpr uint16_t kTagOctetString = 0x04;
inline constexpr uint16_t kTagNull = 0x05;
inline constexpr uint16_t kTagOid = 0x06;
inline constexpr uint16_t kTagUtf8String = 0x0C;
inline constexpr uint16_t kTagUtcTime = 0x17;
inline constexpr uint16_t kTagGeneralizedTime = 0x18;
inline constexpr uint16_t kTagSequence = 0x30;
inline constexpr uint16_t kTagSet = 0x31;
inline constexpr uint16_t kTagBoolean = 0x01;

// One TLV read flat.
struct ZrBerElement {
    uint16_t tag;
    uint32_t contentLen;
    uint8_t* content;   // owned copy
    uint8_t headerLen;  // identifier and length octets as they stood in the input
    uint32_t constructed;
};

struct ZrBerNode {
    uint16_t tag;
    // For a constructed node: the sum of its children's headerLen + contentLen.
    uint32_t contentLen;
    uint8_t* content;   // owned; primitive nodes only after decoding
    uint8_t headerLen;  // identifier plus shortest length octets
    uint32_t constructed;
    ZrBerNode* next;
    ZrBerNode* firstChild;
    ZrBerNode* parent;
};

// Reads one TLV header; no octet beyond `available` is read, and the content
// must fit within it.
uint32_t ZrBerParseHeader(ZrBerElement* element, const uint8_t* bytes, uint32_t available);
// Allocates an element and copies its content; bytes null gives an empty one.
uint32_t ZrBerReadElement(const uint8_t* bytes, uint32_t available, ZrBerElement** out);
void ZrBerFreeElement(ZrBerElement* element);

// Decodes one DER element that spans the input exactly. Headers must be
// DER's (base/DerReader.h), so node positions computed from headerLen match
// the input; nesting is capped at kBerMaxDepth.
uint32_t ZrBerDecode(const uint8_t* bytes, uint32_t len, ZrBerNode** outRoot);
void ZrBerFreeTree(ZrBerNode* node);
void ZrDerFreeTreeRef(ZrBerNode** nodeRef);

// Octet counts; with out null only the count is returned.
uint32_t ZrBerEncodeTag(uint8_t* out, uint16_t tag);
uint32_t ZrBerEncodeLength(uint8_t* out, uint32_t len);
uint32_t ZrBerGetHeaderLen(const ZrBerNode* node);
void ZrBerUpdateHeaderLen(ZrBerNode* node);

// Writes the tree (output-length convention, but a short capacity does not
// write the length back). A tree whose lengths disagree with its children
// (a subtree grown after it was attached) is ZR_ERR_BAD_DATA.
uint32_t ZrBerEncode(const ZrBerNode* node, uint8_t* out, uint32_t* lenInOut);
// Lists the direct children; *countInOut is always set to their number.
uint32_t ZrBerGetChildren(const ZrBerNode* node, ZrBerNode** array, uint32_t* countInOut);

uint32_t ZrBerCreateNode(uint16_t tag, uint32_t len, const uint8_t* content, ZrBerNode** outNode);
uint32_t ZrDerNewNode(uint16_t tag, ZrBerNode** outNode);
// Appends child (which must not belong to a tree yet) to a constructed
// parent. Only the direct parent's length grows: build bottom-up.
uint32_t ZrBerAddChild(ZrBerNode* parent, ZrBerNode* child);
// SEQUENCE { first, second }; on failure first and second are untouched.
uint32_t ZrBerJoinInSequence(ZrBerNode* first, ZrBerNode* second, ZrBerNode** outNode);

// C++ conveniences over the functions above.
struct BerTreeDeleter {
    void operator()(ZrBerNode* n) const { ZrBerFreeTree(n); }
};
using BerNodePtr = std::unique_ptr<ZrBerNode, BerTreeDeleter>;

uint32_t BerDecode(ByteView der, BerNodePtr* out);
uint32_t BerEncode(const ZrBerNode* node, std::vector<uint8_t>* out);
std::vector<ZrBerNode*> BerChildren(const ZrBerNode* node);
// The node's own content octets (primitive nodes).
inline ByteView BerContent(const ZrBerNode* node) {
    return node->content == nullptr ? ByteView() : ByteView(node->content, node->contentLen);
}
// Size of the node's encoding: header plus content.
inline uint64_t BerTotalLen(const ZrBerNode* node) {
    return uint64_t{node->headerLen} + node->contentLen;
}
// Adds child to parent; the child is owned by the parent on success and
// freed on failure, so builders can chain calls without leaks.
uint32_t BerAttach(ZrBerNode* parent, BerNodePtr child);

}  // namespace zr
