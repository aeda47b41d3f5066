// Reads DER through a bounded cursor. Every DER walker of the code base reads
// its headers here, so there is one rule for what a header may look like, and
// it is DER's (as BoringSSL's CBS reads it):
//
//   identifier  one octet, or two when the low five bits of the first are all
//               set (the tag is then first * 256 + second). The second octet
//               is a tag number from 31 to 127 in one base-128 group: a
//               smaller number has the one-octet form, a larger one needs
//               more octets than this reader holds. [UNIVERSAL 0] is
//               refused (BER's end-of-contents marker).
//   length      an octet below 0x80 is the length; 0x81 to 0x84 are
//               followed by that many big-endian length octets, as few as
//               the length needs (0x81 only for 0x80 and up, no leading
//               zero octet). 0x80 is refused: in BER it opens an
//               indefinite-length element, which DER has no room for.
//
// So every element has exactly one encoding that reads, the one DerWriter
// writes, and what a decoder read it can write back octet for octet. None of
// our readers takes BER: the messages and containers other writers send in
// BER (a peer's PKCS#7, PFX files) are read by OpenSSL.
//
// Elements read by DerReader may use at most three length octets (content
// below 16 MiB): nothing this code base reads comes near that, and a fourth
// octet would only let a forged length point far past any real input.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ByteReader.h"

namespace zr {

struct DerHeader {
    uint16_t tag = 0;  // the identifier octet, or first * 256 + second
    bool constructed = false;
    uint32_t contentLen = 0;
    uint8_t headerLen = 0;     // identifier and length octets as they stood
    uint8_t lengthOctets = 0;  // octets behind a long-form length (0 for one octet)
};

// The most length octets any header may have (0x84).
inline constexpr uint8_t kDerMaxLengthOctets = 4;
// The most DerReader takes (0x83).
inline constexpr uint8_t kDerReaderLengthOctets = 3;

// The length field at the front of *r; *r moves behind it on success only.
inline bool DerParseLength(ByteReader* r, uint32_t* len, uint8_t* lengthOctets) {
    ByteReader c = *r;
    uint8_t l;
    if (!c.ReadU8(&l)) return false;
    if (l == 0x80) return false;
    uint32_t v = l & 0x7F;
    uint8_t n = 0;
    if (l > 0x80) {
        n = static_cast<uint8_t>(l & 0x7F);
        if (n > kDerMaxLengthOctets) return false;
        v = 0;
        for (uint8_t i = 0; i < n; ++i) {
            uint8_t b;
            if (!c.ReadU8(&b)) return false;
            // The shortest form only: no leading zero octet.
            if (i == 0 && b == 0) return false;
            v = v << 8 | b;
        }
        // A length below 0x80 has the one-octet form.
        if (v < 0x80) return false;
    }
    *r = c;
    *len = v;
    *lengthOctets = n;
    return true;
}

// The header at the front of *r; *r moves behind it on success only. The
// content is not looked at: whether it fits is for the caller to check.
inline bool DerParseHeader(ByteReader* r, DerHeader* h) {
    ByteReader c = *r;
    uint8_t first;
    if (!c.ReadU8(&first)) return false;
    DerHeader out;
    out.tag = first;
    if ((first & 0x1F) == 0x1F) {
        uint8_t second;
        if (!c.ReadU8(&second) || second < 0x1F || second > 0x7F) return false;
        out.tag = static_cast<uint16_t>(first << 8 | second);
    } else if ((first & 0xDF) == 0) {
        return false;
    }
    out.constructed = (first & 0x20) != 0;
    if (!DerParseLength(&c, &out.contentLen, &out.lengthOctets)) return false;
    out.headerLen = static_cast<uint8_t>(c.position() - r->position());
    *r = c;
    *h = out;
    return true;
}

// Whether content is a DER INTEGER's: at least one octet, and the first nine
// bits neither all zero nor all one (no octet in front that the value does
// not need).
inline bool DerIntegerIsMinimal(ByteView content) {
    if (content.empty()) return false;
    if (content.size() == 1) return true;
    return !(content[0] == 0x00 && (content[1] & 0x80) == 0) &&
           !(content[0] == 0xFF && (content[1] & 0x80) != 0);
}

// Whether content is an OBJECT IDENTIFIER's as X.690 allows it: at least
// one octet, every subidentifier in its fewest octets (none starts with 80)
// and the last one ended (its last octet below 80).
inline bool DerOidIsValid(ByteView content) {
    if (content.empty() || (content[content.size() - 1] & 0x80) != 0) return false;
    bool starts = true;  // the next octet starts a subidentifier
    for (uint8_t b : content) {
        if (starts && b == 0x80) return false;
        starts = (b & 0x80) == 0;
    }
    return true;
}

// Whether content is a BIT STRING's as DER has it: the count of unused bits
// (0 to 7, and 0 when no octet follows), then the octets, whose unused bits
// are zero.
inline bool DerBitStringIsValid(ByteView content) {
    if (content.empty() || content[0] > 7) return false;
    if (content.size() == 1) return content[0] == 0;
    return (content[content.size() - 1] & ((1u << content[0]) - 1)) == 0;
}

// A cursor over a run of DER elements. Every call either succeeds or fails
// without moving; no element is taken whose content runs past the input.
class DerReader {
public:
    DerReader() = default;
    explicit DerReader(ByteView in) : r_(in) {}

