// A general tag-length-value tree. A codec says how headers are read and
// written; the built-in one reads BER-style headers (one- or two-byte tags;
// a length byte up to 0x7F is the length, 0x80 reads as length 0 (it is not
// BER's indefinite length: no end marker is looked for), 0x81-0x84 are
// followed by one to four length bytes, anything above fails) and always
// writes the four- or five-byte long length form.
#pragma once

#include "ZrApi.h"

extern "C" {
// Reads one header from `available` bytes: the header length (tag plus
// length bytes), or 0 when no valid header fits.
typedef uint8_t (*ZrTlvParseFn)(const uint8_t* bytes, uint32_t available, uint32_t* tag,
                                uint32_t* length, uint32_t* constructed);
// The number of bytes of a tag or length encoding, written to out when it
// is not null.
typedef uint8_t (*ZrTlvEncodeTagFn)(uint32_t tag, uint8_t* out);
typedef uint8_t (*ZrTlvEncodeLenFn)(uint32_t length, uint8_t* out);

typedef struct ZrTlvCodec {
    ZrTlvParseFn parse;
    ZrTlvEncodeTagFn encodeTag;
    ZrTlvEncodeLenFn encodeLen;
} ZrTlvCodec;

// One element. A node owns its value, its children chain and every sibling
// after it: freeing a node frees all of them.
typedef struct ZrTlvNode {
    uint32_t tag;
    uint32_t len;       // content length
    uint8_t* value;     // content copy; null when held as children or empty
    uint8_t headerLen;  // tag plus length bytes
    struct ZrTlvNode* next;
    struct ZrTlvNode* firstChild;
    struct ZrTlvNode* parent;
} ZrTlvNode;

// All three callbacks null: the built-in codec; all three given: those.
ZR_API uint32_t ZrTlvInit(ZrTlvParseFn parse, ZrTlvEncodeTagFn encodeTag,
                          ZrTlvEncodeLenFn encodeLen, ZrTlvCodec** out);
ZR_API uint32_t ZrTlvDeinit(ZrTlvCodec* codec);
// The codec's encodings, output-length convention with a one-byte length.
ZR_API uint32_t ZrTlvEncodeTag(const ZrTlvCodec* codec, uint32_t tag, uint8_t* out,
                               uint8_t* inoutLen);
ZR_API uint32_t ZrTlvEncodeLen(const ZrTlvCodec* codec, uint32_t length, uint8_t* out,
                               uint8_t* inoutLen);
// One element at the start of the bytes; its content becomes the value.
ZR_API uint32_t ZrTlvNewOneNode(const ZrTlvCodec* codec, const uint8_t* bytes, uint32_t available,
                                ZrTlvNode** out);
// A new node with a copy of `len` value bytes.
ZR_API uint32_t ZrTlvNewOneNode2(const ZrTlvCodec* codec, uint32_t tag, uint32_t len,
                                 const uint8_t* value, ZrTlvNode** out);
// Parses a chain of elements filling exactly `len` bytes; constructed
// elements become children (nesting at most 64 deep).
ZR_API uint32_t ZrTlvTreeDeflat(const ZrTlvCodec* codec, const uint8_t* bytes, uint32_t len,
                                ZrTlvNode** out);
// Writes the node, its children and its following siblings with the codec's
// encodings (output-length convention; a short buffer is refused without
// the length written back).
ZR_API uint32_t ZrTlvTreeFlat(const ZrTlvCodec* codec, const ZrTlvNode* node, uint8_t* out,
                              uint32_t* inoutLen);
// Appends to the parent's children / the node's sibling chain and updates
// the lengths of every ancestor. A node already in a tree is refused.
ZR_API uint32_t ZrTlvTreeAddChild(const ZrTlvCodec* codec, ZrTlvNode* parent, ZrTlvNode* child);
ZR_API uint32_t ZrTlvTreeAddSibling(const ZrTlvCodec* codec, ZrTlvNode* node, ZrTlvNode* sibling);
// Frees *node with its children and following siblings; *node becomes null.
ZR_API uint32_t ZrTlvTreeFree(ZrTlvNode** node);
// The first node with the tag along the sibling chain from node (itself
// included), or null.
ZR_API ZrTlvNode* ZrTlvFindViaTag(ZrTlvNode* node, uint32_t tag);
// 1 when the two nodes and their subtrees are equal, else 0.
ZR_API int32_t ZrTlvTreeCompare(const ZrTlvNode* a, const ZrTlvNode* b);
}
