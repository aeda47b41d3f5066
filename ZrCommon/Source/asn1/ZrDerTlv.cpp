/*
 * Writes and reads single DER TLVs at the byte level. EncodeContent shapes the content per tag:
 * INTEGER trimmed to its fewest octets, BIT STRING given a 00 unused-bits octet, OBJECT IDENTIFIER
 * parsed from dotted text, any other tag copied as is. DerAppend, DerTlv and ZrDerEncode wrap that
 * content with DerPut and refuse more than 65535 octets. ZrDerGetElementLen and ZrDerGetTagAndLen
 * read headers, and ZrDerSkipTlv steps a cursor past one element using ZrDerGetTagAndLen.
 */
#include <cstring>
#include <string_view>

#include "ZrDer.h"
#include "ZrError.h"
#include "asn1/ZrDerNode.h"
#include "asn1/ZrDerTlv.h"
#include "asn1/ZrOid.h"
#include "base/DerReader.h"
#include "base/DerWriter.h"
#include "core/ZrGuarded.h"

namespace zr {
namespace {

// The two-octet length form bounds what ZrDerEncode writes.
constexpr size_t kMaxEncodeContent = 0xFFFF;

// The content ZrDerEncode writes for a tag; false when nothing is written.
bool EncodeContent(uint8_t tag, const uint8_t* value, size_t len, std::vector<uint8_t>* out) {
    // A null value is allowed only with len 0: the content is empty, except that BIT STRING gets
    // its single 00 and OBJECT IDENTIFIER fails for want of text.
    if (value == nullptr) {
        if (len != 0) return false;
        out->clear();
        if (tag == 3) out->push_back(0);
        return tag != 6;
    }
    if (tag == 6) {
        // For tag 6, value is NUL-terminated dotted text and len is not used.
        const auto* text = reinterpret_cast<const char*>(value);
        return OidTextToContent(std::string_view(text, std::strlen(text)), out) == ZR_OK;
    }
    // A non-null value of zero length is refused for every tag but 6.
    if (len == 0) return false;
    const ByteView v(value, len);
    if (tag == 2) {
        *out = DerIntegerContent(v);
    } else {
        out->clear();
        if (tag == 3) out->push_back(0);
        out->insert(out->end(), v.begin(), v.end());
    }
    return true;
}

}  // namespace

bool DerAppend(ByteWriter* w, uint8_t tag, ByteView value) {
    std::vector<uint8_t> content;
    // Tag 6 is refused here, so EncodeContent never runs strlen over a view.
    if (tag == 6 || !EncodeContent(tag, value.data(), value.size(), &content) ||
        content.size() > kMaxEncodeContent) {
        return false;
    }
    DerPut(w, tag, content);
    return true;
}

std::vector<uint8_t> DerTlv(uint8_t tag, ByteView value) {
    ByteWriter w;
    // Any refusal gives an empty vector, which is never a valid TLV.
    if (!DerAppend(&w, tag, value)) return {};
    return w.Take();
}

}  // namespace zr

using namespace zr;

ZR_API uint32_t ZrDerEncode(uint32_t tag, const void* value, uint32_t len, uint8_t* out) {
    return zr::Guarded([&]() -> uint32_t {
        // Zero is the failure result, since every written TLV has at least two octets. No size
        // comes with out, so it must hold the whole TLV, header plus content.
        if (out == nullptr) return 0;
        std::vector<uint8_t> content;
        const auto t = static_cast<uint8_t>(tag);
        // The content is built in its own buffer first, so out may overlap value.
        if (!EncodeContent(t, static_cast<const uint8_t*>(value), len, &content) ||
            content.size() > kMaxEncodeContent) {
            return 0;
        }
        ByteWriter w;
        DerPut(&w, t, content);
        std::memcpy(out, w.bytes().data(), w.size());
        return static_cast<uint32_t>(w.size());
    });
}

ZR_API uint32_t ZrDerGetElementLen(const uint8_t* p, uint32_t* lenFieldSizeOut) {
    return zr::GuardedOr<uint32_t>(0, [&]() -> uint32_t {
        if (p == nullptr || lenFieldSizeOut == nullptr) return 0;
        // No length comes with p: only the header is read (its length octet
        // says how long it is), and the caller checks the total against what it
        // holds (the library's own callers use DerReader).
        const ByteView header(p, 2 + ((p[1] & 0x80) != 0 ? size_t{p[1] & 0x7Fu} : 0));
        // The count of length octets is checked before they are read, so a count such as 0x7F
        // never reaches further into p.
        if (header.size() > 2 + kDerMaxLengthOctets) return 0;
        ByteReader r(header.Sub(1));
        uint32_t len = 0;
        uint8_t octets = 0;
        if (!DerParseLength(&r, &len, &octets)) return 0;
        const uint64_t total = header.size() + uint64_t{len};
        if (total > UINT32_MAX) return 0;
        *lenFieldSizeOut = 1u + octets;
        return static_cast<uint32_t>(total);
    });
}

ZR_API uint32_t ZrDerGetTagAndLen(const uint8_t* buf, uint32_t len, uint16_t* tagOut,
                                  uint32_t* contentLenOut, uint32_t* headerLenOut) {
    return zr::Guarded([&]() -> uint32_t {
        if (buf == nullptr || len == 0) return ZR_ERR_INVALID_PARAM;
        DerHeader h;
        // This export reads at most two length octets (0x81, 0x82).
        if (!DerReader(ByteView(buf, len)).Peek(&h) || h.lengthOctets > 2) return ZR_ERR_BAD_DATA;
        if (tagOut != nullptr) *tagOut = h.tag;
        if (contentLenOut != nullptr) *contentLenOut = h.contentLen;
        if (headerLenOut != nullptr) *headerLenOut = h.headerLen;
        return ZR_OK;
    });
}

ZR_API uint32_t ZrDerSkipTlv(const uint8_t** cursorRef, uint32_t* remainingRef,
                             uint32_t expectedTag) {
    return zr::Guarded([&]() -> uint32_t {
        if (cursorRef == nullptr || remainingRef == nullptr) return ZR_ERR_INVALID_PARAM;
        uint16_t tag;
        uint32_t contentLen, headerLen;
        const uint32_t rc =
            ZrDerGetTagAndLen(*cursorRef, *remainingRef, &tag, &contentLen, &headerLen);
        if (rc != ZR_OK) return rc;
        if (tag != expectedTag) return ZR_ERR_BAD_DATA;
        *cursorRef += headerLen + contentLen;
        *remainingRef -= headerLen + contentLen;
        return ZR_OK;
    });
}
