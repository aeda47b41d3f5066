/*
 * Keeps RSA key containers in process memory behind handles. AcquireContext opens or creates a
 * named container under a provider. GenerateKey, ImportKey and GetUserKey hand out Key handles
 * that share the container's key pair, and CreateHash, SignHash and VerifySignature work on Hash
 * handles tied to a context. All stored state sits in one map guarded by g_mutex, and key pairs
 * are held by shared_ptr, so replacing or deleting a slot leaves existing handles usable.
 * Signatures, ciphertexts and exported moduli are little-endian, reversed from OpenSSL's
 * big-endian output.
 */
#include "platform/cryptoprov/CryptoProvider.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "base/ByteReader.h"
#include "base/DerReader.h"
#include "base/OsslPtr.h"
#include "base/SecureBuffer.h"

namespace zr::platform::cryptoprov {
namespace {

// Generated keys must lie in this range and be a whole number of bytes.
constexpr uint32_t kMinBits = 1024, kMaxBits = 4096;
// An imported blob starts with 24 header bytes: type, version, a reserved word, two algorithm ids,
// the key's modulus bits, the envelope's bits and the header size, each checked in ImportKey.
constexpr size_t kImportHeader = 24;
constexpr uint32_t kImportReserved = 1;
constexpr uint8_t kBlobVersion = 2;
constexpr char kRsaMagic[] = "RSA1";
// The key envelope's identifier of three-key triple DES, 1.3.6.1.4.1.4929.1.7.
constexpr uint8_t kOidTripleDes[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0xA6, 0x41, 0x01, 0x07};

struct KeyPair {
    uint32_t algorithm = 0;
    EvpPkeyPtr pkey;
    std::vector<uint8_t> certificate;
};

struct Container {
    std::shared_ptr<KeyPair> exchange;
    std::shared_ptr<KeyPair> signature;
};

// provider name -> container name -> container, in name order.
std::mutex g_mutex;
// The map is never freed, so it stays usable by code that runs during static destruction at exit.
std::map<std::string, std::map<std::string, Container>>& Providers() {
    static auto* providers = new std::map<std::string, std::map<std::string, Container>>();
    return *providers;
}

// Accepts either a key spec or its RSA algorithm id and maps both to the spec; any other value
// gives 0, which callers treat as unsupported.
uint32_t SpecOf(uint32_t algorithm) {
    switch (algorithm) {
        case kKeyExchange:
        case kAlgRsaKeyExchange:
            return kKeyExchange;
        case kSignature:
        case kAlgRsaSign:
            return kSignature;
        default:
            return 0;
    }
}

const EVP_MD* DigestOf(uint32_t algorithm) {
    switch (algorithm) {
        case kAlgMd5:
            return EVP_md5();
        case kAlgSha1:
            return EVP_sha1();
        case kAlgSha256:
            return EVP_sha256();
        case kAlgSha384:
            return EVP_sha384();
        case kAlgSha512:
            return EVP_sha512();
        case kAlgSm3:
            return EVP_sm3();
        default:
            return nullptr;
    }
}

void PutLe32(std::vector<uint8_t>* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t GetLe32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

size_t ModulusBytes(const EVP_PKEY* pkey) {
    return static_cast<size_t>(EVP_PKEY_get_size(pkey));
}

}  // namespace

struct Context {
    std::string provider;
    std::string container;  // empty with kVerifyContext
    bool verifyOnly = false;
    // Index, in name order, of the next name EnumContainer returns.
    size_t enumAt = 0;
};

struct Key {
    std::shared_ptr<KeyPair> pair;
};

struct Hash {
    Context* context = nullptr;
    uint32_t algorithm = 0;
    EvpMdCtxPtr md;
    std::vector<uint8_t> digest;  // once finished
};

namespace {

// The container of a context, under g_mutex.
Container* Find(const Context* context) {
    auto p = Providers().find(context->provider);
    if (p == Providers().end()) return nullptr;
    auto c = p->second.find(context->container);
    return c == p->second.end() ? nullptr : &c->second;
}

std::shared_ptr<KeyPair>* SlotOf(Container* c, uint32_t spec) {
    if (spec == kKeyExchange) return &c->exchange;
    if (spec == kSignature) return &c->signature;
    return nullptr;
}

bool FinishHash(Hash* hash) {
    // The digest is computed once and kept, so a hash can be signed or verified again, while
    // HashData refuses more data after that.
    if (!hash->digest.empty()) return true;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    if (EVP_DigestFinal_ex(hash->md.get(), out, &n) != 1) return false;
    hash->digest.assign(out, out + n);
    return true;
}

EvpPkeyCtxPtr SignCtx(EVP_PKEY* pkey, const EVP_MD* md, bool verify) {
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(pkey, nullptr));
    // PKCS #1 v1.5 padding with the digest set makes OpenSSL wrap the raw digest in its DigestInfo
    // before signing, so callers pass only the hash bytes.
    if (!ctx || (verify ? EVP_PKEY_verify_init(ctx.get()) : EVP_PKEY_sign_init(ctx.get())) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_CTX_set_signature_md(ctx.get(), md) != 1) {
        return nullptr;
    }
    return ctx;
}

// The envelope's session key under the exchange key, and the RSAPrivateKey
// under the session key.
EvpPkeyPtr OpenEnvelope(EVP_PKEY* exchange, ByteView envelope) {
    DerReader outer(envelope), seq;
    ByteView version, keyAlg, cipherOid, wrapped, sealed;
    // Expects exactly SEQUENCE { INTEGER, OID, OID, OCTET STRING, OCTET STRING } with nothing
    // after it, and only triple DES as the cipher.
    if (!outer.Enter(0x30, &seq) || !seq.Read(0x02, &version) || !seq.Read(0x06, &keyAlg) ||
        !seq.Read(0x06, &cipherOid) || !seq.Read(0x04, &wrapped) || !seq.Read(0x04, &sealed) ||
        !seq.AtEnd() || !outer.AtEnd() ||
        cipherOid != ByteView(kOidTripleDes, sizeof kOidTripleDes)) {
        return nullptr;
    }
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(exchange, nullptr));
    SecureBytes session(ModulusBytes(exchange));
    size_t sessionLen = session.size();
    // The unwrapped session key must be 24 bytes, three 8-byte DES keys; the size limit keeps
    // sealed.size() within int for the cipher calls below.
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), session.data(), &sessionLen, wrapped.data(), wrapped.size()) !=
            1 ||
        sessionLen != 24 || sealed.size() > INT_MAX - 8) {
        return nullptr;
    }
    EvpCipherCtxPtr cipher(EVP_CIPHER_CTX_new());
    // OpenSSL asks for one cipher block of room beyond the input length; the DES block is 8 bytes.
    SecureBytes der(sealed.size() + 8);
    int n = 0, last = 0;
    // ECB takes no IV, so the IV argument is null.
    if (!cipher ||
        EVP_DecryptInit_ex(cipher.get(), EVP_des_ede3_ecb(), nullptr, session.data(), nullptr) !=
            1 ||
        EVP_DecryptUpdate(cipher.get(), der.data(), &n, sealed.data(),
                          static_cast<int>(sealed.size())) != 1 ||
        EVP_DecryptFinal_ex(cipher.get(), der.data() + n, &last) != 1) {
        return nullptr;
    }
    const uint8_t* p = der.data();
    const long len = n + last;
    EvpPkeyPtr pkey(d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &p, len));
    // The decoded key must use every decrypted byte; trailing data is refused.
    if (!pkey || p != der.data() + len) return nullptr;
    return pkey;
}

}  // namespace

