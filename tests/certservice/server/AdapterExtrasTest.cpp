// The request adapters' helper that no request uses.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "certservice/server/extras/AdapterExtras.h"

namespace {

TEST(AdapterExtras, ReverseBytesInPlace) {
    struct Case {
        std::vector<uint8_t> in, out;
    };
    const Case cases[] = {
        {{}, {}},
        {{1}, {1}},
        {{1, 2}, {2, 1}},
        {{1, 2, 3}, {3, 2, 1}},  // the middle byte stays
        {{0, 0xFF, 7, 8}, {8, 7, 0xFF, 0}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = c.in;
        zr::ReverseBytes(b.data(), b.size());
        EXPECT_EQ(b, c.out) << c.in.size() << " bytes";
    }
}

}  // namespace
