// Which instruction-set extensions the digest and cipher cores may use. The
// cores pick a code path at every call, so tests can switch the accelerated
// paths off and check the portable ones on the same machine.
#pragma once

namespace zr {

struct CpuFeatures {
    bool sha = false;    // SHA-NI (SHA-256 rounds), with SSE4.1 and SSSE3
    bool aesni = false;  // AES-NI (AESENCLAST), with SSSE3
};

// What this processor offers, reduced to nothing while acceleration is
// switched off for a test.
const CpuFeatures& Cpu();

namespace testing {
// Switches the accelerated code paths off (false) or back on (true).
void SetCpuAcceleration(bool enabled);
// What the processor offers regardless of the switch.
const CpuFeatures& CpuDetected();
}  // namespace testing

}  // namespace zr