uint32_t AcquireContext(const char* container, const char* provider, uint32_t flags,
                        Context** context) {
    // Without an out pointer no handle can be returned, so this fails before touching the store.
    if (context == nullptr) return kNteBadFlags;
    *context = nullptr;
    if (provider == nullptr || provider[0] == '\0') return kNteBadKeysetParam;
    const std::string name = container != nullptr ? container : "";
    std::lock_guard<std::mutex> lock(g_mutex);
    // operator[] creates the provider's entry on first use, so a call that gets this far leaves
    // the provider listed even when it then fails.
    auto& containers = Providers()[provider];
    // Flags are compared as whole values, not as bits. A verify-only context names no container,
    // and GenerateKey refuses it.
    if (flags == kVerifyContext) {
        *context = new Context{provider, "", true, 0};
        return kOk;
    }
    // Deleting returns no context; the pairs of the erased container live on in any Key handles
    // still open.
    if (flags == kDeleteKeyset) return containers.erase(name) == 1 ? kOk : kNteBadKeyset;
    if (flags == kNewKeyset) {
        if (containers.count(name) != 0) return kNteExists;
        containers[name];
    } else if (flags != 0) {
        return kNteBadFlags;
    } else if (containers.count(name) == 0) {
        return kNteBadKeyset;
    }
    *context = new Context{provider, name, false, 0};
    return kOk;
}

