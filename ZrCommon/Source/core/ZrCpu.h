// Which instruction-set extensions the digest, cipher and SM2 cores may use.
// The cores pick a code path at every call, so tests can limit the features and
// check every path, the portable ones included, on the same machine.
#pragma once

namespace zr {

struct CpuFeatures {
    bool sha = false;    // SHA-NI (SHA-1 and SHA-256 rounds), with SSE4.1 and SSSE3
    bool aesni = false;  // AES-NI (AESENCLAST), with SSSE3
    bool gfni = false;   // GF(2^8) affine instructions (SSE forms), with SSSE3
    bool mulx = false;   // MULX, ADCX and ADOX (BMI2 and ADX)
    bool avx2 = false;   // AVX2, with the system saving the YMM registers
    bool bmi2 = false;   // BMI1 and BMI2 (ANDN, RORX)
    bool avx512 = false;  // AVX-512F and VL, with the system saving the ZMM and mask registers
};

// What this processor offers, less what a test has switched off.
CpuFeatures Cpu();

namespace testing {
// Limits the code paths to the given features (each only where the processor
// has it); null lifts the limit.
void LimitCpuFeatures(const CpuFeatures* allowed);
// What the processor offers regardless of any limit.
const CpuFeatures& CpuDetected();
}  // namespace testing

}  // namespace zr
