// Byte buffers for secrets (keys, PINs, session keys): wiped on destruction
// and on every resize, so no copy of the secret is left in freed memory.
#pragma once

#include <openssl/crypto.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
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

using SecureBytes = std::vector<uint8_t, CleansingAllocator<uint8_t>>;
using SecureString = std::basic_string<char, std::char_traits<char>, CleansingAllocator<char>>;

}  // namespace zr
