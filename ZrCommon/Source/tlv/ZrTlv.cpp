// The TLV tree. Headers are read through the codec's parse callback and
// bounded by the bytes at hand; a length from the input is only ever
// compared with what remains, never used to step a pointer.
#include "ZrTlv.h"

#include <cstring>
#include <new>
#include <vector>

#include "ZrError.h"
#include "ZrMem.h"
#include "base/ByteReader.h"
#include "base/ByteWriter.h"
#include "core/ZrGuarded.h"

namespace zr {
namespace {

// Nesting deeper than this is refused: parsing, writing and comparing
// recurse once per level.
constexpr int kMaxDepth = 64;
// The largest tag and length encodings a codec may produce.
constexpr uint8_t kMaxTagBytes = 4;
// Together the two limits size the header buffer in EncodeHeader and the scratch buffers of
// ZrTlvEncodeTag and ZrTlvEncodeLen, so a codec's reported size is checked against them before
// anything is written.
constexpr uint8_t kMaxLenBytes = 8;

// Returns the header size in bytes, or 0 when the header is short, malformed or announces more
// content than is left. Example 5F 20 82 01 00 followed by 256 content bytes: tag 0x5F20, 0x82
// means two length bytes giving 256, bit 0x20 of 0x5F is clear so the element is primitive, and 4
// is returned.
uint8_t BuiltinParse(const uint8_t* bytes, uint32_t available, uint32_t* tag, uint32_t* length,
                     uint32_t* constructed) {
    if (bytes == nullptr || tag == nullptr || length == nullptr || constructed == nullptr) return 0;
    ByteReader r(bytes, available);
    uint8_t first = 0, second = 0, lenByte = 0;
    if (available < 2 || !r.ReadU8(&first)) return 0;
    uint32_t t = first;
    // Low five bits all set: a second tag byte follows.
    if ((first & 0x1F) == 0x1F) {
        if (!r.ReadU8(&second)) return 0;
        t = static_cast<uint32_t>(first) << 8 | second;
    }
    if (!r.ReadU8(&lenByte)) return 0;
    uint32_t len = 0;
    if (lenByte <= 0x80) {
        len = lenByte & 0x7F;  // 0x80 reads as length 0
    } else if (lenByte <= 0x84) {
        // 0x81 to 0x84 take one to four big-endian length bytes, so the length always fits a
        // uint32_t; 0x85 and above are refused.
        const size_t n = lenByte & 0x7F;
        for (size_t i = 0; i < n; ++i) {
            uint8_t b = 0;
            if (!r.ReadU8(&b)) return 0;
            len = len << 8 | b;
        }
    } else {
        return 0;
    }
    if (len > r.remaining()) return 0;
    *tag = t;
    *length = len;
    *constructed = (first & 0x20) != 0 ? 1 : 0;
    return static_cast<uint8_t>(r.position());
}

// Keeps only the low 16 bits: below 256 one byte, otherwise high then low byte, so 0x5F20 writes
// 5F 20. With out null it only reports the size.
uint8_t BuiltinEncodeTag(uint32_t tag, uint8_t* out) {
    const uint32_t t = tag & 0xFFFF;
    if (t < 256) {
        if (out != nullptr) out[0] = static_cast<uint8_t>(t);
        return 1;
    }
    if (out != nullptr) {
        out[0] = static_cast<uint8_t>(t >> 8);
        out[1] = static_cast<uint8_t>(t);
    }
    return 2;
}

// Always the long form: 83 and three bytes, or 84 and four.
uint8_t BuiltinEncodeLen(uint32_t length, uint8_t* out) {
    // Example: 300 fits three bytes and becomes 83 00 01 2C with 4 returned; 0x01000000 needs four
    // and becomes 84 01 00 00 00 with 5 returned.
    const uint8_t n = length <= 0xFFFFFF ? 3 : 4;
    if (out != nullptr) {
        out[0] = static_cast<uint8_t>(0x80 | n);
        for (uint8_t i = 0; i < n; ++i) {
            out[1 + i] = static_cast<uint8_t>(length >> (8 * (n - 1 - i)));
        }
    }
    return static_cast<uint8_t>(n + 1);
}

// The entry points that parse, build or link nodes require all three callbacks; a codec from
// ZrTlvInit always has them.
bool Complete(const ZrTlvCodec* c) {
    return c != nullptr && c->parse != nullptr && c->encodeTag != nullptr &&
           c->encodeLen != nullptr;
}

// The codec's header for a tag and length into `out`; false when the codec
// claims more bytes than a header may have.
bool EncodeHeader(const ZrTlvCodec& c, uint32_t tag, uint32_t len, ByteWriter* out) {
    uint8_t buf[kMaxTagBytes + kMaxLenBytes] = {};
    // Each encoder is called twice: first with a null buffer for its size, then, once both sizes
    // are known to fit buf, to write, with the length placed right after the tag bytes.
    const uint8_t tagBytes = c.encodeTag(tag, nullptr);
    const uint8_t lenBytes = c.encodeLen(len, nullptr);
    if (tagBytes == 0 || tagBytes > kMaxTagBytes || lenBytes == 0 || lenBytes > kMaxLenBytes) {
        return false;
    }
    c.encodeTag(tag, buf);
    c.encodeLen(len, buf + tagBytes);
    out->PutBytes(buf, static_cast<size_t>(tagBytes) + lenBytes);
    return true;
}

uint8_t HeaderLen(const ZrTlvCodec& c, uint32_t tag, uint32_t len) {
    return static_cast<uint8_t>(c.encodeTag(tag, nullptr) + c.encodeLen(len, nullptr));
}

// Frees the node together with every sibling after it and all their descendants, so passing the
// head of a chain frees the whole chain.
void FreeChain(ZrTlvNode* node) {
    // Iterative, so that a long or deep tree cannot exhaust the stack.
    std::vector<ZrTlvNode*> pending;
    if (node != nullptr) pending.push_back(node);
    while (!pending.empty()) {
        ZrTlvNode* n = pending.back();
        pending.pop_back();
        if (n->next != nullptr) pending.push_back(n->next);
        if (n->firstChild != nullptr) pending.push_back(n->firstChild);
        delete[] n->value;
        delete n;
    }
}

// Owns a partly built chain in ParseChain: an early return frees whatever was linked so far, and
// Release hands the chain to the caller on success.
struct ChainOwner {
    ZrTlvNode* first = nullptr;
    ~ChainOwner() { FreeChain(first); }
    ZrTlvNode* Release() {
        ZrTlvNode* f = first;
        first = nullptr;
        return f;
    }
};

// One element from the reader's position into a new node with its content
// as the value; the reader moves past it.
uint32_t ParseOne(const ZrTlvCodec& c, ByteReader* r, ZrTlvNode** out, bool* constructed) {
    const ByteView rest = r->rest();
    // The codec's parse takes a 32-bit count, so a larger remainder is refused rather than cut
    // down.
    if (rest.size() > UINT32_MAX) return ZR_ERR_BAD_DATA;
    uint32_t tag = 0, len = 0, cons = 0;
    const uint8_t header =
        c.parse(rest.data(), static_cast<uint32_t>(rest.size()), &tag, &len, &cons);
    ByteView content;
    // Skip and ReadBytes check header and length again against the reader, so a codec that
    // misreports them yields ZR_ERR_BAD_DATA and no read past the input.
    if (header == 0 || !r->Skip(header) || !r->ReadBytes(len, &content)) return ZR_ERR_BAD_DATA;
    ZrTlvNode* node = new (std::nothrow) ZrTlvNode{};
    if (node == nullptr) return ZR_ERR_NO_MEMORY;
    if (len > 0) {
        node->value = new (std::nothrow) uint8_t[len];
        if (node->value == nullptr) {
            delete node;
            return ZR_ERR_NO_MEMORY;
        }
        std::memcpy(node->value, content.data(), len);
    }
    node->tag = tag;
    node->len = len;
    node->headerLen = header;
    *constructed = cons != 0;
    *out = node;
    return ZR_OK;
}

// Parses consecutive elements until the bytes are used up, so the input must be exactly a run of
// whole elements; the do-while tries one element before checking, so empty input fails whenever
// the codec rejects zero bytes, as BuiltinParse does.
uint32_t ParseChain(const ZrTlvCodec& c, ByteView bytes, ZrTlvNode* parent, int depth,
                    ZrTlvNode** out) {
    if (depth > kMaxDepth) return ZR_ERR_BAD_DATA;
    ByteReader r(bytes);
    ChainOwner chain;
    ZrTlvNode* last = nullptr;
    do {
        ZrTlvNode* node = nullptr;
        bool constructed = false;
        const uint32_t rc = ParseOne(c, &r, &node, &constructed);
        if (rc != ZR_OK) return rc;
        // The node is linked before its children are parsed, so on a later failure ChainOwner
        // frees it too.
        node->parent = parent;
        (last == nullptr ? chain.first : last->next) = node;
        last = node;
        if (constructed) {
            // An empty constructed element has no content to parse.
            if (node->value == nullptr) return ZR_ERR_INVALID_PARAM;
            ZrTlvNode* children = nullptr;
            // Children are parsed from the node's own copy of its content, with the node as their
            // parent, one level deeper.
            const uint32_t crc =
                ParseChain(c, ByteView(node->value, node->len), node, depth + 1, &children);
            if (crc != ZR_OK) return crc;
            node->firstChild = children;
            // A constructed node keeps its children instead of its bytes; its len still holds the
            // content length that was read.
            delete[] node->value;
            node->value = nullptr;
        }
    } while (!r.empty());
    *out = chain.Release();
    return ZR_OK;
}

// Writes a chain with the codec's encodings; a node's length is what its
// content comes out as, whatever its stored length says.
bool WriteChain(const ZrTlvCodec& c, const ZrTlvNode* node, int depth, ByteWriter* out) {
    if (depth > kMaxDepth) return false;
    for (; node != nullptr; node = node->next) {
        // Content goes into its own writer first because the header needs its final length.
        ByteWriter content;
        if (node->firstChild != nullptr) {
            if (!WriteChain(c, node->firstChild, depth + 1, &content)) return false;
        } else if (node->len > 0) {
            // A leaf claiming a length but holding no value cannot be written; a leaf of length 0
            // gets empty content.
            if (node->value == nullptr) return false;
            content.PutBytes(node->value, node->len);
        }
        if (content.size() > UINT32_MAX ||
            !EncodeHeader(c, node->tag, static_cast<uint32_t>(content.size()), out)) {
            return false;
        }
        out->PutBytes(ByteView(content.bytes()));
    }
    return true;
}

// Sets a parent's len to the sum of its children's header and content sizes, clamped to
// UINT32_MAX; a leaf keeps its len unless it has no value. Example: children with headerLen 2, len
// 3 and headerLen 5, len 300 give len 310, and with the built-in codec a one-byte tag makes
// headerLen 1 + 4 = 5.
void Recompute(const ZrTlvCodec& c, ZrTlvNode* node) {
    if (node->firstChild != nullptr) {
        uint64_t sum = 0;
        for (const ZrTlvNode* ch = node->firstChild; ch != nullptr; ch = ch->next) {
            sum += static_cast<uint64_t>(ch->headerLen) + ch->len;
        }
        node->len = sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
    } else if (node->value == nullptr) {
        node->len = 0;
    }
    node->headerLen = HeaderLen(c, node->tag, node->len);
}

// Goes from the changed node up to the root, child before parent, since each parent's sum reads
// its children's freshly computed headerLen and len.
void RecomputeUpwards(const ZrTlvCodec& c, ZrTlvNode* from) {
    for (ZrTlvNode* n = from; n != nullptr; n = n->parent) Recompute(c, n);
}

// True when `candidate` is `node` or one of its ancestors: linking it below
// `node` would make a cycle.
bool IsSelfOrAncestor(const ZrTlvNode* candidate, const ZrTlvNode* node) {
    for (const ZrTlvNode* n = node; n != nullptr; n = n->parent) {
        if (n == candidate) return true;
    }
    return false;
}

// True when a node of `chain` (it or a sibling after it) is `node` or one
// of its ancestors.
bool ChainReaches(const ZrTlvNode* chain, const ZrTlvNode* node) {
    for (const ZrTlvNode* n = chain; n != nullptr; n = n->next) {
        if (IsSelfOrAncestor(n, node)) return true;
    }
    return false;
}

// Returns 1 when tag, stored len and structure match and leaf values are equal byte for byte,
// otherwise 0; headerLen is not compared, and a null on either side or nesting past kMaxDepth
// counts as unequal.
int Compare(const ZrTlvNode* a, const ZrTlvNode* b, int depth) {
    if (a == nullptr || b == nullptr || depth > kMaxDepth) return 0;
    if (a->tag != b->tag || a->len != b->len) return 0;
    if (a->firstChild != nullptr) {
        const ZrTlvNode *x = a->firstChild, *y = b->firstChild;
        for (; x != nullptr && y != nullptr; x = x->next, y = y->next) {
            if (Compare(x, y, depth + 1) == 0) return 0;
        }
        // Both child chains must end together, so a missing or extra child makes the trees
        // unequal.
        return x == nullptr && y == nullptr ? 1 : 0;
    }
    if (b->firstChild != nullptr) return 0;
    if (a->len == 0) return 1;
    if (a->value == nullptr || b->value == nullptr) return 0;
    return std::memcmp(a->value, b->value, a->len) == 0 ? 1 : 0;
}

// A null out only reports count; a buffer shorter than count gets ZR_ERR_BUFFER_TOO_SMALL with the
// needed count written back.
uint32_t ReturnCount(uint8_t count, const uint8_t* bytes, uint8_t* out, uint8_t* inoutLen) {
    if (out == nullptr) {
        *inoutLen = count;
        return ZR_OK;
    }
    if (*inoutLen < count) {
        *inoutLen = count;
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, bytes, count);
    *inoutLen = count;
    return ZR_OK;
}

}  // namespace
}  // namespace zr