void ReleaseContext(Context* context) {
    delete context;
}

uint32_t EnumContainer(Context* context, bool first, std::string* name) {
    if (context == nullptr || name == nullptr) return kNteBadFlags;
    std::lock_guard<std::mutex> lock(g_mutex);
    // Position-based: enumAt 2 yields the third name in name order, so containers created or
    // deleted between calls shift which name comes next.
    const auto& containers = Providers()[context->provider];
    if (first) context->enumAt = 0;
    if (context->enumAt >= containers.size()) return kErrNoMoreItems;
    auto it = containers.begin();
    std::advance(it, static_cast<long>(context->enumAt++));
    *name = it->first;
    return kOk;
}

uint32_t GenerateKey(Context* context, uint32_t algorithm, uint32_t flags, Key** key) {
    if (context == nullptr || key == nullptr || context->verifyOnly) return kNteBadKeyset;
    *key = nullptr;
    const uint32_t spec = SpecOf(algorithm);
    if (spec == 0) return kNteBadAlgId;
    // The upper 16 bits give the modulus size and the lower 16 must be zero, e.g. flags 0x08000000
    // asks for 2048 bits.
    const uint32_t bits = flags >> 16;
    if ((flags & 0xFFFF) != 0 || bits < kMinBits || bits > kMaxBits || bits % 8 != 0) {
        return kNteBadFlags;
    }
    // Generation runs before the lock is taken, and the container is looked up afterwards, so it
    // may have been deleted meanwhile. The new pair then replaces the slot's old one, which open
    // Key handles keep alive.
    EvpPkeyPtr pkey(EVP_RSA_gen(bits));
    if (!pkey) return kNteBadData;
    auto pair = std::make_shared<KeyPair>();
    pair->algorithm = spec == kKeyExchange ? kAlgRsaKeyExchange : kAlgRsaSign;
    pair->pkey = std::move(pkey);
    std::lock_guard<std::mutex> lock(g_mutex);
    Container* c = Find(context);
    if (c == nullptr) return kNteBadKeyset;
    *SlotOf(c, spec) = pair;
    *key = new Key{pair};
    return kOk;
}

uint32_t GetUserKey(Context* context, uint32_t keySpec, Key** key) {
    if (context == nullptr || key == nullptr) return kNteBadKeyset;
    *key = nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    Container* c = Find(context);
    if (c == nullptr) return kNteBadKeyset;
    std::shared_ptr<KeyPair>* slot = SlotOf(c, keySpec);
    if (slot == nullptr || !*slot) return kNteNoKey;
    *key = new Key{*slot};
    return kOk;
}

void DestroyKey(Key* key) {
    delete key;
}

uint32_t ExportPublicKey(Key* key, std::vector<uint8_t>* blob) {
    if (key == nullptr || blob == nullptr) return kNteBadFlags;
    BIGNUM* n = nullptr;
    BIGNUM* e = nullptr;
    // Each fetch yields a BIGNUM that the BnPtrs below own before either is checked, so the early
    // returns free them.
    EVP_PKEY_get_bn_param(key->pair->pkey.get(), OSSL_PKEY_PARAM_RSA_N, &n);
    EVP_PKEY_get_bn_param(key->pair->pkey.get(), OSSL_PKEY_PARAM_RSA_E, &e);
    BnPtr nOwn(n), eOwn(e);
    const size_t modulus = ModulusBytes(key->pair->pkey.get());
    // The exponent must fit the blob's 32-bit field; 65537, for instance, takes 3 bytes.
    if (n == nullptr || e == nullptr || BN_num_bytes(e) > 4) return kNteBadData;
    // Layout: type, version, two zero bytes, algorithm id, "RSA1", modulus bits, exponent, then
    // the modulus little-endian. A 2048-bit key gives 20 + 256 = 276 bytes.
    blob->assign({kPublicKeyBlob, kBlobVersion, 0, 0});
    PutLe32(blob, key->pair->algorithm);
    blob->insert(blob->end(), kRsaMagic, kRsaMagic + 4);
    PutLe32(blob, static_cast<uint32_t>(modulus * 8));
    PutLe32(blob, static_cast<uint32_t>(BN_get_word(e)));
    std::vector<uint8_t> le(modulus);
    if (BN_bn2lebinpad(n, le.data(), static_cast<int>(modulus)) < 0) return kNteBadData;
    blob->insert(blob->end(), le.begin(), le.end());
    return kOk;
}

