// A cursor over bytes that knows how many remain. Every read either succeeds
// or fails without moving and without touching memory past the end, so that
// parsers of outside data never do pointer arithmetic with untrusted lengths.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace zr {

// A non-owning view of bytes.
class ByteView {
public:
    constexpr ByteView() = default;
    constexpr ByteView(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    ByteView(const std::vector<uint8_t>& v) : data_(v.data()), size_(v.size()) {}
    ByteView(std::string_view s)
        : data_(reinterpret_cast<const uint8_t*>(s.data())), size_(s.size()) {}

    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    const uint8_t* begin() const { return data_; }
    const uint8_t* end() const { return data_ + size_; }
    uint8_t operator[](size_t i) const { return data_[i]; }

    std::vector<uint8_t> ToVector() const { return std::vector<uint8_t>(begin(), end()); }
    std::string_view AsString() const {
        return std::string_view(reinterpret_cast<const char*>(data_), size_);
    }
    // The bytes [offset, offset + n), clamped to the view.
    ByteView Sub(size_t offset, size_t n = SIZE_MAX) const {
        if (offset > size_) offset = size_;
        if (n > size_ - offset) n = size_ - offset;
        return ByteView(data_ + offset, n);
    }
    bool operator==(const ByteView& o) const {
        return size_ == o.size_ && (size_ == 0 || std::memcmp(data_, o.data_, size_) == 0);
    }
    bool operator!=(const ByteView& o) const { return !(*this == o); }

private:
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

class ByteReader {
public:
    ByteReader() = default;
    explicit ByteReader(ByteView in) : in_(in) {}
    ByteReader(const uint8_t* data, size_t size) : in_(data, size) {}

    size_t remaining() const { return in_.size() - pos_; }
    bool empty() const { return remaining() == 0; }
    // The bytes not yet read.
    ByteView rest() const { return in_.Sub(pos_); }
    size_t position() const { return pos_; }

    bool ReadU8(uint8_t* v) {
        if (remaining() < 1) return false;
        *v = in_[pos_++];
        return true;
    }
    bool PeekU8(uint8_t* v) const {
        if (remaining() < 1) return false;
        *v = in_[pos_];
        return true;
    }
    bool ReadU16Be(uint16_t* v) { return ReadUint(2, true, v); }
    bool ReadU16Le(uint16_t* v) { return ReadUint(2, false, v); }
    bool ReadU32Be(uint32_t* v) { return ReadUint(4, true, v); }
    bool ReadU32Le(uint32_t* v) { return ReadUint(4, false, v); }

    // n bytes as a view into the input.
    bool ReadBytes(size_t n, ByteView* out) {
        if (remaining() < n) return false;
        *out = in_.Sub(pos_, n);
        pos_ += n;
        return true;
    }
    // n bytes copied to dst.
    bool CopyBytes(void* dst, size_t n) {
        if (remaining() < n) return false;
        if (n != 0) std::memcpy(dst, in_.data() + pos_, n);
        pos_ += n;
        return true;
    }
    // A sub-reader over the next n bytes.
    bool ReadReader(size_t n, ByteReader* out) {
        ByteView v;
        if (!ReadBytes(n, &v)) return false;
        *out = ByteReader(v);
        return true;
    }
    bool Skip(size_t n) {
        if (remaining() < n) return false;
        pos_ += n;
        return true;
    }

private:
    template <typename T>
    bool ReadUint(size_t n, bool bigEndian, T* v) {
        if (remaining() < n) return false;
        T r = 0;
        for (size_t i = 0; i < n; ++i) {
            const T b = in_[pos_ + (bigEndian ? i : n - 1 - i)];
            r = static_cast<T>((r << 8) | b);
        }
        *v = r;
        pos_ += n;
        return true;
    }

    ByteView in_;
    size_t pos_ = 0;
};

}  // namespace zr
