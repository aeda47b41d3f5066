// The extension's start-up call. Until a process makes it, the module works
// beside OpenSSL without touching any of OpenSSL's tables, so the process
// sees stock OpenSSL. The call, once per process (later calls return the
// first one's result):
//   - registers OpenSSL's own digests and ciphers by name first, then
//   - starts raising the module's failures (err/gm_err.h),
//   - registers the GM objects OpenSSL lacks, and the GM names of those it
//     has, with OpenSSL's object tables (objects/gm_objects.h),
//   - registers the module's SM3 record under "SM3" and "sm3" with the
//     aliases "SM2-SM3", "SM2-with-SM3", "SM3-SM2" and "sm3WithSM2"
//     (replacing OpenSSL's SM3 record by those names), and makes its
//     SM4-CBC record (EVP_sm4) and registers it under "SM4" and "sm4"
//     (replacing OpenSSL's SM4-CBC record by those names; fetches in the
//     default library context still find the providers' SM4-CBC by them),
//   - allocates the engine ex-data index that carries SM2 signature methods
//     (engine/gm_engine.h).
// It does not replace OpenSSL's key methods: gm_add_sm2_key_methods (in the
// key-method library) is a call of its own, because it takes every
// id-ecPublicKey key, a P-256 TLS key as well, away from OpenSSL's methods.
#pragma once

namespace zr::gm {

// 1 when everything is in place, 0 when OpenSSL refused a step.
int gm_add_all_algorithms();

// Whether gm_add_all_algorithms has run (successfully).
bool gm_started();

}  // namespace zr::gm
