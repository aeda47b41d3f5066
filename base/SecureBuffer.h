// Byte buffers for secrets (keys, PINs, session keys): wiped on destruction
// and on every resize, so no copy of the secret is left in freed memory.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zr {

template <typename T>
struct CleansingAllocator {
    using value_type = T;
    CleansingAllocator() = default;
    template <typename U>
    CleansingAllocator(const CleansingAllocator<U>&) {}
    T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
    void deallocate(T* p, size_t n) {
        OPENSSL_cleanse(p, n * sizeof(T));
        std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const CleansingAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const CleansingAllocator<U>&) const {
        return false;
    }
};

// A vector keeps no element inside the object itself, so the allocator sees
// every byte it ever held.
using SecureBytes = std::vector<uint8_t, CleansingAllocator<uint8_t>>;

// A string for secrets. The allocator alone is not enough: short strings
// live in a buffer inside the string object (no allocation at all), and a
// string that outgrew that buffer leaves part of its old text there. So the
// destructor wipes the text it holds, moves back into the inner buffer
// (freeing, and so wiping, any heap block) and wipes that buffer too.
class SecureString
    : public std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>> {
public:
    using Base = std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>>;
    using Base::Base;
    SecureString() = default;
    SecureString(const SecureString&) = default;
    SecureString(SecureString&&) = default;
    SecureString(const Base& other) : Base(other) {}
    SecureString(Base&& other) : Base(std::move(other)) {}
    SecureString& operator=(const SecureString&) = default;
    SecureString& operator=(SecureString&&) = default;
    using Base::operator=;
    ~SecureString() {
        OPENSSL_cleanse(data(), capacity());
        clear();
        shrink_to_fit();
        OPENSSL_cleanse(data(), capacity() + 1);
    }
    // A part of a secret is a secret too.
    SecureString substr(size_type pos = 0, size_type n = npos) const {
        return SecureString(*this, pos, n);
    }
};

}  // namespace zr
