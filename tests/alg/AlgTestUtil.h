// Helpers shared by the digest and cipher tests: OpenSSL as an independent
// oracle, and patterned test data.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace zr::test {

// n bytes of a fixed, non-repeating pattern.
inline std::vector<uint8_t> Pattern(size_t n, uint8_t seed = 1) {
    std::vector<uint8_t> v(n);
    uint32_t x = 0x9E3779B9u * (seed + 1u);
    for (auto& b : v) {
        x = x * 1103515245u + 12345u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

inline std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

// The digest of data by OpenSSL's implementation of the named algorithm.
inline std::vector<uint8_t> OsslDigest(const char* name, const std::vector<uint8_t>& data) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    std::vector<uint8_t> out(EVP_MAX_MD_SIZE);
    unsigned len = 0;
    if (md == nullptr || EVP_Digest(data.data(), data.size(), out.data(), &len, md, nullptr) != 1) {
        len = 0;
    }
    EVP_MD_free(md);
    out.resize(len);
    return out;
}

}  // namespace zr::test
