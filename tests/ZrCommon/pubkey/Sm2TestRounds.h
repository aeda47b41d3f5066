// What the SM2 tests share: how many round trips a run makes, and random
// bytes from OpenSSL.
#pragma once

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zr::test {

// Round trips per run: ZR_SM2_ROUNDS, else 100,000, or 800 under the
// sanitizers (which slow our side down many times; 800 take some 12 s).
#if defined(__SANITIZE_ADDRESS__)  // GCC
#define ZR_SM2_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)  // clang
#define ZR_SM2_TEST_SANITIZED 1
#endif
#endif

inline int Sm2Rounds() {
    if (const char* env = std::getenv("ZR_SM2_ROUNDS")) return std::atoi(env);
#if defined(ZR_SM2_TEST_SANITIZED)
    return 800;
#else
    return 100000;
#endif
}

inline std::vector<uint8_t> RandomBytes(size_t n) {
    std::vector<uint8_t> b(n);
    EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
    return b;
}

}  // namespace zr::test
