// Appends into a growable buffer; the builder side of ByteReader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/ByteReader.h"

namespace zr {

class ByteWriter {
public:
    void PutU8(uint8_t v) { buf_.push_back(v); }
    // PutU16Be(0x1234) appends 12 34, and PutU16Le(0x1234) appends 34 12.
    void PutU16Be(uint16_t v) { PutUint(v, 2, true); }
    void PutU16Le(uint16_t v) { PutUint(v, 2, false); }
    void PutU32Be(uint32_t v) { PutUint(v, 4, true); }
    void PutU32Le(uint32_t v) { PutUint(v, 4, false); }
    void PutBytes(ByteView b) { buf_.insert(buf_.end(), b.begin(), b.end()); }
    void PutBytes(const void* p, size_t n) {
        PutBytes(ByteView(static_cast<const uint8_t*>(p), n));
    }
    void PutString(std::string_view s) { PutBytes(ByteView(s)); }
    void PutFill(uint8_t v, size_t n) { buf_.insert(buf_.end(), n, v); }

    size_t size() const { return buf_.size(); }
    const std::vector<uint8_t>& bytes() const { return buf_; }
    // Changes made through this reference stand, and later Put calls append after whatever the
    // vector then holds.
    std::vector<uint8_t>& bytes() { return buf_; }
    // Moves the bytes out; a vector left behind by move construction is empty, so the writer can
    // be filled again.
    std::vector<uint8_t> Take() { return std::move(buf_); }

private:
    void PutUint(uint32_t v, size_t n, bool bigEndian) {
        for (size_t i = 0; i < n; ++i) {
            // For n = 2 big-endian the shifts are 8 then 0, so the most significant byte comes
            // first; little-endian runs 0 then 8.
            const size_t shift = 8 * (bigEndian ? n - 1 - i : i);
            buf_.push_back(static_cast<uint8_t>(v >> shift));
        }
    }

    std::vector<uint8_t> buf_;
};

}  // namespace zr
