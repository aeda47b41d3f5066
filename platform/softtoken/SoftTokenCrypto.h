// The software token's crypto back end: every private-key, digest and
// cipher operation of the token, over OpenSSL. It knows nothing of devices,
// applications or handles.
#pragma once

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/ByteReader.h"
#include "base/OsslPtr.h"
#include "base/SecureBuffer.h"

namespace zr::softtoken {

using Bytes = std::vector<uint8_t>;

// The default signer identity for the SM2 Z value.
inline constexpr char kDefaultSm2Id[] = "1234567812345678";

enum class KeyKind { None = 0, Rsa = 1, Sm2 = 2 };

struct Sm2Point {
    std::array<uint8_t, 32> x{};
    std::array<uint8_t, 32> y{};
};

struct Sm2Signature {
    std::array<uint8_t, 32> r{};
    std::array<uint8_t, 32> s{};
};

// C1 = (x, y), C3 = hash, C2 = cipher (as long as the plain text).
struct Sm2Cipher {
    Sm2Point c1;
    std::array<uint8_t, 32> hash{};
    Bytes cipher;
};

struct RsaPublic {
    Bytes modulus;   // big-endian, no leading zero
    Bytes exponent;  // big-endian
    uint32_t bits = 0;
};

bool RandomBytes(uint8_t* out, size_t n);

// ---- Keys ----

KeyKind KindOf(const EVP_PKEY* key);
EvpPkeyPtr GenerateSm2();
EvpPkeyPtr GenerateRsa(uint32_t bits);
// A key pair from the private scalar d; the public point must match d.
EvpPkeyPtr Sm2FromPrivate(ByteView d, const Sm2Point& expectedPublic);
EvpPkeyPtr Sm2FromPublic(const Sm2Point& point);
EvpPkeyPtr RsaFromPublic(const RsaPublic& pub);
bool Sm2PublicOf(const EVP_PKEY* key, Sm2Point* out);
bool RsaPublicOf(const EVP_PKEY* key, RsaPublic* out);
// Bytes of the RSA modulus (the size of a signature or cipher block).
size_t RsaSize(const EVP_PKEY* key);

// Base64 of the PKCS#8 encoding: how the first state format kept private
// keys, in clear.
SecureString EncodePrivateKey(const EVP_PKEY* key);
EvpPkeyPtr DecodePrivateKey(std::string_view base64);
EvpPkeyPtr DecodePrivateKeyDer(ByteView der);
// Private keys at rest: the PKCS#8 encoding sealed under the token key
// (see Seal); `label` names the key's place, so that a sealed key moved to
// another place does not open.
bool SealPrivateKey(const EVP_PKEY* key, ByteView tokenKey, std::string_view label, Bytes* out);
EvpPkeyPtr OpenPrivateKey(ByteView sealed, ByteView tokenKey, std::string_view label);
// Public keys at rest: the SubjectPublicKeyInfo DER.
Bytes EncodePublicKey(const EVP_PKEY* key);
EvpPkeyPtr DecodePublicKey(ByteView der);
// A PKCS#1 RSAPrivateKey, possibly followed by up to one block of filler.
EvpPkeyPtr DecodeRsaPrivateKeyDer(ByteView der);

// ---- SM2 ----

// Signs a 32-byte digest (e = H(Z || M), computed by the caller).
bool Sm2SignDigest(EVP_PKEY* key, ByteView digest, Sm2Signature* out);
bool Sm2VerifyDigest(EVP_PKEY* key, ByteView digest, const Sm2Signature& sig);
bool Sm2Encrypt(EVP_PKEY* publicKey, ByteView plain, Sm2Cipher* out);
bool Sm2Decrypt(EVP_PKEY* key, const Sm2Cipher& in, SecureBytes* plain);
// Z = SM3(ENTL || ID || a || b || xG || yG || xA || yA).
bool Sm2ZValue(const Sm2Point& point, ByteView id, std::array<uint8_t, 32>* z);

// ---- RSA ----

// PKCS#1 v1.5 type-1 signature over the given bytes (a DigestInfo).
bool RsaSignPkcs1(EVP_PKEY* key, ByteView input, Bytes* signature);
bool RsaVerifyPkcs1(EVP_PKEY* key, ByteView input, ByteView signature);
// PKCS#1 v1.5 type-2 decryption.
bool RsaDecryptPkcs1(EVP_PKEY* key, ByteView input, SecureBytes* plain);
// The raw public operation: input as long as the modulus.
bool RsaPublicRaw(EVP_PKEY* key, ByteView input, Bytes* output);
// The DER DigestInfo prefix of a digest algorithm (SGD_ id), empty if none.
Bytes DigestInfoPrefix(uint32_t hashAlg);

// ---- Digests ----

class Digest {
public:
    // hashAlg: SGD_SM3, SGD_SHA1, SGD_SHA256, SGD_SHA384, SGD_SHA512.
    bool Init(uint32_t hashAlg);
    bool Update(ByteView data);
    bool Final(Bytes* digest);
    size_t Size() const;
    uint32_t Alg() const { return alg_; }

private:
    EvpMdCtxPtr ctx_;
    uint32_t alg_ = 0;
};

// ---- Block ciphers (SM4) ----

class BlockCipher {
public:
    static constexpr size_t kBlock = 16;
    static constexpr size_t kKeySize = 16;