uint32_t GetKeyParam(Key* key, uint32_t param, std::vector<uint8_t>* value) {
    if (key == nullptr || value == nullptr || param != kKeyParamCertificate) return kNteBadFlags;
    std::lock_guard<std::mutex> lock(g_mutex);
    // The certificate lives in the shared pair, so every handle to the pair sees the one set last;
    // an empty one reads as absent.
    if (key->pair->certificate.empty()) return kNteNoKey;
    *value = key->pair->certificate;
    return kOk;
}

uint32_t SetKeyParam(Key* key, uint32_t param, const uint8_t* value, size_t length) {
    if (key == nullptr || value == nullptr || param != kKeyParamCertificate) return kNteBadFlags;
    std::lock_guard<std::mutex> lock(g_mutex);
    // A length of 0 clears the certificate, after which GetKeyParam reports kNteNoKey.
    key->pair->certificate.assign(value, value + length);
    return kOk;
}

uint32_t ImportKey(Context* context, const uint8_t* blob, size_t length, Key** key) {
    if (context == nullptr || blob == nullptr || key == nullptr) return kNteBadFlags;
    *key = nullptr;
    // Byte 0 is the blob type, byte 1 the version, and bytes 2 and 3 a little-endian word that
    // must equal kImportReserved.
    if (length < kImportHeader || blob[0] != kPrivateKeyBlob || blob[1] != kBlobVersion ||
        (blob[2] | blob[3] << 8) != kImportReserved) {
        return kNteBadData;
    }
    if (GetLe32(blob + 4) != kAlgRsaKeyExchange || GetLe32(blob + 8) != kAlgRsaKeyExchange) {
        return kNteBadAlgId;
    }
    const uint32_t dataBits = GetLe32(blob + 16);
    // The envelope's bit count must match the bytes after the header. A 1224-byte blob carries
    // 1200 envelope bytes, so 9600 bits.
    if (GetLe32(blob + 20) != kImportHeader || dataBits % 8 != 0 ||
        dataBits / 8 != length - kImportHeader) {
        return kNteBadLen;
    }
    // The envelope is sealed to one of the container's keys: the exchange
    // key (a PFX's pair) or the signing key (a pair issued with it).
    std::shared_ptr<KeyPair> keys[2];
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        Container* c = Find(context);
        if (c == nullptr) return kNteBadKeyset;
        keys[0] = c->exchange;
        keys[1] = c->signature;
    }
    EvpPkeyPtr pkey;
    // The exchange key is tried first, and the signing key only when that one is absent or fails
    // to open the envelope.
    for (const auto& k : keys) {
        if (k && !pkey) {
            pkey =
                OpenEnvelope(k->pkey.get(), ByteView(blob + kImportHeader, length - kImportHeader));
        }
    }
    if (!keys[0] && !keys[1]) return kNteNoKey;
    if (!pkey) return kNteBadData;
    // The field at byte 12 must give the imported key's modulus bits.
    if (ModulusBytes(pkey.get()) * 8 != GetLe32(blob + 12)) return kNteBadLen;
    auto pair = std::make_shared<KeyPair>();
    pair->algorithm = kAlgRsaKeyExchange;
    pair->pkey = std::move(pkey);
    std::lock_guard<std::mutex> lock(g_mutex);
    // The lock was dropped for the RSA work, so the container is looked up again; the imported
    // pair always takes the exchange slot.
    Container* c = Find(context);
    if (c == nullptr) return kNteBadKeyset;
    c->exchange = pair;
    *key = new Key{pair};
    return kOk;
}

uint32_t CreateHash(Context* context, uint32_t algorithm, Hash** hash) {
    if (context == nullptr || hash == nullptr) return kNteBadFlags;
    *hash = nullptr;
    const EVP_MD* md = DigestOf(algorithm);
    if (md == nullptr) return kNteBadAlgId;
    auto h = std::make_unique<Hash>();
    // The hash keeps the context by pointer, and SignHash reads it, so the context must outlive
    // the hash.
    h->context = context;
    h->algorithm = algorithm;
    h->md.reset(EVP_MD_CTX_new());
    if (!h->md || EVP_DigestInit_ex(h->md.get(), md, nullptr) != 1) return kNteBadData;
    *hash = h.release();
    return kOk;
}

uint32_t HashData(Hash* hash, const uint8_t* data, size_t length) {
    if (hash == nullptr || (data == nullptr && length != 0)) return kNteBadFlags;
    if (!hash->digest.empty()) return kNteBadFlags;  // already signed
    return EVP_DigestUpdate(hash->md.get(), data, length) == 1 ? kOk : kNteBadData;
}

