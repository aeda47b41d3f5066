// Randomness of the national-algorithm module: SM2 nonces, content keys and
// IVs all come from OpenSSL's private generator, through one hook that tests
// replace to reproduce the standards' worked examples.
#pragma once

#include <openssl/bn.h>

#include <cstddef>
#include <cstdint>
#include <functional>

namespace zr::gm {

// Fills buf; false when the generator fails.
bool gm_rand_bytes(uint8_t* buf, size_t len);

// k uniformly from [1, n-1]; false when the generator fails (or, under a test
// source, when the source keeps giving values out of range).
bool gm_rand_scalar(BIGNUM* k, const BIGNUM* n);

namespace testing {
// Replaces the generator for tests: scalar draws take BN_num_bytes(n) bytes
// from the source, big-endian. An empty function restores the real one. Not
// thread-safe.
using RandomSource = std::function<bool(uint8_t* buf, size_t len)>;
void SetRandomSource(RandomSource source);
}  // namespace testing

}  // namespace zr::gm
