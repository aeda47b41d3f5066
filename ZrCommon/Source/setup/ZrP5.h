// Password-based key derivation and encryption schemes of PKCS#12 and
// PKCS#5 v2 (PBES2 with PBKDF2). Internal to the installer's builds.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/ByteReader.h"
#include "base/SecureBuffer.h"

namespace zr {

// A PFX password in both of its forms: the text for PBKDF2, and the
// BMPString octets (UTF-16 big-endian and 00 00; nothing at all for an
// empty password unless the terminator form is asked for) for PKCS#12.
struct P12Password {
    std::string_view text;
    SecureBytes bmp;
    ByteView Bmp() const { return ByteView(bmp.data(), bmp.size()); }
};
// emptyAsTerminator: an empty password as the two octets 00 00.
uint32_t MakeP12Password(const char* text, bool emptyAsTerminator, P12Password* out);

uint32_t P12DeriveKey(ByteView password, ByteView salt, uint8_t id, uint32_t iterations,
                      uint32_t hashId, uint8_t* out, size_t outLen);
uint32_t Pbkdf2(ByteView password, ByteView salt, uint32_t iterations, uint32_t hashId,
                uint8_t* out, size_t dkLen);

// What a scheme decrypts with. mode 1 CBC, 0 ECB.
struct PbeCipher {
    uint32_t symId = 0;
    uint32_t mode = 0;
    SecureBytes key;
    std::vector<uint8_t> iv;
};
// pbeAlgId: the scheme's whole AlgorithmIdentifier.
uint32_t ZrP12PbeParams(ByteView pbeAlgId, const P12Password& password, PbeCipher* out);
uint32_t ZrPbes2Params(ByteView pbeAlgId, const P12Password& password, PbeCipher* out);
// The PKCS#12 scheme, else PBES2; then decryption and PKCS#5 padding.
uint32_t ZrP12DecryptContent(ByteView pbeAlgId, ByteView encrypted, const P12Password& password,
                             SecureBytes* out);

}  // namespace zr
