/*
 * Builds, parses, edits and writes trees of ASN.1 nodes kept as malloc'd ZrBerNode records linked
 * by firstChild, next and parent. ZrBerDecode turns one DER element into a tree, copying primitive
 * content and recursing into constructed content. ZrBerEncode writes the tree back out, trusting
 * each node's stored contentLen. ZrBerAddChild grows only the direct parent's lengths, so a
 * subtree must be complete before it is attached to its own parent. ZrBerFreeTree wipes content
 * and frees a node with all its descendants, and the BerNodePtr helpers at the end wrap the same
 * calls for C++.
 */
#include "asn1/ZrBer.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "ZrError.h"
#include "base/DerReader.h"
#include "base/DerWriter.h"

namespace zr {
namespace {

bool IsConstructedTag(uint16_t tag) {
    // One-byte tags keep the constructed bit at 0x20. Two-byte tags carry the identifier in the
    // high byte, so the bit is 0x2000. For example, 0x30 is constructed and 0x04 is not.
    return tag < 0x100 ? (tag & 0x20) != 0 : (tag & 0x2000) != 0;
}

ZrBerNode* AllocNode(uint16_t tag) {
    auto* node = static_cast<ZrBerNode*>(std::calloc(1, sizeof(ZrBerNode)));
    if (node != nullptr) {
        node->tag = tag;
        node->constructed = IsConstructedTag(tag) ? 1 : 0;
    }
    return node;
}

uint8_t HeaderLenFor(uint16_t tag, uint32_t contentLen) {
    return static_cast<uint8_t>(DerHeaderSize(tag, contentLen));
}

// DerReader takes DER headers only, so each node's shortest header is the
// one it had in the input: positions computed from the tree are the input's.
uint32_t DecodeElement(DerReader* r, int depth, ZrBerNode** out) {
    // Depth starts at 1 for the root, so at most kBerMaxDepth levels of nesting are accepted.
    if (depth > kBerMaxDepth) return ZR_ERR_BAD_DATA;
    DerHeader h;
    ByteView content;
    if (!r->ReadAny(&h, &content)) return ZR_ERR_BAD_DATA;

    BerNodePtr node(AllocNode(h.tag));
    if (!node) return ZR_ERR_NO_MEMORY;
    // The identifier octet decides; a two-octet tag keeps its bit there too.
    node->constructed = h.constructed ? 1 : 0;
    node->contentLen = h.contentLen;
    node->headerLen = HeaderLenFor(h.tag, h.contentLen);
    if (!h.constructed) {
        if (h.contentLen != 0) {
            node->content = static_cast<uint8_t*>(std::malloc(h.contentLen));
            if (node->content == nullptr) return ZR_ERR_NO_MEMORY;
            std::memcpy(node->content, content.data(), h.contentLen);
        }
    } else {
        DerReader children(content);
        // link always points at the slot for the next child, which appends in input order without
        // walking the list.
        ZrBerNode** link = &node->firstChild;
        while (!children.AtEnd()) {
            ZrBerNode* child = nullptr;
            const uint32_t rc = DecodeElement(&children, depth + 1, &child);
            if (rc != ZR_OK) return rc;
            // A child is linked as soon as it decodes, so after a later failure it hangs from
            // node, which BerNodePtr still holds.
            child->parent = node.get();
            *link = child;
            link = &child->next;
        }
    }
    *out = node.release();
    return ZR_OK;
}

uint32_t EncodeInto(const ZrBerNode* node, uint8_t* out, uint64_t capacity, uint64_t* written) {
    const uint64_t total = ZrBerGetHeaderLen(node) + uint64_t{node->contentLen};
    // Capacity is what the parent has left, so a child larger than its parent's recorded
    // contentLen is rejected here.
    if (total > capacity) return ZR_ERR_BAD_DATA;
    const DerHeaderBytes header(node->tag, node->contentLen);
    std::memcpy(out, header.data(), header.size());
    uint8_t* p = out + header.size();
    // A node without children writes its content bytes even if it is marked constructed.
    if (node->firstChild == nullptr) {
        if (node->contentLen != 0) {
            if (node->content == nullptr) return ZR_ERR_BAD_DATA;
            std::memcpy(p, node->content, node->contentLen);
        }
    } else {
        // Example: contentLen 10 with children totalling 8 bytes leaves left at 2, and the call
        // fails below.
        uint64_t left = node->contentLen;
        for (const ZrBerNode* c = node->firstChild; c != nullptr; c = c->next) {
            uint64_t n = 0;
            const uint32_t rc = EncodeInto(c, p, left, &n);
            if (rc != ZR_OK) return rc;
            p += n;
            left -= n;
        }
        // A subtree that grew after it was attached leaves stale lengths
        // above it; writing them would give a malformed encoding.
        if (left != 0) return ZR_ERR_BAD_DATA;
    }
    *written = total;
    return ZR_OK;
}

}  // namespace

uint32_t ZrBerParseHeader(ZrBerElement* element, const uint8_t* bytes, uint32_t available) {
    if (element == nullptr || bytes == nullptr) return ZR_ERR_INVALID_PARAM;
    DerHeader h;
    // Peek reads the header only; no content is copied.
    if (!DerReader(ByteView(bytes, available)).Peek(&h)) return ZR_ERR_BAD_DATA;
    element->tag = h.tag;
    element->contentLen = h.contentLen;
    element->headerLen = h.headerLen;
    element->constructed = h.constructed ? 1 : 0;
    return ZR_OK;
}

uint32_t ZrBerReadElement(const uint8_t* bytes, uint32_t available, ZrBerElement** out) {
    if (out == nullptr) return ZR_ERR_INVALID_PARAM;
    auto* e = static_cast<ZrBerElement*>(std::calloc(1, sizeof(ZrBerElement)));
    if (e == nullptr) return ZR_ERR_NO_MEMORY;
    // A null bytes gives a zeroed element with no header parsed.
    if (bytes != nullptr) {
        uint32_t rc = ZrBerParseHeader(e, bytes, available);
        if (rc == ZR_OK && e->contentLen != 0) {
            e->content = static_cast<uint8_t*>(std::malloc(e->contentLen));
            if (e->content == nullptr) {
                rc = ZR_ERR_NO_MEMORY;
            } else {
                std::memcpy(e->content, bytes + e->headerLen, e->contentLen);
            }
        }
        if (rc != ZR_OK) {
            ZrBerFreeElement(e);
            return rc;
        }
    }
    *out = e;
    return ZR_OK;
}

void ZrBerFreeElement(ZrBerElement* element) {
    if (element == nullptr) return;
    std::free(element->content);
    // Zeroing the record before freeing leaves no tag, lengths or content pointer in the freed
    // memory.
    std::memset(element, 0, sizeof *element);
    std::free(element);
}

uint32_t ZrBerDecode(const uint8_t* bytes, uint32_t len, ZrBerNode** outRoot) {
    if (bytes == nullptr || outRoot == nullptr) return ZR_ERR_INVALID_PARAM;
    DerReader r(ByteView(bytes, len));
    ZrBerNode* root = nullptr;
    const uint32_t rc = DecodeElement(&r, 1, &root);
    if (rc != ZR_OK) return rc;
    // Trailing bytes after the root make the whole input invalid, and the decoded tree is freed.
    if (!r.AtEnd()) {
        ZrBerFreeTree(root);
        return ZR_ERR_BAD_DATA;
    }
    *outRoot = root;
    return ZR_OK;
}

void ZrBerFreeTree(ZrBerNode* node) {
    if (node == nullptr) return;
    // Trees carry private keys (PKCS#8, the CA store): wipe before freeing.
    if (node->content != nullptr) OPENSSL_cleanse(node->content, node->contentLen);
    std::free(node->content);
    ZrBerNode* c = node->firstChild;
    while (c != nullptr) {
        // next is saved first because the recursive call zeroes and frees c.
        ZrBerNode* next = c->next;
        ZrBerFreeTree(c);
        c = next;
    }
    std::memset(node, 0, sizeof *node);
    std::free(node);
}

void ZrDerFreeTreeRef(ZrBerNode** nodeRef) {
    if (nodeRef != nullptr && *nodeRef != nullptr) {
        ZrBerFreeTree(*nodeRef);
        *nodeRef = nullptr;
    }
}

uint32_t ZrBerEncodeTag(uint8_t* out, uint16_t tag) {
    const DerHeaderBytes header(tag, 0);
    // A zero length encodes as the single byte 0x00 after the identifier, so dropping the last
    // byte leaves just the tag bytes.
    const uint32_t n = static_cast<uint32_t>(header.size() - 1);
    if (out != nullptr) std::memcpy(out, header.data(), n);
    return n;
}

uint32_t ZrBerEncodeLength(uint8_t* out, uint32_t len) {
    const DerHeaderBytes header(0, len);
    const uint32_t n = static_cast<uint32_t>(header.size() - 1);
    // Tag 0 is one identifier byte, so skipping it leaves just the length bytes.
    if (out != nullptr) std::memcpy(out, header.data() + 1, n);
    return n;
}

uint32_t ZrBerGetHeaderLen(const ZrBerNode* node) {
    return node == nullptr ? 0 : HeaderLenFor(node->tag, node->contentLen);
}

void ZrBerUpdateHeaderLen(ZrBerNode* node) {
    if (node != nullptr) node->headerLen = HeaderLenFor(node->tag, node->contentLen);
}

uint32_t ZrBerEncode(const ZrBerNode* node, uint8_t* out, uint32_t* lenInOut) {
    if (node == nullptr || lenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
    const uint64_t total = ZrBerGetHeaderLen(node) + uint64_t{node->contentLen};
    if (total > UINT32_MAX) return ZR_ERR_BAD_DATA;
    // Size query: a null out stores the total length and returns ZR_OK.
    if (out == nullptr) {
        *lenInOut = static_cast<uint32_t>(total);
        return ZR_OK;
    }
    if (*lenInOut < total) return ZR_ERR_BUFFER_TOO_SMALL;
    uint64_t written = 0;
    const uint32_t rc = EncodeInto(node, out, total, &written);
    if (rc != ZR_OK) return rc;
    *lenInOut = static_cast<uint32_t>(written);
    return ZR_OK;
}

uint32_t ZrBerGetChildren(const ZrBerNode* node, ZrBerNode** array, uint32_t* countInOut) {
    if (node == nullptr || countInOut == nullptr) return ZR_ERR_INVALID_PARAM;
    const uint32_t capacity = *countInOut;
    uint32_t count = 0;
    for (ZrBerNode* c = node->firstChild; c != nullptr; c = c->next) {
        if (array != nullptr && count < capacity) array[count] = c;
        ++count;
    }
    *countInOut = count;
    // Example: three children with capacity 2 fill two slots, set the count to 3 and return
    // ZR_ERR_BUFFER_TOO_SMALL; a null array only counts.
    return array != nullptr && count > capacity ? ZR_ERR_BUFFER_TOO_SMALL : ZR_OK;
}

uint32_t ZrBerCreateNode(uint16_t tag, uint32_t len, const uint8_t* content, ZrBerNode** outNode) {
    if (outNode == nullptr) return ZR_ERR_INVALID_PARAM;
    BerNodePtr node(AllocNode(tag));
    if (!node) return ZR_ERR_NO_MEMORY;
    if (len != 0) {
        // calloc zero-fills, so a null content gives len zero bytes.
        node->content = static_cast<uint8_t*>(std::calloc(1, len));
        if (node->content == nullptr) return ZR_ERR_NO_MEMORY;
        if (content != nullptr) std::memcpy(node->content, content, len);
        node->contentLen = len;
    }
    node->headerLen = HeaderLenFor(tag, len);
    *outNode = node.release();
    return ZR_OK;
}

uint32_t ZrDerNewNode(uint16_t tag, ZrBerNode** outNode) {
    if (outNode == nullptr) return ZR_ERR_INVALID_PARAM;
    *outNode = nullptr;
    return ZrBerCreateNode(tag, 0, nullptr, outNode);
}

uint32_t ZrBerAddChild(ZrBerNode* parent, ZrBerNode* child) {
    if (parent == nullptr || child == nullptr || parent == child) return ZR_ERR_INVALID_PARAM;
    if (!parent->constructed) return ZR_ERR_INVALID_PARAM;
    // A node already in a tree would end up owned twice.
    if (child->parent != nullptr || child->next != nullptr) return ZR_ERR_INVALID_PARAM;
    // Only the direct parent's lengths grow; ancestors above it keep their old contentLen.
    const uint64_t grown = uint64_t{parent->contentLen} + BerTotalLen(child);
    if (grown > UINT32_MAX) return ZR_ERR_INVALID_PARAM;
    ZrBerNode** link = &parent->firstChild;
    while (*link != nullptr) link = &(*link)->next;
    *link = child;
    child->parent = parent;
    parent->contentLen = static_cast<uint32_t>(grown);
    ZrBerUpdateHeaderLen(parent);
    return ZR_OK;
}

uint32_t ZrBerJoinInSequence(ZrBerNode* first, ZrBerNode* second, ZrBerNode** outNode) {
    if (first == nullptr || second == nullptr || outNode == nullptr) return ZR_ERR_INVALID_PARAM;
    ZrBerNode* seq = nullptr;
    if (ZrBerCreateNode(kTagSequence, 0, nullptr, &seq) != ZR_OK) return ZR_ERR_NO_MEMORY;
    uint32_t rc = ZrBerAddChild(seq, first);
    if (rc == ZR_OK) {
        rc = ZrBerAddChild(seq, second);
        if (rc != ZR_OK) {
            // Unlinks first so that freeing seq below does not free first, which stays with the
            // caller as before the call.
            seq->firstChild = nullptr;
            first->parent = nullptr;
        }
    }
    if (rc != ZR_OK) {
        ZrBerFreeTree(seq);
        return rc;
    }
    *outNode = seq;
    return ZR_OK;
}

uint32_t BerDecode(ByteView der, BerNodePtr* out) {
    // ZrBerDecode takes a 32-bit length, so larger inputs are rejected before the cast.
    if (der.size() > UINT32_MAX) return ZR_ERR_BAD_DATA;
    ZrBerNode* root = nullptr;
    // A null pointer with no bytes is still an (empty, malformed) input.
    static const uint8_t kNothing = 0;
    const uint8_t* p = der.data() != nullptr ? der.data() : &kNothing;
    const uint32_t rc = ZrBerDecode(p, static_cast<uint32_t>(der.size()), &root);
    if (rc == ZR_OK) out->reset(root);
    return rc;
}

uint32_t BerEncode(const ZrBerNode* node, std::vector<uint8_t>* out) {
    uint32_t len = 0;
    uint32_t rc = ZrBerEncode(node, nullptr, &len);
    if (rc != ZR_OK) return rc;
    // Two passes: the first call only reports the size, and the second writes into a buffer of
    // exactly that size.
    out->assign(len, 0);
    rc = ZrBerEncode(node, out->data(), &len);
    if (rc != ZR_OK) out->clear();
    return rc;
}

std::vector<ZrBerNode*> BerChildren(const ZrBerNode* node) {
    std::vector<ZrBerNode*> out;
    for (ZrBerNode* c = node->firstChild; c != nullptr; c = c->next) out.push_back(c);
    return out;
}

uint32_t BerAttach(ZrBerNode* parent, BerNodePtr child) {
    if (!child) return ZR_ERR_INVALID_PARAM;
    const uint32_t rc = ZrBerAddChild(parent, child.get());
    // Ownership passes to the tree only on success; otherwise child's BerNodePtr still owns it.
    if (rc == ZR_OK) child.release();
    return rc;
}

}  // namespace zr
