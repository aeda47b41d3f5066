// The DER prefixes of a PKCS#1 v1.5 DigestInfo: SEQUENCE { AlgorithmIdentifier
// { OID, NULL }, OCTET STRING header }, so that prefix || digest is the
// DigestInfo. The last octet of each is the digest length.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/ByteReader.h"

namespace zr {

// Lookup compares against each row's hash field, so the order and values of these names are tied
// to nothing else.
enum class DigestInfoHash {
    Md5,
    Sha1,
    Sha256,
    Sha384,
    Sha512,
    Sm3,
    Sha3_224,
    Sha3_256,
    Sha3_384,
    Sha3_512
};

namespace digest_info {
// sizeof each array is exactly its prefix octets, with no terminator, and that is what its row
// stores as size.
inline constexpr uint8_t kMd5[] = {0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                   0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
inline constexpr uint8_t kSha1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                    0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
inline constexpr uint8_t kSha256[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
inline constexpr uint8_t kSha384[] = {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
inline constexpr uint8_t kSha512[] = {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                      0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};
// SM3 (1.2.156.10197.1.401), as the national standards' RSA signatures use it.
inline constexpr uint8_t kSm3[] = {0x30, 0x30, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x81, 0x1C,
                                   0xCF, 0x55, 0x01, 0x83, 0x11, 0x05, 0x00, 0x04, 0x20};
// SHA-3 (2.16.840.1.101.3.4.2.7 to .10).
inline constexpr uint8_t kSha3_224[] = {0x30, 0x2D, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                        0x65, 0x03, 0x04, 0x02, 0x07, 0x05, 0x00, 0x04, 0x1C};
inline constexpr uint8_t kSha3_256[] = {0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                        0x65, 0x03, 0x04, 0x02, 0x08, 0x05, 0x00, 0x04, 0x20};
inline constexpr uint8_t kSha3_384[] = {0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                        0x65, 0x03, 0x04, 0x02, 0x09, 0x05, 0x00, 0x04, 0x30};
inline constexpr uint8_t kSha3_512[] = {0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                        0x65, 0x03, 0x04, 0x02, 0x0A, 0x05, 0x00, 0x04, 0x40};
}  // namespace digest_info

// prefix points into one of the namespace-scope arrays above, which live as long as the program,
// so a view made from it never outlives its octets.
struct DigestInfoRow {
    DigestInfoHash hash;
    const uint8_t* prefix;
    // The octet count of the prefix, including the digest-length octet at its end.
    size_t size;
};
// One row for each name of DigestInfoHash; a name left without a row still compiles, and
// DigestInfoPrefix then returns an empty view for it.
inline constexpr DigestInfoRow kDigestInfoRows[] = {
    {DigestInfoHash::Md5, digest_info::kMd5, sizeof digest_info::kMd5},
    {DigestInfoHash::Sha1, digest_info::kSha1, sizeof digest_info::kSha1},
    {DigestInfoHash::Sha256, digest_info::kSha256, sizeof digest_info::kSha256},
    {DigestInfoHash::Sha384, digest_info::kSha384, sizeof digest_info::kSha384},
    {DigestInfoHash::Sha512, digest_info::kSha512, sizeof digest_info::kSha512},
    {DigestInfoHash::Sm3, digest_info::kSm3, sizeof digest_info::kSm3},
    {DigestInfoHash::Sha3_224, digest_info::kSha3_224, sizeof digest_info::kSha3_224},
    {DigestInfoHash::Sha3_256, digest_info::kSha3_256, sizeof digest_info::kSha3_256},
    {DigestInfoHash::Sha3_384, digest_info::kSha3_384, sizeof digest_info::kSha3_384},
    {DigestInfoHash::Sha3_512, digest_info::kSha3_512, sizeof digest_info::kSha3_512},
};

// Scans the rows in order and returns the first whose hash matches, as a view over that array's
// octets that neither copies nor allocates.
inline ByteView DigestInfoPrefix(DigestInfoHash hash) {
    // With ten rows, a linear scan is enough.
    for (const auto& row : kDigestInfoRows) {
        if (row.hash == hash) return ByteView(row.prefix, row.size);
    }
    // Reached only for a value outside the listed names, such as one cast from an integer; the
    // view has null data and size zero, so empty() tells this case apart.
    return ByteView();
}

}  // namespace zr