using namespace zr;

ZR_API uint32_t ZrTlvInit(ZrTlvParseFn parse, ZrTlvEncodeTagFn encodeTag,
                          ZrTlvEncodeLenFn encodeLen, ZrTlvCodec** out) {
    return zr::Guarded([&]() -> uint32_t {
        if (out == nullptr) return ZR_ERR_INVALID_PARAM;
        *out = nullptr;
        // Either all three callbacks or none; none selects the built-in codec, and a partial set
        // is refused.
        const int given = (parse != nullptr) + (encodeTag != nullptr) + (encodeLen != nullptr);
        if (given != 0 && given != 3) return ZR_ERR_INVALID_PARAM;
        ZrTlvCodec* c = new (std::nothrow) ZrTlvCodec{};
        if (c == nullptr) return ZR_ERR_NO_MEMORY;
        c->parse = given == 0 ? BuiltinParse : parse;
        c->encodeTag = given == 0 ? BuiltinEncodeTag : encodeTag;
        c->encodeLen = given == 0 ? BuiltinEncodeLen : encodeLen;
        *out = c;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrTlvDeinit(ZrTlvCodec* codec) {
    return zr::Guarded([&]() -> uint32_t {
        if (codec == nullptr) return ZR_ERR_INVALID_PARAM;
        ZrMemSafeClear(codec, sizeof *codec);
        delete codec;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrTlvEncodeTag(const ZrTlvCodec* codec, uint32_t tag, uint8_t* out,
                               uint8_t* inoutLen) {
    return zr::Guarded([&]() -> uint32_t {
        if (codec == nullptr || codec->encodeTag == nullptr || inoutLen == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        uint8_t buf[kMaxTagBytes] = {};
        // The size query comes first, so a codec claiming more than kMaxTagBytes is refused before
        // it writes into buf.
        const uint8_t n = codec->encodeTag(tag, nullptr);
        if (n > kMaxTagBytes) return ZR_ERR_BAD_DATA;
        codec->encodeTag(tag, buf);
        return ReturnCount(n, buf, out, inoutLen);
    });
}

ZR_API uint32_t ZrTlvEncodeLen(const ZrTlvCodec* codec, uint32_t length, uint8_t* out,
                               uint8_t* inoutLen) {
    return zr::Guarded([&]() -> uint32_t {
        if (codec == nullptr || codec->encodeLen == nullptr || inoutLen == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        uint8_t buf[kMaxLenBytes] = {};
        const uint8_t n = codec->encodeLen(length, nullptr);
        if (n > kMaxLenBytes) return ZR_ERR_BAD_DATA;
        codec->encodeLen(length, buf);
        return ReturnCount(n, buf, out, inoutLen);
    });
}

// Parses only the first element at bytes: trailing bytes are ignored, and a constructed element
// keeps its raw content as value with no children parsed.
ZR_API uint32_t ZrTlvNewOneNode(const ZrTlvCodec* codec, const uint8_t* bytes, uint32_t available,
                                ZrTlvNode** out) {
    return zr::Guarded([&]() -> uint32_t {
        if (!Complete(codec) || bytes == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        ByteReader r(bytes, available);
        bool constructed = false;
        return ParseOne(*codec, &r, out, &constructed);
    });
}

// Builds a detached leaf from a copy of value; its headerLen comes from the codec's encodings of
// tag and len.
ZR_API uint32_t ZrTlvNewOneNode2(const ZrTlvCodec* codec, uint32_t tag, uint32_t len,
                                 const uint8_t* value, ZrTlvNode** out) {
    return zr::Guarded([&]() -> uint32_t {
        if (!Complete(codec) || out == nullptr || (len > 0 && value == nullptr)) {
            return ZR_ERR_INVALID_PARAM;
        }
        ZrTlvNode* node = new (std::nothrow) ZrTlvNode{};
        if (node == nullptr) return ZR_ERR_NO_MEMORY;
        if (len > 0) {
            node->value = new (std::nothrow) uint8_t[len];
            if (node->value == nullptr) {
                delete node;
                return ZR_ERR_NO_MEMORY;
            }
            std::memcpy(node->value, value, len);
        }
        node->tag = tag;
        node->len = len;
        node->headerLen = HeaderLen(*codec, tag, len);
        *out = node;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrTlvTreeDeflat(const ZrTlvCodec* codec, const uint8_t* bytes, uint32_t len,
                                ZrTlvNode** out) {
    return zr::Guarded([&]() -> uint32_t {
        if (!Complete(codec) || bytes == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
        // Top-level nodes get no parent and start at depth 1, so kMaxDepth counts the outermost
        // level.
        return ParseChain(*codec, ByteView(bytes, len), nullptr, 1, out);
    });
}

// Writes node and every sibling after it. A null out, or a result of 0 bytes, reports the size
// only; a short buffer returns ZR_ERR_BUFFER_TOO_SMALL without writing the needed size back.
ZR_API uint32_t ZrTlvTreeFlat(const ZrTlvCodec* codec, const ZrTlvNode* node, uint8_t* out,
                              uint32_t* inoutLen) {
    return zr::Guarded([&]() -> uint32_t {
        if (!Complete(codec) || node == nullptr || inoutLen == nullptr) return ZR_ERR_INVALID_PARAM;
        ByteWriter w;
        if (!WriteChain(*codec, node, 1, &w) || w.size() > UINT32_MAX) return ZR_ERR_BAD_DATA;
        const auto total = static_cast<uint32_t>(w.size());
        if (total == 0 || out == nullptr) {
            *inoutLen = total;
            return ZR_OK;
        }
        if (*inoutLen < total) return ZR_ERR_BUFFER_TOO_SMALL;
        std::memcpy(out, w.bytes().data(), total);
        *inoutLen = total;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrTlvTreeAddChild(const ZrTlvCodec* codec, ZrTlvNode* parent, ZrTlvNode* child) {
    return zr::Guarded([&]() -> uint32_t {
        // The child must be detached, and no node of its chain may be parent or one of parent's
        // ancestors, which keeps the tree free of cycles.
        if (!Complete(codec) || parent == nullptr || child == nullptr || child->parent != nullptr ||
            ChainReaches(child, parent)) {
            return ZR_ERR_INVALID_PARAM;
        }
        // The chain starting at child goes after parent's last child, every node in it then takes
        // parent as its parent, and lengths are recomputed from parent up to the root.
        ZrTlvNode** slot = &parent->firstChild;
        while (*slot != nullptr) slot = &(*slot)->next;
        *slot = child;
        for (ZrTlvNode* n = child; n != nullptr; n = n->next) n->parent = parent;
        RecomputeUpwards(*codec, parent);
        return ZR_OK;
    });
}

ZR_API uint32_t ZrTlvTreeAddSibling(const ZrTlvCodec* codec, ZrTlvNode* node, ZrTlvNode* sibling) {
    return zr::Guarded([&]() -> uint32_t {
        if (!Complete(codec) || node == nullptr || sibling == nullptr ||
            sibling->parent != nullptr || ChainReaches(sibling, node)) {
            return ZR_ERR_INVALID_PARAM;
        }
        ZrTlvNode* last = node;
        for (; last->next != nullptr; last = last->next) {
            // A sibling already linked after node would make the chain loop back on itself.
            if (last->next == sibling) return ZR_ERR_INVALID_PARAM;
        }
        last->next = sibling;
        // The new siblings take node's parent; for a top-level node that is null and
        // RecomputeUpwards does nothing.
        for (ZrTlvNode* n = sibling; n != nullptr; n = n->next) n->parent = node->parent;
        RecomputeUpwards(*codec, node->parent);
        return ZR_OK;
    });
}

// Frees the node, its later siblings and all their descendants, then nulls the caller's pointer.
ZR_API uint32_t ZrTlvTreeFree(ZrTlvNode** node) {
    return zr::Guarded([&]() -> uint32_t {
        if (node == nullptr) return ZR_ERR_INVALID_PARAM;
        FreeChain(*node);
        *node = nullptr;
        return ZR_OK;
    });
}

// Looks at node and the siblings after it only, not their children, and returns the first with the
// tag, or null.
ZR_API ZrTlvNode* ZrTlvFindViaTag(ZrTlvNode* node, uint32_t tag) {
    return zr::GuardedOr<ZrTlvNode*>(nullptr, [&]() -> ZrTlvNode* {
        for (; node != nullptr; node = node->next) {
            if (node->tag == tag) return node;
        }
        return nullptr;
    });
}

// Compares a and b with their subtrees; siblings after a and b are not compared.
ZR_API int32_t ZrTlvTreeCompare(const ZrTlvNode* a, const ZrTlvNode* b) {
    return zr::GuardedOr<int32_t>(0, [&]() -> int32_t { return Compare(a, b, 1); });
}