    bool AtEnd() const { return r_.empty(); }
    // The octets not yet read.
    ByteView rest() const { return r_.rest(); }

    // The next element, whatever its tag: its header, its content and, when
    // wanted, its whole encoding.
    bool ReadAny(DerHeader* h, ByteView* content, ByteView* element = nullptr) {
        ByteReader c = r_;
        DerHeader hdr;
        ByteView body;
        if (!DerParseHeader(&c, &hdr) || hdr.lengthOctets > kDerReaderLengthOctets ||
            !c.ReadBytes(hdr.contentLen, &body)) {
            return false;
        }
        if (element != nullptr) *element = r_.rest().Sub(0, size_t{hdr.headerLen} + hdr.contentLen);
        r_ = c;
        if (h != nullptr) *h = hdr;
        if (content != nullptr) *content = body;
        return true;
    }
    // The next element's header, without moving.
    bool Peek(DerHeader* h) const {
        DerReader c = *this;
        return c.ReadAny(h, nullptr);
    }
    // Whether the next element is whole and carries tag.
    bool NextIs(uint16_t tag) const {
        DerHeader h;
        return Peek(&h) && h.tag == tag;
    }
    // The content of the next element, which must carry tag.
    bool Read(uint16_t tag, ByteView* content) { return ReadTagged(tag, content, nullptr); }
    // The whole encoding (header and content) of the next element of tag.
    bool ReadElement(uint16_t tag, ByteView* element) { return ReadTagged(tag, nullptr, element); }
    // A reader over the content of the next element, which must carry tag.
    bool Enter(uint16_t tag, DerReader* inner) {
        ByteView content;
        if (!Read(tag, &content)) return false;
        *inner = DerReader(content);
        return true;
    }
    bool Skip(uint16_t tag) { return ReadTagged(tag, nullptr, nullptr); }
    bool SkipAny() { return ReadAny(nullptr, nullptr); }
    // The next element, an INTEGER that is not negative, as its magnitude:
    // the content without the 00 octet DER puts in front of a top bit (zero
    // is an empty view). The content must be DER's: not empty, and no octet
    // in front that the value does not need.
    bool ReadUnsigned(ByteView* magnitude) {
        DerReader c = *this;
        ByteView v;
        if (!c.Read(0x02, &v) || !DerIntegerIsMinimal(v) || (v[0] & 0x80) != 0) return false;
        *magnitude = v[0] == 0 ? v.Sub(1) : v;
        *this = c;
        return true;
    }

private:
    bool ReadTagged(uint16_t tag, ByteView* content, ByteView* element) {
        if (!NextIs(tag)) return false;
        return ReadAny(nullptr, content, element);
    }

    ByteReader r_;
};

// A reader over the content of in, which must be exactly one element of tag
// and nothing behind it.
inline bool DerEnterWhole(ByteView in, uint16_t tag, DerReader* inner) {
    DerReader outer(in);
    return outer.Enter(tag, inner) && outer.AtEnd();
}

}  // namespace zr
