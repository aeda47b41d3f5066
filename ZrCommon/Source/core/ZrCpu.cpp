/*
 * Detects the processor's instruction-set extensions once, through CPUID and XGETBV, and keeps the
 * result in a function-local static. Every call to Cpu() masks that cached result with an atomic
 * allow-mask that tests set through LimitCpuFeatures. On a build that is not x86 every feature
 * stays false. The mask starts with every feature allowed, and a null argument restores that.
 * Relaxed ordering is enough because the mask word is the only data passed between threads.
 */
#include "core/ZrCpu.h"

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
    // A zero result means leaf 1 is unsupported, and every feature then stays false.
    if (__get_cpuid(1, &a, &b, &c, &d) == 0) return f;
    const bool ssse3 = (c & bit_SSSE3) != 0;
    const bool sse41 = (c & bit_SSE4_1) != 0;
    // AES-NI is read before leaf 7 overwrites c, so this line must stay ahead of that call.
    f.aesni = ssse3 && (c & bit_AES) != 0;
    // AVX needs the system to save the YMM state as well (XCR0 bits 1, 2),
    // AVX-512 also the mask and upper ZMM state (bits 5 to 7).
    bool ymm = false, zmm = false;
    if ((c & bit_OSXSAVE) != 0 && (c & bit_AVX) != 0) {
        unsigned lo = 0, hi = 0;
        // XCR0 is read only after OSXSAVE is seen, because without it the instruction faults.
        __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        ymm = (lo & 6) == 6;
        zmm = (lo & 0xE6) == 0xE6;
    }
    // If leaf 7 is unsupported, only the leaf-1 result (AES-NI) can be true.
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
        f.sha = ssse3 && sse41 && (b & bit_SHA) != 0;
        f.gfni = ssse3 && (c & bit_GFNI) != 0;
        f.mulx = (b & bit_BMI2) != 0 && (b & bit_ADX) != 0;
        f.avx2 = ymm && (b & bit_AVX2) != 0;
        f.bmi2 = (b & bit_BMI) != 0 && (b & bit_BMI2) != 0;
        f.avx512 = zmm && (b & bit_AVX512F) != 0 && (b & bit_AVX512VL) != 0;
    }
#endif
    return f;
}

// Each feature has one bit, and kAll is the OR of all seven; a new feature needs a new bit and a
// larger kAll.
constexpr unsigned kSha = 1, kAesni = 2, kGfni = 4, kMulx = 8, kAvx2 = 16, kBmi2 = 32,
                   kAvx512 = 64, kAll = 127;
std::atomic<unsigned> g_allowed{kAll};

}  // namespace

CpuFeatures Cpu() {
    // The first call runs detection, and later calls reuse the cached result.
    const CpuFeatures& f = testing::CpuDetected();
    const unsigned allowed = g_allowed.load(std::memory_order_relaxed);
    CpuFeatures r;
    r.sha = f.sha && (allowed & kSha) != 0;
    r.aesni = f.aesni && (allowed & kAesni) != 0;
    r.gfni = f.gfni && (allowed & kGfni) != 0;
    r.mulx = f.mulx && (allowed & kMulx) != 0;
    r.avx2 = f.avx2 && (allowed & kAvx2) != 0;
    r.bmi2 = f.bmi2 && (allowed & kBmi2) != 0;
    r.avx512 = f.avx512 && (allowed & kAvx512) != 0;
    return r;
}

namespace testing {

void LimitCpuFeatures(const CpuFeatures* allowed) {
    unsigned mask = kAll;
    if (allowed != nullptr) {
        mask = (allowed->sha ? kSha : 0) | (allowed->aesni ? kAesni : 0) |
               (allowed->gfni ? kGfni : 0) | (allowed->mulx ? kMulx : 0) |
               (allowed->avx2 ? kAvx2 : 0) | (allowed->bmi2 ? kBmi2 : 0) |
               (allowed->avx512 ? kAvx512 : 0);
    }
    g_allowed.store(mask, std::memory_order_relaxed);
}

const CpuFeatures& CpuDetected() {
    // A function-local static is initialised once even when threads race on the first call.
    static const CpuFeatures detected = Detect();
    return detected;
}

}  // namespace testing
}  // namespace zr
