// The software token's model: devices, applications, PINs and containers
// behind handles, the security state (device authentication per
// connection, PIN log-ins per application), and the key operations. It
// speaks the provider's result codes but no C structures; the entry points
// convert those. State changes go through the object store at once.
//
// Log-ins live in this process's memory only: they outlive closing the
// application and disconnecting the device, and end with a wrong PIN,
// ClearSecureState / ZrClearCachePin, a change of that PIN in the state file
// (by another process, or a new token in its place), or the end of the
// process. A user
// log-in holds the application's token key, unwrapped with the PIN, for as
// long as it lasts: private keys are sealed under it, so every use of a
// private key (and every new key pair) needs the user logged in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/softtoken/SoftTokenCrypto.h"
#include "platform/softtoken/SoftTokenState.h"

namespace zr::softtoken {

using HandleId = uint64_t;

// Largest plain text of an SM2 encryption, and of one cipher call.
inline constexpr size_t kMaxEccPlainSize = 4096;
inline constexpr size_t kMaxCipherInputSize = 1u << 20;

struct DeviceInfo {
    std::string name;
    std::string serial;
    std::string label;
    std::string manufacturer;
    std::string issuer;
    uint32_t authAlg = 0;
};

struct PinInfo {
    uint32_t maxRetries = 0;
    uint32_t remaining = 0;
    bool isDefault = false;
};

struct PublicKey {
    KeyKind kind = KeyKind::None;
    Sm2Point sm2;
    RsaPublic rsa;
};

class SoftToken {
public:
    // `statePath` is asked for the state file's name whenever the token
    // re-reads its state; a new name drops every handle and log-in.
    explicit SoftToken(std::function<std::string()> statePath = DefaultStatePathSource());
    ~SoftToken();

    static std::function<std::string()> DefaultStatePathSource();

    // ---- Devices (each re-reads the state file) ----
    uint32_t EnumDevices(bool presentOnly, std::vector<std::string>* names);
    uint32_t DeviceState(std::string_view name, uint32_t* state);
    uint32_t Connect(std::string_view name, HandleId* device);
    // Closes every handle opened through the connection.
    uint32_t Disconnect(HandleId device);
    uint32_t GetDeviceInfo(HandleId device, DeviceInfo* info);
    uint32_t GenRandom(HandleId device, uint8_t* out, size_t n);
    uint32_t DevAuth(HandleId device, ByteView response);
    uint32_t ChangeDevAuthKey(HandleId device, ByteView key);

    // ---- Applications and PINs ----
    uint32_t CreateApplication(HandleId device, std::string_view name, std::string_view adminPin,
                               uint32_t adminRetries, std::string_view userPin,
                               uint32_t userRetries, uint32_t fileRights, HandleId* app);
    uint32_t EnumApplications(HandleId device, std::vector<std::string>* names);
    uint32_t DeleteApplication(HandleId device, std::string_view name);
    uint32_t OpenApplication(HandleId device, std::string_view name, HandleId* app);
    uint32_t CloseApplication(HandleId app);
    uint32_t VerifyPin(HandleId app, uint32_t type, std::string_view pin, uint32_t* remaining);
    uint32_t ChangePin(HandleId app, uint32_t type, std::string_view oldPin,
                       std::string_view newPin, uint32_t* remaining);
    uint32_t GetPinInfo(HandleId app, uint32_t type, PinInfo* info);
    uint32_t UnblockPin(HandleId app, std::string_view adminPin, std::string_view newUserPin,
                        uint32_t* remaining);
    uint32_t ClearSecureState(HandleId app);

    // ---- Containers ----
    uint32_t CreateContainer(HandleId app, std::string_view name, HandleId* container);
    uint32_t DeleteContainer(HandleId app, std::string_view name);
    uint32_t OpenContainer(HandleId app, std::string_view name, HandleId* container);
    uint32_t CloseContainer(HandleId container);
    uint32_t EnumContainers(HandleId app, std::vector<std::string>* names);
    uint32_t GetContainerType(HandleId container, uint32_t* type);
    uint32_t ImportCertificate(HandleId container, bool sign, ByteView cert);
    uint32_t ExportCertificate(HandleId container, bool sign, Bytes* cert);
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

    // True when the user of the application is logged in (for tests).
    bool UserLoggedIn(std::string_view device, std::string_view app) const;

private:
    enum class Kind { Device, Application, Container, Key, Hash };
    struct Entry;

    uint32_t Refresh();
    uint32_t Mutate(const std::function<uint32_t(TokenState&, bool*)>& change);
    // Runs `change` on the application or container as it stands in the
    // state file; a container change that succeeds is written back.
    uint32_t ChangeApplication(const std::string& device, const std::string& app,
                               const std::function<uint32_t(Application&, bool*)>& change);
    uint32_t ChangeContainer(const Entry& handle,
                             const std::function<uint32_t(Container&)>& change);
    HandleId Add(std::unique_ptr<Entry> entry);
    HandleId AddApplication(HandleId device, const std::string& deviceName, std::string_view app);
    HandleId AddContainer(HandleId app, const Entry& appEntry, std::string_view container);
    Entry* Find(HandleId id, Kind kind);
    uint32_t Lookup(HandleId id, Kind kind, Entry** entry, Device** device,
                    Application** app = nullptr, Container** container = nullptr);
    uint32_t CheckUser(const Entry& entry) const;
    // The user's token key of the handle's application (logged in).
    const SecureBytes* TokenKey(const Entry& entry) const;
    uint32_t PrivateKey(HandleId container, uint32_t keySpec, KeyKind kind, EvpPkeyPtr* key);
    // Seals an imported encryption key pair into the container (logged in).
    uint32_t StoreEncryptionKey(HandleId container, const EVP_PKEY* encKey);
    uint32_t CheckPin(Application& app, const PinKdf& cost, uint32_t type, std::string_view pin,
                      bool* changed, uint32_t* remaining, SecureBytes* tokenKey);
    void LogIn(uint32_t type, const std::string& key, SecureBytes tokenKey);
    void LogOut(uint32_t type, const std::string& key);
    // Ends the log-ins whose PIN is no longer the one they began with.
    void DropStaleLogins();
    void EraseWhere(const std::function<bool(const Entry&)>& match);

    mutable std::mutex mutex_;
    std::function<std::string()> statePath_;
    std::string path_;
    TokenState state_;
    std::map<HandleId, std::unique_ptr<Entry>> handles_;
    HandleId nextHandle_ = 1;
    struct Login {
        std::string pinCheck;  // the PIN's salt and check value when it began
        SecureBytes tokenKey;  // user log-ins: the application's token key
    };
    std::map<std::string, Login> userLogins_;
    std::map<std::string, Login> adminLogins_;
};

// The one token of the process, behind the provider's entry points.
SoftToken& TheSoftToken();

}  // namespace zr::softtoken
