// A product or file version of four parts (major.minor.build.revision),
// each 0 to 65535.
#pragma once

#include <cstdint>

namespace zr::setup {

struct ZrVersion {
    uint32_t major = 0;
    uint32_t minor = 0;
    uint32_t build = 0;
    uint32_t revision = 0;
};

}  // namespace zr::setup
