// The library's one source of randomness (keys, nonces, fillers, ids).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zr {

// Fills buf from OpenSSL's private generator. False only when the generator
// cannot deliver; callers turn that into a failure of their own.
bool RandomBytes(uint8_t* buf, size_t len);

// As RandomBytes, but no byte is zero (PKCS#1 type-2 filler, ZrGetRand).
bool RandomNonZeroBytes(uint8_t* buf, size_t len);

namespace testing {
// Replaces the generator so that known-answer examples of the standards can
// be reproduced. Pass an empty function to restore the real generator. For
// tests only: the source serves draws of every thread, one at a time (the
// installer's builds, which have no library mutex, do not serialise them).
using RandomSource = std::function<bool(uint8_t* buf, size_t len)>;
void SetRandomSource(RandomSource source);
}  // namespace testing

}  // namespace zr
