// The software token: its model (SoftTokenModel.h) and the key operations
// over it: key pairs in containers, signatures and decryption with them,
// session keys, ciphers and digests, and public-key operations with outside
// keys. Each private key is opened from its sealed form for the one
// operation, with the user's token key of a log-in.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/softtoken/SoftTokenCrypto.h"
#include "platform/softtoken/SoftTokenModel.h"

namespace zr::softtoken {

struct PublicKey {
    KeyKind kind = KeyKind::None;
    Sm2Point sm2;
    RsaPublic rsa;
};

class SoftToken : public TokenModel {
public:
    explicit SoftToken(std::function<std::string()> statePath = DefaultStatePathSource());

    uint32_t ExportPublicKey(HandleId container, bool sign, PublicKey* out);

    // ---- Key pairs in containers (keySpec: 1 signing, 0 encryption) ----
    uint32_t GenerateSm2KeyPair(HandleId container, Sm2Point* pub);
    uint32_t GenerateRsaKeyPair(HandleId container, uint32_t bits, RsaPublic* pub);
    // The encryption pair: its private scalar encrypted under a session key
    // that is SM2-encrypted to the container's signing key.
    uint32_t ImportSm2KeyPair(HandleId container, uint32_t symAlg, ByteView encryptedPrivateKey,
                              const Sm2Point& pub, const Sm2Cipher& wrappedKey);
    // The encryption pair: a PKCS#1 RSAPrivateKey encrypted under a session
    // key that is RSA-encrypted (PKCS#1 v1.5) to the container's signing key.
    uint32_t ImportRsaKeyPair(HandleId container, uint32_t symAlg, ByteView wrappedKey,
                              ByteView encryptedKey);
    uint32_t Sm2Sign(HandleId container, ByteView digest, Sm2Signature* sig);
    uint32_t RsaSign(HandleId container, ByteView input, Bytes* sig);
    uint32_t RsaSignHash(HandleId container, uint32_t keySpec, HandleId hash, Bytes* sig);
    uint32_t Sm2Decrypt(HandleId container, uint32_t keySpec, const Sm2Cipher& in,
                        SecureBytes* plain);
    uint32_t RsaDecrypt(HandleId container, uint32_t keySpec, ByteView in, SecureBytes* plain);
    // A session key wrapped to the container's encryption key: an ECC
    // cipher blob for SM2 containers, an RSA block for RSA ones.
    uint32_t ImportSessionKey(HandleId container, uint32_t alg, ByteView wrapped, HandleId* key);

    // ---- Session keys, digests, public-key operations of a device ----
    uint32_t SetSymmKey(HandleId device, ByteView key, uint32_t alg, HandleId* keyHandle);
    // padding: 0 none, 1 PKCS#7. Without padding, encryption fills the last
    // block with zero bytes.
    uint32_t CipherInit(HandleId key, bool encrypt, ByteView iv, uint32_t padding);
    // The output length for an input length (for size queries).
    uint32_t CipherOutputSize(HandleId key, bool encrypt, size_t inLength, size_t* outLength);
    uint32_t CipherOneShot(HandleId key, bool encrypt, ByteView in, SecureBytes* out);
    uint32_t CipherUpdate(HandleId key, bool encrypt, ByteView in, SecureBytes* out);
    uint32_t CipherFinal(HandleId key, bool encrypt, SecureBytes* out);
    // With an SM2 public key (SM3 only) the digest starts with Z for `id`,
    // or for the default identity when `id` is empty.
    uint32_t DigestInit(HandleId device, uint32_t alg, const Sm2Point* pub, ByteView id,
                        HandleId* hash);
    uint32_t DigestSize(HandleId hash, size_t* size);
    uint32_t DigestUpdate(HandleId hash, ByteView data);
    uint32_t DigestFinal(HandleId hash, Bytes* digest);
    uint32_t ExtSm2Encrypt(HandleId device, const Sm2Point& pub, ByteView plain, Sm2Cipher* out);
    uint32_t ExtRsaPublic(HandleId device, const RsaPublic& pub, ByteView in, Bytes* out);
    // Key and digest handles.
    uint32_t CloseHandle(HandleId handle);

private:
    struct SessionKey;
    struct DigestState;

    // The object of a key or of a digest handle.
    static SessionKey& KeyOf(const Entry& key);
    static DigestState& DigestOf(const Entry& hash);
    // The private key of the container's slot, with the token held: the
    // user logged in, the slot's key pair there and of `kind` (None: any).
    Held HoldPrivateKey(HandleId container, uint32_t keySpec, KeyKind kind, EvpPkeyPtr* key);
    // Seals an imported encryption key pair into the container (logged in).
    uint32_t StoreEncryptionKey(const Entry& container, const EVP_PKEY* encKey);
    // A key or digest handle on the device connection of `on`.
    HandleId AddObject(Kind kind, const Entry& on, std::unique_ptr<HandleObject> object);
};

// The one token of the process, behind the provider's entry points.
SoftToken& TheSoftToken();

}  // namespace zr::softtoken