void DestroyHash(Hash* hash) {
    delete hash;
}

uint32_t SignHash(Hash* hash, uint32_t keySpec, uint8_t* signature, uint32_t* length) {
    if (hash == nullptr || length == nullptr) return kNteBadFlags;
    Key* key = nullptr;
    uint32_t rc = GetUserKey(hash->context, keySpec, &key);
    if (rc != kOk) return rc;
    std::unique_ptr<Key> own(key);
    const size_t size = ModulusBytes(key->pair->pkey.get());
    // A null buffer asks for the size only, and a short one gets the size with kErrMoreData; the
    // hash is finished only once the buffer fits.
    if (signature == nullptr) {
        *length = static_cast<uint32_t>(size);
        return kOk;
    }
    if (*length < size) {
        *length = static_cast<uint32_t>(size);
        return kErrMoreData;
    }
    if (!FinishHash(hash)) return kNteBadData;
    EvpPkeyCtxPtr ctx = SignCtx(key->pair->pkey.get(), DigestOf(hash->algorithm), false);
    size_t out = size;
    if (!ctx ||
        EVP_PKEY_sign(ctx.get(), signature, &out, hash->digest.data(), hash->digest.size()) != 1) {
        return kNteBadData;
    }
    // OpenSSL writes big-endian, so the output is reversed in place to little-endian.
    std::reverse(signature, signature + out);
    *length = static_cast<uint32_t>(out);
    return kOk;
}

uint32_t VerifySignature(Hash* hash, const uint8_t* signature, uint32_t length, Key* key) {
    if (hash == nullptr || signature == nullptr || key == nullptr) return kNteBadFlags;
    if (!FinishHash(hash)) return kNteBadData;
    // The little-endian signature is turned back to big-endian for OpenSSL; the key passed in is
    // used, not the context's.
    std::vector<uint8_t> be(signature, signature + length);
    std::reverse(be.begin(), be.end());
    EvpPkeyCtxPtr ctx = SignCtx(key->pair->pkey.get(), DigestOf(hash->algorithm), true);
    if (!ctx) return kNteBadData;
    return EVP_PKEY_verify(ctx.get(), be.data(), be.size(), hash->digest.data(),
                           hash->digest.size()) == 1
               ? kOk
               : kNteBadSignature;
}

uint32_t Encrypt(Key* key, uint8_t* data, uint32_t* length, uint32_t room) {
    if (key == nullptr || data == nullptr || length == nullptr) return kNteBadFlags;
    const size_t size = ModulusBytes(key->pair->pkey.get());
    // PKCS #1 v1.5 needs 11 bytes of padding, so a 2048-bit (256-byte) key takes at most 245
    // bytes, and data must have room for the full 256-byte result.
    if (*length + 11 > size) return kNteBadLen;
    if (room < size) {
        *length = static_cast<uint32_t>(size);
        return kErrMoreData;
    }
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key->pair->pkey.get(), nullptr));
    std::vector<uint8_t> out(size);
    size_t outLen = size;
    if (!ctx || EVP_PKEY_encrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_encrypt(ctx.get(), out.data(), &outLen, data, *length) != 1) {
        return kNteBadData;
    }
    // The ciphertext replaces the plaintext in data, reversed to little-endian.
    std::reverse_copy(out.begin(), out.begin() + static_cast<long>(outLen), data);
    *length = static_cast<uint32_t>(outLen);
    return kOk;
}

uint32_t Decrypt(Key* key, uint8_t* data, uint32_t* length) {
    if (key == nullptr || data == nullptr || length == nullptr) return kNteBadFlags;
    const size_t size = ModulusBytes(key->pair->pkey.get());
    // The input must be exactly one modulus long. It is reversed to big-endian, and the plaintext
    // written back in place keeps its own byte order.
    if (*length != size) return kNteBadLen;
    std::vector<uint8_t> be(data, data + size);
    std::reverse(be.begin(), be.end());
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(key->pair->pkey.get(), nullptr));
    SecureBytes out(size);
    size_t outLen = size;
    if (!ctx || EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
        EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_decrypt(ctx.get(), out.data(), &outLen, be.data(), be.size()) != 1) {
        return kNteBadData;
    }
    std::memcpy(data, out.data(), outLen);
    *length = static_cast<uint32_t>(outLen);
    return kOk;
}

void ResetProviders() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Existing contexts then find no container and get kNteBadKeyset, while open Key handles keep
    // their pairs.
    Providers().clear();
}

}  // namespace zr::platform::cryptoprov