    // alg: SGD_SM4_ECB or SGD_SM4_CBC (iv of 16 bytes); pkcsPadding adds
    // and removes PKCS#7 padding, otherwise input must fill whole blocks.
    bool Init(uint32_t alg, ByteView key, ByteView iv, bool encrypt, bool pkcsPadding);
    bool Update(ByteView in, SecureBytes* out);
    bool Final(SecureBytes* out);

private:
    EvpCipherCtxPtr ctx_;
};

bool IsSupportedBlockCipher(uint32_t alg);
// Three-key triple DES in ECB mode with PKCS#5 padding removed, the cipher
// of key pairs that arrive under a triple-DES session key (24 bytes).
bool TripleDesEcbDecrypt(ByteView key, ByteView in, SecureBytes* out);

// One-shot SM4 without padding (input whole blocks).
bool Sm4Crypt(uint32_t alg, ByteView key, ByteView iv, bool encrypt, ByteView in, SecureBytes* out);

// ---- PINs and the token key ----
// Each application has a random token key under which its private keys are
// sealed. A PIN yields, through a slow key derivation, a check value (kept
// in the state) and a key that wraps the token key; the user PIN and the
// administrator PIN each wrap their own copy.

inline constexpr size_t kTokenKeySize = 32;
inline constexpr size_t kPinSaltSize = 16;
inline constexpr size_t kPinHashSize = 32;

struct PinKdf {
    enum Alg { kScrypt, kPbkdf2Sha256 } alg = kScrypt;
    uint32_t n = 0;  // scrypt: cost (a power of two), block size, parallelism
    uint32_t r = 0;
    uint32_t p = 0;
    uint32_t iterations = 0;  // PBKDF2-HMAC-SHA256
};

// scrypt with 32 MiB and about 3 * 2^15 block mixes per PIN check, one of
// the settings current guidance gives for password storage.
inline constexpr PinKdf kDefaultPinKdf{PinKdf::kScrypt, 1u << 15, 8, 3, 0};
// The PIN hashes of the first state format; read, never written anew.
inline constexpr PinKdf kLegacyPinKdf{PinKdf::kPbkdf2Sha256, 0, 0, 0, 2048};

bool IsValidPinKdf(const PinKdf& kdf);
// Bytes scrypt needs for the setting.
uint64_t ScryptMemory(const PinKdf& kdf);

struct PinSecrets {
    std::array<uint8_t, kPinHashSize> hash{};
    std::array<uint8_t, kTokenKeySize> kek{};
    bool hasKek = false;  // PBKDF2 hashes of the first format have none
    PinSecrets() = default;
    PinSecrets(const PinSecrets&) = delete;
    PinSecrets& operator=(const PinSecrets&) = delete;
    ~PinSecrets() {
        OPENSSL_cleanse(hash.data(), hash.size());
        OPENSSL_cleanse(kek.data(), kek.size());
    }
};

bool DerivePinSecrets(std::string_view pin, ByteView salt, const PinKdf& kdf, PinSecrets* out);
// A new salt and the PIN's check value, both as lower-case hex; *secrets
// (when given) receives the wrapping key.
bool HashPin(std::string_view pin, const PinKdf& kdf, std::string* saltHex, std::string* hashHex,
             PinSecrets* secrets = nullptr);
// True when the PIN gives the stored check value; *secrets (when given)
// receives the wrapping key then.
bool PinMatches(std::string_view pin, const PinKdf& kdf, const std::string& saltHex,
                const std::string& hashHex, PinSecrets* secrets = nullptr);

// AES-256-GCM under a 32-byte key: IV (12 bytes) || cipher text || tag (16
// bytes); `label` is authenticated with it. Open fails on any change.
bool Seal(ByteView key, ByteView plain, ByteView label, Bytes* out);
bool Open(ByteView key, ByteView sealed, ByteView label, SecureBytes* out);
bool NewTokenKey(SecureBytes* out);

std::string ToHex(ByteView data);
bool FromHex(std::string_view hex, Bytes* out);
std::string ToBase64(ByteView data);
bool FromBase64(std::string_view text, Bytes* out);

}  // namespace zr::softtoken
