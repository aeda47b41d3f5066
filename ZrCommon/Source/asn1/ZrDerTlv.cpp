#include <cstring>
#include <string_view>

#include "ZrDer.h"
#include "ZrError.h"
#include "asn1/ZrDerNode.h"
#include "asn1/ZrDerTlv.h"
#include "asn1/ZrOid.h"

namespace zr {
namespace {

// The two-octet length form bounds what ZrDerEncode writes.
constexpr size_t kMaxEncodeContent = 0xFFFF;

// The content ZrDerEncode writes for a tag; false when nothing is written.
bool EncodeContent(uint8_t tag, const uint8_t* value, size_t len, std::vector<uint8_t>* out) {
    if (value == nullptr) {
        if (len != 0) return false;
        out->clear();
        if (tag == 3) out->push_back(0);
        return tag != 6;
    }
    if (tag == 6) {
        const auto* text = reinterpret_cast<const char*>(value);
        return OidTextToContent(std::string_view(text, std::strlen(text)), out) == ZR_OK;
    }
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

void PutLength(ByteWriter* w, size_t n) {
    if (n < 0x80) {
        w->PutU8(static_cast<uint8_t>(n));
    } else if (n < 0x100) {
        w->PutU8(0x81);
        w->PutU8(static_cast<uint8_t>(n));
    } else {
        w->PutU8(0x82);
        w->PutU16Be(static_cast<uint16_t>(n));
    }
}

}  // namespace

uint32_t DerElementLen(ByteView in, uint32_t* lenFieldSize) {
    ByteReader r(in);
    uint8_t tag, l;
    if (!r.ReadU8(&tag) || !r.ReadU8(&l)) return 0;
    uint64_t len = l;
    uint32_t field = 1;
    if (l & 0x80) {
        const int n = l & 0x7F;
        if (n > 4) return 0;
        len = 0;
        for (int i = 0; i < n; ++i) {
            uint8_t b;
            if (!r.ReadU8(&b)) return 0;
            len = len << 8 | b;
        }
        field = 1 + static_cast<uint32_t>(n);
    }
    if (len > r.remaining()) return 0;
    if (lenFieldSize != nullptr) *lenFieldSize = field;
    return static_cast<uint32_t>(1 + field + len);
}

uint32_t DerGetTagAndLen(ByteView in, uint16_t* tag, uint32_t* contentLen, uint32_t* headerLen) {
    ByteReader r(in);
    uint8_t first;
    if (!r.ReadU8(&first)) return ZR_ERR_INVALID_PARAM;
    uint16_t t = first;
    if ((first & 0x1F) == 0x1F) {
        uint8_t second;
        if (!r.ReadU8(&second)) return ZR_ERR_BAD_DATA;
        t = static_cast<uint16_t>(first << 8 | second);
    }
    uint8_t l;
    if (!r.ReadU8(&l)) return ZR_ERR_BAD_DATA;
    uint32_t len = l & 0x7F;
    if (l == 0x81) {
        uint8_t b;
        if (!r.ReadU8(&b)) return ZR_ERR_BAD_DATA;
        len = b;
    } else if (l == 0x82) {
        uint16_t v;
        if (!r.ReadU16Be(&v)) return ZR_ERR_BAD_DATA;
        len = v;
    } else if (l > 0x80) {
        return ZR_ERR_BAD_DATA;
    }
    if (len > r.remaining()) return ZR_ERR_BAD_DATA;
    if (tag != nullptr) *tag = t;
    if (contentLen != nullptr) *contentLen = len;
    if (headerLen != nullptr) *headerLen = static_cast<uint32_t>(r.position());
    return ZR_OK;
}

uint32_t DerReadTlv(ByteReader* r, uint16_t expectedTag, ByteView* content) {
    uint16_t tag;
    uint32_t len, header;
    const uint32_t rc = DerGetTagAndLen(r->rest(), &tag, &len, &header);
    if (rc != ZR_OK) return rc == ZR_ERR_INVALID_PARAM ? ZR_ERR_BAD_DATA : rc;
    if (tag != expectedTag) return ZR_ERR_BAD_DATA;
    r->Skip(header);
    r->ReadBytes(len, content);
    return ZR_OK;
}

bool DerAppend(ByteWriter* w, uint8_t tag, ByteView value) {
    std::vector<uint8_t> content;
    if (tag == 6 || !EncodeContent(tag, value.data(), value.size(), &content) ||
        content.size() > kMaxEncodeContent) {
        return false;
    }
    w->PutU8(tag);
    PutLength(w, content.size());
    w->PutBytes(content);
    return true;
}

std::vector<uint8_t> DerTlv(uint8_t tag, ByteView value) {
    ByteWriter w;
    if (!DerAppend(&w, tag, value)) return {};
    return w.Take();
}

}  // namespace zr

using namespace zr;

ZR_API uint32_t ZrDerEncode(uint32_t tag, const void* value, uint32_t len, uint8_t* out) {
    if (out == nullptr) return 0;
    std::vector<uint8_t> content;
    const auto t = static_cast<uint8_t>(tag);
    // The content is built in its own buffer first, so out may overlap value.
    if (!EncodeContent(t, static_cast<const uint8_t*>(value), len, &content) ||
        content.size() > kMaxEncodeContent) {
        return 0;
    }
    ByteWriter w;
    w.PutU8(t);
    PutLength(&w, content.size());
    w.PutBytes(content);
    std::memcpy(out, w.bytes().data(), w.size());
    return static_cast<uint32_t>(w.size());
}

ZR_API uint32_t ZrDerGetElementLen(const uint8_t* p, uint32_t* lenFieldSizeOut) {
    if (p == nullptr || lenFieldSizeOut == nullptr) return 0;
    // No length comes with p: only the header is read, and the caller checks
    // the total against what it holds (the library's own callers use the
    // bounded DerElementLen).
    const uint8_t l = p[1];
    if ((l & 0x80) == 0) {
        *lenFieldSizeOut = 1;
        return 2u + l;
    }
    const int n = l & 0x7F;
    if (n > 4) return 0;
    uint64_t len = 0;
    for (int i = 0; i < n; ++i) len = len << 8 | p[2 + i];
    const uint64_t total = 2 + static_cast<uint64_t>(n) + len;
    if (total > UINT32_MAX) return 0;
    *lenFieldSizeOut = 1 + static_cast<uint32_t>(n);
    return static_cast<uint32_t>(total);
}

ZR_API uint32_t ZrDerGetTagAndLen(const uint8_t* buf, uint32_t len, uint16_t* tagOut,
                                  uint32_t* contentLenOut, uint32_t* headerLenOut) {
    if (buf == nullptr || len == 0) return ZR_ERR_INVALID_PARAM;
    return DerGetTagAndLen(ByteView(buf, len), tagOut, contentLenOut, headerLenOut);
}

ZR_API uint32_t ZrDerSkipTlv(const uint8_t** cursorRef, uint32_t* remainingRef,
                             uint32_t expectedTag) {
    if (cursorRef == nullptr || remainingRef == nullptr) return ZR_ERR_INVALID_PARAM;
    uint16_t tag;
    uint32_t contentLen, headerLen;
    const uint32_t rc = ZrDerGetTagAndLen(*cursorRef, *remainingRef, &tag, &contentLen, &headerLen);
    if (rc != ZR_OK) return rc;
    if (tag != expectedTag) return ZR_ERR_BAD_DATA;
    *cursorRef += headerLen + contentLen;
    *remainingRef -= headerLen + contentLen;
    return ZR_OK;
}
