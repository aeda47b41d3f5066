/*
 * Detects SHA-NI and AES-NI once with CPUID and serves the result through Cpu(), which a test
 * switch can reduce to no features.
 */
#include "ZrCpu.h"

#include <atomic>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace zr {
namespace {

CpuFeatures Detect() {
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    // A failing leaf 1 leaves every feature false.
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    f.aesni = ssse3 && (c & bit_AES) != 0;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
        f.sha = ssse3 && sse41 && (b & bit_SHA) != 0;
    }
#endif
    return f;
}

const CpuFeatures kNone;
std::atomic<bool> g_enabled{true};

}  // namespace

const CpuFeatures& Cpu() {
    // Relaxed ordering suffices because the flag guards no other data.
    return g_enabled.load(std::memory_order_relaxed) ? testing::CpuDetected() : kNone;
}

namespace testing {

void SetCpuAcceleration(bool enabled) {
    g_enabled.store(enabled, std::memory_order_relaxed);
}

const CpuFeatures& CpuDetected() {
    // A function-local static is detected once, on first use, and thread-safely.
    static const CpuFeatures detected = Detect();
    return detected;
}

}  // namespace testing
}  // namespace zr
