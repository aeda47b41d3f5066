/*
 * Implements a software token that answers SKF-style calls with SAR_ result codes. Container key
 * pairs are generated or imported, sealed under the token key and written through ChangeContainer.
 * Each private-key operation reopens its key through HoldPrivateKey, which needs a logged-in
 * container; slot 1 holds the signing pair and slot 0 the encryption pair. Session keys and
 * digests are heap objects hung on new handle entries by AddObject and cast back by KeyOf and
 * DigestOf. A cipher needs CipherInit before the one-shot or Update/Final calls, a digest goes
 * DigestInit, DigestUpdate, DigestFinal, and RsaSignHash reads the digest that DigestFinal kept.
 */
#include "platform/softtoken/SoftToken.h"

#include <algorithm>
#include <array>

#include "platform/skf/Skf.h"
#include "platform/softtoken/SoftTokenSetup.h"

namespace zr::softtoken {

// A session key: the key, its algorithm, and the state of its cipher.
struct SoftToken::SessionKey final : HandleObject {
    // Raw key bytes; the size was checked against BlockCipher::kKeySize when the object was made.
    SecureBytes key;
    uint32_t alg = 0;
    // CipherInit sets exactly one of these two flags for the chosen direction and clears the
    // other; CipherOutputSize and CipherOneShot check them.
    bool encryptReady = false;
    bool decryptReady = false;
    // Direction of the live stream; CipherUpdate and CipherFinal refuse a call whose direction
    // differs.
    bool encrypting = false;
    // Kept so that each CipherOneShot call starts a fresh cipher from the same IV, whatever the
    // stream has consumed.
    Bytes iv;
    // 1 means block padding and 0 means zero-fill; CipherInit rejects any other value.
    uint32_t padding = 0;
    // Exists only from a successful CipherInit until CipherFinal, which resets it whether or not
    // it succeeds.
    std::unique_ptr<BlockCipher> stream;
    size_t streamed = 0;  // bytes given to the stream (to pad the last block)
};

// A digest in progress, and the last one it gave.
struct SoftToken::DigestState final : HandleObject {
    // Stays set after the digest is released, so DigestSize and RsaSignHash still know the
    // algorithm after DigestFinal.
    uint32_t alg = 0;
    // Null once DigestFinal has run; later updates and finals then return SAR_HASHOBJERR.
    std::unique_ptr<Digest> digest;
    // Empty until a DigestFinal succeeds; RsaSignHash uses this emptiness to tell whether a digest
    // is finished.
    Bytes finalDigest;
};

SoftToken::SoftToken(std::function<std::string()> statePath) : TokenModel(std::move(statePath)) {}

// A function-local static, built on first use and then shared by every caller.
SoftToken& TheSoftToken() {
    static SoftToken token;
    return token;
}

// The cast is unchecked, so the caller must already have checked that the entry is of Kind::Key
// through Hold or Find.
SoftToken::SessionKey& SoftToken::KeyOf(const Entry& key) {
    return static_cast<SessionKey&>(*key.object);
}

// Same precondition as KeyOf, for Kind::Hash entries.
SoftToken::DigestState& SoftToken::DigestOf(const Entry& hash) {
    return static_cast<DigestState&>(*hash.object);
}

// The new entry copies device and deviceName from its source entry, so a key or hash handle stays
// tied to the device it was made on.
HandleId SoftToken::AddObject(Kind kind, const Entry& on, std::unique_ptr<HandleObject> object) {
    auto e = std::make_unique<Entry>();
    e->kind = kind;
    e->device = on.device;
    e->deviceName = on.deviceName;
    e->object = std::move(object);
    return Add(std::move(e));
}

// Needs no login, unlike the private-key paths. A sign request reads slot 1 and any other request
// reads slot 0. Only SM2 and RSA public keys convert; any other kind, or a failed conversion,
// gives SAR_KEYINFOTYPEERR.
uint32_t SoftToken::ExportPublicKey(HandleId container, bool sign, PublicKey* out) {
    const Held h = Hold(container, Kind::Container);
    if (!h) return h.rc;
    const KeySlot& slot = SlotOf(*h.container, sign ? 1 : 0);
    if (!slot.HasKey()) return SAR_KEYNOTFOUNTERR;
    EvpPkeyPtr key = DecodePublicKey(ByteView(slot.publicKey));
    out->kind = KindOf(key.get());
    if (out->kind == KeyKind::Sm2 && Sm2PublicOf(key.get(), &out->sm2)) return SAR_OK;
    if (out->kind == KeyKind::Rsa && RsaPublicOf(key.get(), &out->rsa)) return SAR_OK;
    return SAR_KEYINFOTYPEERR;
}

// ---- Key pairs ----

SoftToken::Held SoftToken::HoldPrivateKey(HandleId container, uint32_t keySpec, KeyKind kind,
                                          EvpPkeyPtr* key) {
    // Every private-key operation passes through here, so each one needs a logged-in session.
    Held h = Hold(container, Kind::Container, Need::kLoggedIn);
    if (!h) return h;
    // keySpec 0 is the encryption slot and 1 the signing slot.
    if (keySpec > 1) {
        h.rc = SAR_INVALIDPARAMERR;
        return h;
    }
    const KeySlot& slot = SlotOf(*h.container, keySpec);
    if (!slot.HasKey()) {
        h.rc = SAR_KEYNOTFOUNTERR;
        return h;
    }
    // The sealed key is opened with the token key and a label built from the container name and
    // the slot.
    const SecureBytes& tokenKey = *TokenKey(*h.entry);
    *key = OpenPrivateKey(ByteView(slot.sealedKey), ByteView(tokenKey.data(), tokenKey.size()),
                          KeyLabel(h.container->name, keySpec == 1));
    // A failed unseal is reported the same way as an empty slot.
    if (!*key) {
        h.rc = SAR_KEYNOTFOUNTERR;
    } else if (kind != KeyKind::None && KindOf(key->get()) != kind) {
        h.rc = SAR_KEYINFOTYPEERR;
    }
    return h;
}

// The container type is checked on the handle's snapshot and again inside ChangeContainer, because
// the stored container may differ from that snapshot. The key is generated and sealed first, so a
// failure leaves the container untouched. Success writes only the signing slot and marks the
// container ECC.
uint32_t SoftToken::GenerateSm2KeyPair(HandleId container, Sm2Point* pub) {
    const Held h = Hold(container, Kind::Container, Need::kLoggedIn);
    if (!h) return h.rc;
    if (h.container->type == CONTAINER_TYPE_RSA) return SAR_KEYINFOTYPEERR;
    EvpPkeyPtr key = GenerateSm2();
    KeySlot stored;
    if (!key || !StoreKeyPair(key.get(), *TokenKey(*h.entry), h.container->name, true, &stored) ||
        !Sm2PublicOf(key.get(), pub)) {
        return SAR_FAIL;
    }
    return ChangeContainer(*h.entry, [&](Container& target) -> uint32_t {
        if (target.type == CONTAINER_TYPE_RSA) return SAR_KEYINFOTYPEERR;
        target.sign.sealedKey = stored.sealedKey;
        target.sign.publicKey = stored.publicKey;
        target.type = CONTAINER_TYPE_ECC;
        return SAR_OK;
    });
}

uint32_t SoftToken::GenerateRsaKeyPair(HandleId container, uint32_t bits, RsaPublic* pub) {
    const Held h = Hold(container, Kind::Container, Need::kLoggedIn);
    if (!h) return h.rc;
    // Only 1024- and 2048-bit moduli are accepted.
    if (bits != 1024 && bits != 2048) return SAR_RSAMODULUSLENERR;
    if (h.container->type == CONTAINER_TYPE_ECC) return SAR_KEYINFOTYPEERR;
    EvpPkeyPtr key = GenerateRsa(bits);
    KeySlot stored;
    if (!key || !StoreKeyPair(key.get(), *TokenKey(*h.entry), h.container->name, true, &stored) ||
        !RsaPublicOf(key.get(), pub)) {
        return SAR_GENRSAKEYERR;
    }
    return ChangeContainer(*h.entry, [&](Container& target) -> uint32_t {
        if (target.type == CONTAINER_TYPE_ECC) return SAR_KEYINFOTYPEERR;
        target.sign.sealedKey = stored.sealedKey;
        target.sign.publicKey = stored.publicKey;
        target.type = CONTAINER_TYPE_RSA;
        return SAR_OK;
    });
}

// Writes only the encryption slot and leaves the container type as it is.
uint32_t SoftToken::StoreEncryptionKey(const Entry& container, const EVP_PKEY* encKey) {
    KeySlot stored;
    if (!StoreKeyPair(encKey, *TokenKey(container), container.containerName, false, &stored)) {
        return SAR_FAIL;
    }
    return ChangeContainer(container, [&](Container& target) {
        target.enc.sealedKey = stored.sealedKey;
        target.enc.publicKey = stored.publicKey;
        return uint32_t{SAR_OK};
    });
}

// The wrapped data is always unwrapped with the container's SM2 signing key from slot 1. With
// symAlg 0, encryptedPrivateKey and pub go unused and the whole key travels inside the SM2 cipher.
// With SGD_SM4_ECB, a 16-byte session key decrypts encryptedPrivateKey into the scalar d, which is
// paired with the supplied pub.
uint32_t SoftToken::ImportSm2KeyPair(HandleId container, uint32_t symAlg,
                                     ByteView encryptedPrivateKey, const Sm2Point& pub,
                                     const Sm2Cipher& wrappedKey) {
    EvpPkeyPtr signKey;
    const Held h = HoldPrivateKey(container, 1, KeyKind::Sm2, &signKey);
    if (!h) return h.rc;
    if (symAlg == 0) {
        // No session key: the cipher holds X || Y || d for the signing key.
        SecureBytes pair;
        if (!softtoken::Sm2Decrypt(signKey.get(), wrappedKey, &pair) || pair.size() != 96) {
            return SAR_INDATAERR;
        }
        Sm2Point point;
        // Byte layout of the 96 bytes: 0–31 are X, 32–63 are Y, and 64–95 are the private scalar
        // d.
        std::copy(pair.begin(), pair.begin() + 32, point.x.begin());
        std::copy(pair.begin() + 32, pair.begin() + 64, point.y.begin());
        EvpPkeyPtr encKey = Sm2FromPrivate(ByteView(pair.data() + 64, 32), point);
        if (!encKey) return SAR_INDATAERR;
        return StoreEncryptionKey(*h.entry, encKey.get());
    }
    if (symAlg != SGD_SM4_ECB) return SAR_NOTSUPPORTYETERR;
    SecureBytes session, d;
    if (!softtoken::Sm2Decrypt(signKey.get(), wrappedKey, &session) || session.size() != 16) {
        return SAR_INDATAERR;
    }
    if (!Sm4Crypt(SGD_SM4_ECB, ByteView(session.data(), session.size()), {}, false,
                  encryptedPrivateKey, &d)) {
        return SAR_INDATAERR;
    }
    EvpPkeyPtr encKey = Sm2FromPrivate(ByteView(d.data(), d.size()), pub);
    if (!encKey) return SAR_INDATAERR;
    return StoreEncryptionKey(*h.entry, encKey.get());
}

uint32_t SoftToken::ImportRsaKeyPair(HandleId container, uint32_t symAlg, ByteView wrappedKey,
                                     ByteView encryptedKey) {
    EvpPkeyPtr signKey;
    const Held h = HoldPrivateKey(container, 1, KeyKind::Rsa, &signKey);
    if (!h) return h.rc;
    if (symAlg != SGD_SM4_ECB && symAlg != SGD_3DES_ECB) return SAR_NOTSUPPORTYETERR;
    // SM4 takes a 16-byte key and three-key 3DES takes 24 bytes; an unwrapped key of any other
    // length is rejected as bad data.
    const size_t sessionSize = symAlg == SGD_SM4_ECB ? 16 : 24;
    SecureBytes session, der;
    if (!RsaDecryptPkcs1(signKey.get(), wrappedKey, &session) || session.size() != sessionSize) {
        return SAR_INDATAERR;
    }
    const ByteView sessionKey(session.data(), session.size());
    // The length is capped before decrypting; the plaintext must be a DER RSA private key.
    if (encryptedKey.size() > kMaxCipherInputSize ||
        !(symAlg == SGD_SM4_ECB ? Sm4Crypt(SGD_SM4_ECB, sessionKey, {}, false, encryptedKey, &der)
                                : TripleDesEcbDecrypt(sessionKey, encryptedKey, &der))) {
        return SAR_INDATAERR;
    }
    EvpPkeyPtr encKey = DecodeRsaPrivateKeyDer(ByteView(der.data(), der.size()));
    if (!encKey) return SAR_INDATAERR;
    // RsaSize counts bytes, so a 256-byte modulus gives 2048 bits.
    const size_t bits = RsaSize(encKey.get()) * 8;
    if (bits != 1024 && bits != 2048) return SAR_RSAMODULUSLENERR;
    return StoreEncryptionKey(*h.entry, encKey.get());
}

uint32_t SoftToken::Sm2Sign(HandleId container, ByteView digest, Sm2Signature* sig) {
    EvpPkeyPtr key;
    const Held h = HoldPrivateKey(container, 1, KeyKind::Sm2, &key);
    if (!h) return h.rc;
    // The digest must be exactly 32 bytes, the size of an SM3 output.
    if (digest.size() != 32) return SAR_INDATALENERR;
    return Sm2SignDigest(key.get(), digest, sig) ? SAR_OK : SAR_FAIL;
}

uint32_t SoftToken::RsaSign(HandleId container, ByteView input, Bytes* sig) {
    EvpPkeyPtr key;
    const Held h = HoldPrivateKey(container, 1, KeyKind::Rsa, &key);
    if (!h) return h.rc;
    // PKCS#1 v1.5 signing adds at least 11 bytes, so a 2048-bit key (256 bytes) accepts at most
    // 245 input bytes.
    if (input.empty() || input.size() + 11 > RsaSize(key.get())) return SAR_INDATALENERR;
    return RsaSignPkcs1(key.get(), input, sig) ? SAR_OK : SAR_FAIL;
}

// Unlike RsaSign, the caller picks the slot. The signed data is the DigestInfo prefix for the
// digest's algorithm followed by the finished digest.
uint32_t SoftToken::RsaSignHash(HandleId container, uint32_t keySpec, HandleId hash, Bytes* sig) {
    EvpPkeyPtr key;
    const Held h = HoldPrivateKey(container, keySpec, KeyKind::Rsa, &key);
    if (!h) return h.rc;
    // The hash handle is only looked up by kind, not held through Hold.
    const Entry* e = Find(hash, Kind::Hash);
    if (e == nullptr) return SAR_INVALIDHANDLEERR;
    const DigestState& d = DigestOf(*e);
    if (d.finalDigest.empty()) return SAR_HASHOBJERR;
    Bytes info = DigestInfoPrefix(d.alg);
    // An algorithm with no known DigestInfo prefix yields an empty prefix and is refused.
    if (info.empty()) return SAR_NOTSUPPORTYETERR;
    info.insert(info.end(), d.finalDigest.begin(), d.finalDigest.end());
    if (info.size() + 11 > RsaSize(key.get())) return SAR_INDATALENERR;
    return RsaSignPkcs1(key.get(), ByteView(info), sig) ? SAR_OK : SAR_FAIL;
}

uint32_t SoftToken::Sm2Decrypt(HandleId container, uint32_t keySpec, const Sm2Cipher& in,
                               SecureBytes* plain) {
    EvpPkeyPtr key;
    const Held h = HoldPrivateKey(container, keySpec, KeyKind::Sm2, &key);
    if (!h) return h.rc;
    // The ciphertext length must be from 1 to kMaxEccPlainSize bytes.
    if (in.cipher.empty() || in.cipher.size() > kMaxEccPlainSize) return SAR_INDATALENERR;
    return softtoken::Sm2Decrypt(key.get(), in, plain) ? SAR_OK : SAR_INDATAERR;
}

uint32_t SoftToken::RsaDecrypt(HandleId container, uint32_t keySpec, ByteView in,
                               SecureBytes* plain) {
    EvpPkeyPtr key;
    const Held h = HoldPrivateKey(container, keySpec, KeyKind::Rsa, &key);
    if (!h) return h.rc;
    // The input must be exactly one modulus long, for example 128 bytes for a 1024-bit key.
    if (in.size() != RsaSize(key.get())) return SAR_INDATALENERR;
    return RsaDecryptPkcs1(key.get(), in, plain) ? SAR_OK : SAR_RSADECERR;
}

// ---- Session keys and digests ----

uint32_t SoftToken::ImportSessionKey(HandleId container, uint32_t alg, ByteView wrapped,
                                     HandleId* keyHandle) {
    // The algorithm is checked before the login and key checks in HoldPrivateKey.
    if (!IsSupportedBlockCipher(alg)) return SAR_NOTSUPPORTYETERR;
    EvpPkeyPtr key;
    // The wrapping key is the encryption key in slot 0, and its kind decides how the blob is
    // parsed.
    const Held h = HoldPrivateKey(container, 0, KeyKind::None, &key);
    if (!h) return h.rc;
    SecureBytes session;
    if (KindOf(key.get()) == KeyKind::Sm2) {
        // An ECC cipher blob: X, Y, HASH, CipherLen, Cipher.
        ByteReader r(wrapped);
        ByteView x, y, hash, cipher;
        uint32_t n = 0;
        Sm2Cipher c;
        // X and Y each fill 64-byte fields; the first 32 bytes of each are skipped and the last 32
        // kept. CipherLen is a little-endian u32 from 1 to 64. For a 16-byte cipher the blob
        // therefore needs 64+64+32+4+16 = 180 bytes.
        if (!r.Skip(32) || !r.ReadBytes(32, &x) || !r.Skip(32) || !r.ReadBytes(32, &y) ||
            !r.ReadBytes(32, &hash) || !r.ReadU32Le(&n) || n == 0 || n > 64 ||
            !r.ReadBytes(n, &cipher)) {
            return SAR_INDATALENERR;
        }
        std::copy(x.begin(), x.end(), c.c1.x.begin());
        std::copy(y.begin(), y.end(), c.c1.y.begin());
        std::copy(hash.begin(), hash.end(), c.hash.begin());
        c.cipher = cipher.ToVector();
        if (!softtoken::Sm2Decrypt(key.get(), c, &session)) return SAR_INDATAERR;
    } else if (!RsaDecryptPkcs1(key.get(), wrapped, &session)) {
        return SAR_INDATAERR;
    }
    // The unwrapped key must be BlockCipher::kKeySize bytes long, whichever way it was unwrapped.
    if (session.size() != BlockCipher::kKeySize) return SAR_INDATAERR;
    auto k = std::make_unique<SessionKey>();
    k->key = std::move(session);
    k->alg = alg;
    *keyHandle = AddObject(Kind::Key, *h.entry, std::move(k));
    return SAR_OK;
}

// Needs only a device handle, not a login; the key bytes are copied into the new key object.
uint32_t SoftToken::SetSymmKey(HandleId device, ByteView key, uint32_t alg, HandleId* keyHandle) {
    const Held h = Hold(device, Kind::Device);
    if (!h) return h.rc;
    if (!IsSupportedBlockCipher(alg)) return SAR_NOTSUPPORTYETERR;
    if (key.size() != BlockCipher::kKeySize) return SAR_INVALIDPARAMERR;
    auto k = std::make_unique<SessionKey>();
    k->key.assign(key.begin(), key.end());
    k->alg = alg;
    *keyHandle = AddObject(Kind::Key, *h.entry, std::move(k));
    return SAR_OK;
}

// Any earlier stream is replaced and its buffered input dropped. Only SGD_SM4_CBC requires the IV
// to be one block long; for other algorithms the IV is stored as given.
uint32_t SoftToken::CipherInit(HandleId key, bool encrypt, ByteView iv, uint32_t padding) {
    const Held h = Hold(key, Kind::Key);
    if (!h) return h.rc;
    SessionKey& k = KeyOf(*h.entry);
    if (padding > 1) return SAR_INVALIDPARAMERR;
    if (k.alg == SGD_SM4_CBC && iv.size() != BlockCipher::kBlock) return SAR_INVALIDPARAMERR;
    k.iv = iv.ToVector();
    k.padding = padding;
    k.encrypting = encrypt;
    (encrypt ? k.encryptReady : k.decryptReady) = true;
    (encrypt ? k.decryptReady : k.encryptReady) = false;
    k.stream = std::make_unique<BlockCipher>();
    k.streamed = 0;
    // If Init fails the stream is released, so CipherUpdate and CipherFinal then report
    // SAR_NOTINITIALIZEERR.
    if (!k.stream->Init(k.alg, ByteView(k.key.data(), k.key.size()), iv, encrypt, padding == 1)) {
        k.stream.reset();
        return SAR_FAIL;
    }
    return SAR_OK;
}

uint32_t SoftToken::CipherOutputSize(HandleId key, bool encrypt, size_t inLength,
                                     size_t* outLength) {
    const Held h = Hold(key, Kind::Key);
    if (!h) return h.rc;
    const SessionKey& k = KeyOf(*h.entry);
    // Decryption reports the input length. Padded encryption always adds up to a full block, so
    // with 16-byte blocks 30 gives 32 and 32 gives 48. Unpadded encryption rounds up, so 30 gives
    // 32 and 32 stays 32.
    if (!(encrypt ? k.encryptReady : k.decryptReady)) return SAR_NOTINITIALIZEERR;
    const size_t block = BlockCipher::kBlock;
    if (!encrypt) {
        *outLength = inLength;
    } else if (k.padding == 1) {
        *outLength = (inLength / block + 1) * block;
    } else {
        *outLength = (inLength + block - 1) / block * block;
    }
    return SAR_OK;
}

// Works apart from the stream: each call builds its own cipher from the stored key, algorithm, IV
// and padding, and leaves the stream state alone.
uint32_t SoftToken::CipherOneShot(HandleId key, bool encrypt, ByteView in, SecureBytes* out) {
    const Held h = Hold(key, Kind::Key);
    if (!h) return h.rc;
    const SessionKey& k = KeyOf(*h.entry);
    if (!(encrypt ? k.encryptReady : k.decryptReady)) return SAR_NOTINITIALIZEERR;
    if (in.size() > kMaxCipherInputSize) return SAR_INDATALENERR;
    BlockCipher cipher;
    if (!cipher.Init(k.alg, ByteView(k.key.data(), k.key.size()), ByteView(k.iv), encrypt,
                     k.padding == 1)) {
        return SAR_FAIL;
    }
    out->clear();
    if (k.padding == 0) {
        // Unpadded decryption needs whole blocks. Unpadded encryption zero-fills the input, so 20
        // bytes with 16-byte blocks become 32, of which 12 are zeros.
        if (!encrypt && in.size() % BlockCipher::kBlock != 0) return SAR_INDATALENERR;
        // Without padding the last block is filled with zero bytes.
        SecureBytes padded(in.begin(), in.end());
        padded.resize(
            (in.size() + BlockCipher::kBlock - 1) / BlockCipher::kBlock * BlockCipher::kBlock, 0);
        if (!cipher.Update(ByteView(padded.data(), padded.size()), out) || !cipher.Final(out)) {
            return SAR_FAIL;
        }
        return SAR_OK;
    }
    // With padding on, a failed decryption is taken to be bad padding, and the partial output is
    // cleared.
    if (!cipher.Update(in, out) || !cipher.Final(out)) {
        out->clear();
        return encrypt ? SAR_FAIL : SAR_DECRYPTPADERR;
    }
    return SAR_OK;
}

// Each call clears out, so out holds only the output produced from this chunk; the cipher may keep
// a partial block back until CipherFinal.
uint32_t SoftToken::CipherUpdate(HandleId key, bool encrypt, ByteView in, SecureBytes* out) {
    const Held h = Hold(key, Kind::Key);
    if (!h) return h.rc;
    SessionKey& k = KeyOf(*h.entry);
    if (!k.stream || k.encrypting != encrypt) return SAR_NOTINITIALIZEERR;
    if (in.size() > kMaxCipherInputSize) return SAR_INDATALENERR;
    out->clear();
    if (!k.stream->Update(in, out)) return SAR_FAIL;
    k.streamed += in.size();
    return SAR_OK;
}

uint32_t SoftToken::CipherFinal(HandleId key, bool encrypt, SecureBytes* out) {
    const Held h = Hold(key, Kind::Key);
    if (!h) return h.rc;
    SessionKey& k = KeyOf(*h.entry);
    if (!k.stream || k.encrypting != encrypt) return SAR_NOTINITIALIZEERR;
    out->clear();
    // The stream is dropped even on failure, so a new CipherInit is needed before further
    // streaming. Without padding a failure means a leftover partial block; with padding it means
    // bad padding.
    const bool ok = k.stream->Final(out);
    k.stream.reset();
    if (!ok) return k.padding == 0 ? SAR_INDATALENERR : SAR_DECRYPTPADERR;
    return SAR_OK;
}

// With a public key given, only SM3 is allowed. The SM2 Z value, computed from the key and the
// signer ID, is hashed before any message data. An empty ID is replaced by kDefaultSm2Id.
uint32_t SoftToken::DigestInit(HandleId device, uint32_t alg, const Sm2Point* pub, ByteView id,
                               HandleId* hash) {
    const Held h = Hold(device, Kind::Device);
    if (!h) return h.rc;
    auto digest = std::make_unique<Digest>();
    if (!digest->Init(alg)) return SAR_NOTSUPPORTYETERR;
    if (pub != nullptr) {
        if (alg != SGD_SM3) return SAR_INVALIDPARAMERR;
        const ByteView signer = id.empty() ? ByteView(std::string_view(kDefaultSm2Id)) : id;
        std::array<uint8_t, 32> z;
        if (!Sm2ZValue(*pub, signer, &z) || !digest->Update(ByteView(z.data(), z.size()))) {
            return SAR_INDATAERR;
        }
    }
    auto d = std::make_unique<DigestState>();
    d->alg = alg;
    d->digest = std::move(digest);
    *hash = AddObject(Kind::Hash, *h.entry, std::move(d));
    return SAR_OK;
}

// Uses a throwaway Digest of the same algorithm, so it works both before and after DigestFinal.
uint32_t SoftToken::DigestSize(HandleId hash, size_t* size) {
    const Held h = Hold(hash, Kind::Hash);
    if (!h) return h.rc;
    Digest probe;
    if (!probe.Init(DigestOf(*h.entry).alg)) return SAR_HASHOBJERR;
    *size = probe.Size();
    return SAR_OK;
}

uint32_t SoftToken::DigestUpdate(HandleId hash, ByteView data) {
    const Held h = Hold(hash, Kind::Hash);
    if (!h) return h.rc;
    DigestState& d = DigestOf(*h.entry);
    if (!d.digest) return SAR_HASHOBJERR;
    return d.digest->Update(data) ? SAR_OK : SAR_HASHERR;
}

uint32_t SoftToken::DigestFinal(HandleId hash, Bytes* digest) {
    const Held h = Hold(hash, Kind::Hash);
    if (!h) return h.rc;
    DigestState& d = DigestOf(*h.entry);
    if (!d.digest) return SAR_HASHOBJERR;
    // The running digest is released whatever Final returns; finalDigest is kept for RsaSignHash.
    const bool ok = d.digest->Final(&d.finalDigest);
    d.digest.reset();
    if (!ok) return SAR_HASHERR;
    *digest = d.finalDigest;
    return SAR_OK;
}

// ---- Public-key operations with outside keys ----

uint32_t SoftToken::ExtSm2Encrypt(HandleId device, const Sm2Point& pub, ByteView plain,
                                  Sm2Cipher* out) {
    const Held h = Hold(device, Kind::Device);
    if (!h) return h.rc;
    // The plaintext must be from 1 to kMaxEccPlainSize bytes; only a device handle is needed.
    if (plain.empty() || plain.size() > kMaxEccPlainSize) return SAR_INDATALENERR;
    EvpPkeyPtr key = Sm2FromPublic(pub);
    if (!key) return SAR_INVALIDPARAMERR;
    return Sm2Encrypt(key.get(), plain, out) ? SAR_OK : SAR_FAIL;
}

// A raw public-key operation with no padding, so the input must be exactly the modulus length.
uint32_t SoftToken::ExtRsaPublic(HandleId device, const RsaPublic& pub, ByteView in, Bytes* out) {
    const Held h = Hold(device, Kind::Device);
    if (!h) return h.rc;
    EvpPkeyPtr key = RsaFromPublic(pub);
    if (!key) return SAR_INVALIDPARAMERR;
    if (in.size() != RsaSize(key.get())) return SAR_INDATALENERR;
    return RsaPublicRaw(key.get(), in, out) ? SAR_OK : SAR_INDATAERR;
}

// Only key and hash handles are closed here; any other handle gives SAR_INVALIDHANDLEERR.
uint32_t SoftToken::CloseHandle(HandleId handle) {
    const Held key = Hold(handle, Kind::Key);
    if (!key && Find(handle, Kind::Hash) == nullptr) return SAR_INVALIDHANDLEERR;
    Close(handle);
    return SAR_OK;
}

}  // namespace zr::softtoken
