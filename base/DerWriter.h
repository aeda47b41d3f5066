// Writes DER headers: the one place that decides how a tag and a length
// are put into octets. Lengths always take their shortest form (below 0x80
// one octet, else 0x81 to 0x84 and the big-endian octets), so what is
// written here is what DerReader and the BER tree read back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ByteReader.h"
#include "base/ByteWriter.h"

namespace zr {

// Identifier (one or two octets) and length (one to five octets).
inline constexpr size_t kDerMaxHeaderLen = 7;

// A header's octets, held in place (no allocation, nothing to wipe).
class DerHeaderBytes {
public:
    DerHeaderBytes(uint16_t tag, uint32_t contentLen) {
        if (tag >= 0x100) bytes_[size_++] = static_cast<uint8_t>(tag >> 8);
        bytes_[size_++] = static_cast<uint8_t>(tag);
        if (contentLen < 0x80) {
            bytes_[size_++] = static_cast<uint8_t>(contentLen);
            return;
        }
        uint8_t octets = 1;
        while (octets < 4 && (contentLen >> (8 * octets)) != 0) ++octets;
        bytes_[size_++] = static_cast<uint8_t>(0x80 | octets);
        for (uint8_t i = octets; i > 0; --i) {
            bytes_[size_++] = static_cast<uint8_t>(contentLen >> (8 * (i - 1)));
        }
    }
    const uint8_t* data() const { return bytes_; }
    size_t size() const { return size_; }
    const uint8_t* begin() const { return bytes_; }
    const uint8_t* end() const { return bytes_ + size_; }
    ByteView view() const { return ByteView(bytes_, size_); }

private:
    uint8_t bytes_[kDerMaxHeaderLen] = {};
    size_t size_ = 0;
};

// Octets of the shortest length field for contentLen.
inline size_t DerLengthSize(uint32_t contentLen) {
    return DerHeaderBytes(0, contentLen).size() - 1;
}
// Octets of the shortest header for tag and contentLen.
inline size_t DerHeaderSize(uint16_t tag, uint32_t contentLen) {
    return DerHeaderBytes(tag, contentLen).size();
}

inline void DerPutHeader(ByteWriter* w, uint16_t tag, uint32_t contentLen) {
    w->PutBytes(DerHeaderBytes(tag, contentLen).view());
}
// One element: header and content.
inline void DerPut(ByteWriter* w, uint16_t tag, ByteView content) {
    DerPutHeader(w, tag, static_cast<uint32_t>(content.size()));
    w->PutBytes(content);
}

// The same for any byte container with insert (SecureBytes for keys).
template <typename Bytes>
void DerAppendHeader(Bytes* out, uint16_t tag, uint32_t contentLen) {
    const DerHeaderBytes h(tag, contentLen);
    out->insert(out->end(), h.begin(), h.end());
}

}  // namespace zr
