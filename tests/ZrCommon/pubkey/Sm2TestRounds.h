// What the SM2 tests share: how many round trips a run makes, and random
// bytes from OpenSSL.
#pragma once

#include <gtest/gtest.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "base/SanitizedBuild.h"

namespace zr::test {

// Round trips per run: ZR_SM2_ROUNDS, else 100,000, or 800 under the
// sanitizers (which slow our side down many times; 800 take some 12 s).
inline int Sm2Rounds() {
    if (const char* env = std::getenv("ZR_SM2_ROUNDS")) return std::atoi(env);
    return kSanitizedBuild ? 800 : 100000;
}

inline std::vector<uint8_t> RandomBytes(size_t n) {
    std::vector<uint8_t> b(n);
    EXPECT_EQ(RAND_bytes(b.data(), static_cast<int>(n)), 1);
    return b;
}

}  // namespace zr::test
