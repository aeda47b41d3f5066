// A small in-process RSA cryptographic service provider, standing in for a
// CryptoAPI provider of the full RSA type: named key containers that each
// hold a signing key pair and an exchange key pair with a certificate
// apiece, key generation, public-key export, hashing and signing, PKCS#1
// v1.5 encryption and decryption, and the import of a key pair sealed to a
// container's exchange key. Numbers in blobs, signatures and ciphertexts are
// little-endian, as the platform's providers hand them out. State lives in
// memory, per provider name, for the life of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/syserror/SysError.h"

namespace zr::platform::cryptoprov {

// Results: 0, the Windows error numbers of platform/syserror (kErrMoreData,
// kErrNoMoreItems), or the provider's own NTE_* values.
inline constexpr uint32_t kOk = 0;
using platform::kErrMoreData;
using platform::kErrNoMoreItems;
inline constexpr uint32_t kNteBadLen = 0x80090004u;
inline constexpr uint32_t kNteBadData = 0x80090005u;
inline constexpr uint32_t kNteBadSignature = 0x80090006u;
inline constexpr uint32_t kNteBadAlgId = 0x80090008u;
inline constexpr uint32_t kNteBadFlags = 0x80090009u;
inline constexpr uint32_t kNteNoKey = 0x8009000Du;
inline constexpr uint32_t kNteExists = 0x8009000Fu;
inline constexpr uint32_t kNteBadKeyset = 0x80090016u;
inline constexpr uint32_t kNteBadKeysetParam = 0x8009001Fu;

// Context flags.
inline constexpr uint32_t kNewKeyset = 0x8;
inline constexpr uint32_t kDeleteKeyset = 0x10;
inline constexpr uint32_t kVerifyContext = 0xF0000000u;

// Key specs and algorithms.
inline constexpr uint32_t kKeyExchange = 1;
inline constexpr uint32_t kSignature = 2;
inline constexpr uint32_t kAlgRsaSign = 0x2400;
inline constexpr uint32_t kAlgRsaKeyExchange = 0xA400;
inline constexpr uint32_t kAlgMd5 = 0x8003, kAlgSha1 = 0x8004, kAlgSha256 = 0x800C,
                          kAlgSha384 = 0x800D, kAlgSha512 = 0x800E, kAlgSm3 = 0x800F;

// Blob types and the key parameter of the certificate.
inline constexpr uint8_t kPublicKeyBlob = 6;
inline constexpr uint8_t kPrivateKeyBlob = 7;
inline constexpr uint32_t kKeyParamCertificate = 26;

struct Context;
struct Key;
struct Hash;

// Opens the container of the provider (container null: the provider's
// default container name ""); kNewKeyset creates it (kNteExists when it
// exists), kDeleteKeyset deletes it (*context stays null), kVerifyContext
// opens the provider without a container. kNteBadKeyset for a container
// that does not exist; kNteBadKeysetParam for an empty provider name.
uint32_t AcquireContext(const char* container, const char* provider, uint32_t flags,
                        Context** context);
void ReleaseContext(Context* context);
// The provider's container names one by one: first restarts the walk;
// kErrNoMoreItems after the last.
uint32_t EnumContainer(Context* context, bool first, std::string* name);

// A new key pair of the algorithm (kAlgRsaSign: the signing pair,
// kAlgRsaKeyExchange or the key-spec value kKeyExchange: the exchange pair; kSignature
// likewise), its bits in the upper 16 bits of flags (1024 to 4096).
uint32_t GenerateKey(Context* context, uint32_t algorithm, uint32_t flags, Key** key);
uint32_t GetUserKey(Context* context, uint32_t keySpec, Key** key);
void DestroyKey(Key* key);
// The public key blob: 06 02 00 00, the algorithm (4 bytes), "RSA1", the bit
// length, the public exponent (4 bytes), the modulus.
uint32_t ExportPublicKey(Key* key, std::vector<uint8_t>* blob);
uint32_t GetKeyParam(Key* key, uint32_t param, std::vector<uint8_t>* value);
uint32_t SetKeyParam(Key* key, uint32_t param, const uint8_t* value, size_t length);
// Imports a key pair. The blob: 07 02 01 00, the exchange algorithm twice,
// the key bits, the data length in bits, the offset of the data (24), then
// the data: a key envelope (SEQUENCE { 1, rsaEncryption, the triple-DES OID
// 1.3.6.1.4.1.4929.1.7, session key under the container's exchange or
// signing key, RSAPrivateKey under the
// session key in ECB with PKCS#5 padding }). The pair becomes the
// container's exchange key pair.
uint32_t ImportKey(Context* context, const uint8_t* blob, size_t length, Key** key);

uint32_t CreateHash(Context* context, uint32_t algorithm, Hash** hash);
uint32_t HashData(Hash* hash, const uint8_t* data, size_t length);
void DestroyHash(Hash* hash);
// PKCS#1 v1.5 over the hash with the key of that key-spec value; *length is in: room
// (signature may be null to ask), out: the length.
uint32_t SignHash(Hash* hash, uint32_t keySpec, uint8_t* signature, uint32_t* length);
uint32_t VerifySignature(Hash* hash, const uint8_t* signature, uint32_t length, Key* key);

// PKCS#1 v1.5 in place: data holds *length bytes in a buffer of `room`.
uint32_t Encrypt(Key* key, uint8_t* data, uint32_t* length, uint32_t room);
uint32_t Decrypt(Key* key, uint8_t* data, uint32_t* length);

// Forgets every container of every provider (tests).
void ResetProviders();

}  // namespace zr::platform::cryptoprov
