// Helpers of the SM9 tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/ZrRandom.h"

namespace zr::test {

using Bytes = std::vector<uint8_t>;

// Makes the library's random source repeat one value (a random value of a
// known-answer example) while the object lives.
class Sm9FixedRandom {
public:
    explicit Sm9FixedRandom(Bytes value) {
        zr::testing::SetRandomSource([value](uint8_t* buf, size_t len) {
            for (size_t i = 0; i < len; ++i) buf[i] = value[i % value.size()];
            return true;
        });
    }
    ~Sm9FixedRandom() { zr::testing::SetRandomSource(nullptr); }
    Sm9FixedRandom(const Sm9FixedRandom&) = delete;
    Sm9FixedRandom& operator=(const Sm9FixedRandom&) = delete;
};

}  // namespace zr::test
