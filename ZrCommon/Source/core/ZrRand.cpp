#include "ZrRand.h"

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/ZrGuarded.h"
#include "core/ZrLibInternal.h"
#include "core/ZrRandom.h"
#include "platform/memory/ForkWipedPage.h"

namespace zr {
namespace {

// The test source, when one is installed: the one state of the random
// path that threads share without a lock of its own. Draws read the flag
// alone; a draw from an installed source holds the library mutex, so a
// source with state of its own serves one thread at a time and is never
// replaced in the middle of a draw. The real generator takes no lock.
std::atomic<bool> g_sourceSet{false};

testing::RandomSource& Source() {
    static testing::RandomSource source;
    return source;
}

// Each call into OpenSSL's private generator costs a few microseconds
// whatever its length (a third of an SM2 key generation on the fast path),
// so short requests (keys, nonces, ids) are served from bytes drawn ahead in
// one call. The bytes sit in a page of their own that the kernel zeroes in a
// forked child (MADV_WIPEONFORK), and that stays out of core dumps; zero is
// an empty pool with its lock free, so parent and child never hand out the
// same bytes, and a child forked while another thread held the lock does not
// wait for it. Each byte is erased from the pool as it is handed out. Where
// the page cannot be set up so, every request goes to OpenSSL.
constexpr size_t kPoolBytes = 2048;
constexpr size_t kPoolRequestMax = 64;

struct Pool {
    uint32_t lock;  // 1 while a thread uses the pool
    uint32_t left;  // the unused bytes are the last `left` of bytes
    uint8_t bytes[kPoolBytes];
};
static_assert(sizeof(Pool) <= platform::kForkWipedPageBytes, "one page");

Pool* MakePool() {
    return static_cast<Pool*>(platform::MapForkWipedPage());  // zero: empty
}

bool DrawOpenSsl(uint8_t* buf, size_t len) {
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

bool DrawPooled(uint8_t* buf, size_t len) {
    static Pool* const pool = MakePool();
    if (pool == nullptr) return DrawOpenSsl(buf, len);
    while (__atomic_exchange_n(&pool->lock, 1u, __ATOMIC_ACQUIRE) != 0) std::this_thread::yield();
    bool ok = true;
    if (pool->left < len) {
        ok = DrawOpenSsl(pool->bytes, kPoolBytes);
        pool->left = ok ? kPoolBytes : 0;
        if (!ok) OPENSSL_cleanse(pool->bytes, kPoolBytes);
    }
    if (ok) {
        uint8_t* from = pool->bytes + (kPoolBytes - pool->left);
        std::memcpy(buf, from, len);
        OPENSSL_cleanse(from, len);
        pool->left -= static_cast<uint32_t>(len);
    }
    __atomic_store_n(&pool->lock, 0u, __ATOMIC_RELEASE);
    return ok;
}

}  // namespace

bool RandomBytes(uint8_t* buf, size_t len) {
    if (len == 0) {
        return true;
    }
    if (g_sourceSet.load(std::memory_order_acquire)) {
        LibMutexLock lock;
        if (Source()) return Source()(buf, len);
    }
    return len <= kPoolRequestMax ? DrawPooled(buf, len) : DrawOpenSsl(buf, len);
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
    LibMutexLock lock;
    Source() = std::move(source);
    g_sourceSet.store(static_cast<bool>(Source()), std::memory_order_release);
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
