/*
 * Serves random bytes and nonzero scalars below n from OpenSSL's private generator, unless a test
 * has installed a source through SetRandomSource; that source is one function-local static shared
 * by both functions.
 */
#include "crypto/gm_rand.h"

#include <openssl/rand.h>

#include <climits>
#include <vector>

#include "base/OsslPtr.h"

namespace zr::gm {
namespace {

testing::RandomSource& Source() {
    static testing::RandomSource source;
    return source;
}

// A fixed test source that yields an out-of-range value would loop forever.
constexpr int kMaxDraws = 64;

}  // namespace

bool gm_rand_bytes(uint8_t* buf, size_t len) {
    if (len == 0) return true;
    if (Source()) return Source()(buf, len);
    while (len > 0) {
        // RAND_priv_bytes takes an int length, so larger requests are split into chunks of at most
        // INT_MAX bytes.
        const int chunk = len > INT_MAX ? INT_MAX : static_cast<int>(len);
        if (RAND_priv_bytes(buf, chunk) != 1) return false;
        buf += chunk;
        len -= static_cast<size_t>(chunk);
    }
    return true;
}

bool gm_rand_scalar(BIGNUM* k, const BIGNUM* n) {
    // For n <= 1 the range [1, n-1] is empty.
    if (BN_cmp(n, BN_value_one()) <= 0) return false;
    for (int i = 0; i < kMaxDraws; ++i) {
        if (Source()) {
            // A test source's bytes are read big-endian as k; a value that is zero or not below n
            // is redrawn, up to 64 times.
            std::vector<uint8_t> bytes(static_cast<size_t>(BN_num_bytes(n)));
            if (!Source()(bytes.data(), bytes.size())) return false;
            const bool ok = BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), k) != nullptr;
            OPENSSL_cleanse(bytes.data(), bytes.size());
            if (!ok) return false;
        } else if (BN_priv_rand_range(k, n) != 1) {
            return false;
        }
        if (!BN_is_zero(k) && BN_cmp(k, n) < 0) return true;
    }
    return false;
}

void testing::SetRandomSource(RandomSource source) {
    Source() = std::move(source);
}

}  // namespace zr::gm
