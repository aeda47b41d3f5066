// The tables and small helpers behind the device operations that no request
// reaches (test certificates, PFX import, raw signing and encryption): test
// subject names and container names by key size, the CA and cipher for a key
// size, the comparison of two key records, and the CA library's set-up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ZrAsym.h"

namespace zr::device {

// Brackets a piece of work with the CA library's set-up and release.
class ServerLibScope {
public:
    ServerLibScope();
    ~ServerLibScope();
    ServerLibScope(const ServerLibScope&) = delete;
    ServerLibScope& operator=(const ServerLibScope&) = delete;
    uint32_t rc() const { return m_rc; }

private:
    uint32_t m_rc;
};

// Usage and mode arguments of TestSubjectDn.
inline constexpr int32_t kTestUsageSign = 2;
inline constexpr int32_t kTestModeDouble = 1;
// Room of the callers' subject text buffers.
inline constexpr size_t kTestDnSize = 260;

// The test subject for a key length in bytes (32 SM2, 128 RSA-1024, 256
// RSA-2048), usage (2 signing, other encryption) and mode (1 a signing and an
// encryption certificate, other a signing one only), copied into `dn` of
// kTestDnSize bytes. 0xE0600007 for another key length.
uint32_t TestSubjectDn(int32_t keyLength, int32_t usage, int32_t mode, char* dn);

// The container of test keys by key bits (256, 1024, 2048): its name and the
// key type; other bits write nothing and give 0.
uint32_t ContainerNameForKeyBits(uint32_t bits, const char** name, uint32_t* keyType);
// By key length in bytes (32, 128, 256); other lengths 0xE0600007. *length is
// in: room of `name` with its NUL, out: the name's length.
uint32_t ContainerNameForKeyLength(int32_t keyLength, char* name, uint32_t* length);

// The CA library's CA for key bits: 1024 -> 0, 2048 -> 1, 256 -> 2; other
// bits 0xE0600007.
uint32_t CaIndexForKeyBits(uint32_t bits, int32_t* caIndex);

// The provider's algorithm for a common-library symmetric id: 4 (three-key
// triple DES) 0xF2000001, 256 0x201, 512 0x101, 1024 (SM4) 0x401; other ids
// 0xE0600007.
uint32_t SkfSymmetricAlgorithm(uint32_t symmId, uint32_t* algorithm);

// 1 when both records hold the same public key: equal type and length and,
// for RSA, the same modulus and the same last three exponent bytes; for SM2
// the same X and Y. 0 otherwise (also for any other type).
int KeyRecordsMatch(const ZrAsymKey* a, const ZrAsymKey* b);

}  // namespace zr::device
