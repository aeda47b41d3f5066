#include "ZrRand.h"

#include <openssl/rand.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/ZrGuarded.h"
#include "core/ZrRandom.h"

namespace zr {
namespace {

testing::RandomSource& Source() {
    static testing::RandomSource source;
    return source;
}

}  // namespace

bool RandomBytes(uint8_t* buf, size_t len) {
    if (len == 0) {
        return true;
    }
    if (Source()) {
        return Source()(buf, len);
    }
    while (len > 0) {
        const int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
        if (RAND_priv_bytes(buf, chunk) != 1) {
            return false;
        }
        buf += chunk;
        len -= static_cast<size_t>(chunk);
    }
    return true;
}

bool RandomNonZeroBytes(uint8_t* buf, size_t len) {
    if (!RandomBytes(buf, len)) {
        return false;
    }
    // Replace each zero byte by a fresh draw until none is left; a fixed
    // test source that only yields zeros would loop, so give up after a while.
    for (size_t i = 0; i < len; ++i) {
        for (int tries = 0; buf[i] == 0; ++tries) {
            if (tries == 1000 || !RandomBytes(&buf[i], 1)) {
                return false;
            }
        }
    }
    return true;
}

void testing::SetRandomSource(RandomSource source) {
    Source() = std::move(source);
}

}  // namespace zr

ZR_API void ZrGetRand(uint8_t* buf, uint32_t len) {
    if (buf == nullptr || len == 0) {
        return;
    }
    std::memset(buf, 0, len);
    // The interface has no way to report failure, and handing out predictable
    // bytes as session keys would be worse than stopping (an exception
    // included: it is a failure of the generator like any other).
    if (!zr::GuardedOr(false, [&] { return zr::RandomNonZeroBytes(buf, len); })) {
        std::fputs("ZrGetRand: the random generator failed\n", stderr);
        std::abort();
    }
}
