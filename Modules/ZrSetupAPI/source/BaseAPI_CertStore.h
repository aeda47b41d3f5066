// Certificate-store services of the setup engine's base layer. Store names
// compare without regard to case: "MY" (also for a null or empty name) and
// any unknown name are the current user's stores, "ROOT", "TRUST" and "CA"
// the machine's. Results are 0, a ZR_ERR_* code, or the Windows or crypto
// error of the failed step.
#pragma once

#include <cstdint>

namespace zr::setup {

// Algorithm mask of ZrCertUnregister: the key types of ZrAsymKey.
inline constexpr uint32_t kCertAlgRsa = 0x1;
inline constexpr uint32_t kCertAlgSm2 = 0x2;
// Key-spec mask of ZrCertUnregister.
inline constexpr uint32_t kCertSpecKeyExchange = 0x1;
inline constexpr uint32_t kCertSpecSignature = 0x2;

// Adds the DER certificate file at path (Windows form) to the store.
uint32_t ZrRegCertFile(const char16_t* path, const char16_t* storeName);
// Adds a DER certificate; with a provider or container name it carries the
// key-provider property (provider type RSA full, keySpec as given). A copy
// already there is replaced.
uint32_t ZrCertRegister(const uint8_t* certBytes, uint32_t certLen, uint32_t keySpec,
                        const char16_t* providerName, const char16_t* containerName,
                        const char16_t* storeName);
// Deletes the store's certificates whose key-provider property matches:
// provider and container (when given, without regard to case), a key spec
// in keySpecMask, a public key in algorithmMask. A certificate without the
// property is never deleted. Every match is tried once; the result is the
// first failed deletion, or the error of a store that cannot be opened.
uint32_t ZrCertUnregister(uint32_t algorithmMask, uint32_t keySpecMask, const char16_t* cspName,
                          const char16_t* containerName, const char16_t* storeName);

// ANSI entry points: convert and forward (extras/, ZrSetupAPIExtras: only
// the tests link them).
uint32_t ZrRegCertFileA(const char* path, const char* storeName);
uint32_t ZrCertRegisterA(const uint8_t* certBytes, uint32_t certLen, uint32_t keySpec,
                         const char* providerName, const char* containerName,
                         const char* storeName);
uint32_t ZrCertUnregisterA(uint32_t algorithmMask, uint32_t keySpecMask, const char* cspName,
                           const char* containerName, const char* storeName);

}  // namespace zr::setup
