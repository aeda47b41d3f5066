// What a software token holds: devices, their applications with PINs, and
// containers with key pairs and certificates; and its text form, the JSON
// state file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/SecureBuffer.h"
#include "platform/softtoken/SoftTokenCrypto.h"

namespace zr::softtoken {

// Limits of the token, as a real key has them.
inline constexpr size_t kDeviceNameLength = 15;  // exactly
inline constexpr size_t kMaxSerialLength = 32;
inline constexpr size_t kMaxLabelLength = 32;
inline constexpr size_t kMaxApplicationNameLength = 32;
inline constexpr size_t kMaxContainerNameLength = 64;
inline constexpr size_t kMaxPinLength = 32;
inline constexpr size_t kMaxContainers = 15;
inline constexpr size_t kMaxApplications = 8;
inline constexpr size_t kMaxCertificateSize = 8192;

struct PinState {
    PinKdf kdf = kDefaultPinKdf;
    std::string salt;  // hex
    std::string hash;  // hex, the PIN's check value
    Bytes wrappedKey;  // the token key sealed under the PIN's key; empty: none yet
    uint32_t maxRetries = 0;
    uint32_t remaining = 0;
    bool isDefault = false;  // never changed since the application was made
};

struct KeySlot {
    Bytes sealedKey;            // the private key (SealPrivateKey), empty when no key pair
    Bytes publicKey;            // its SubjectPublicKeyInfo DER
    std::vector<uint8_t> cert;  // DER as imported, empty when none

    bool HasKey() const { return !sealedKey.empty(); }
};

// The label a slot's private key is sealed with.
std::string KeyLabel(std::string_view container, bool sign);
// The label of a PIN's copy of the token key.
std::string_view WrapLabel(bool admin);

struct Container {
    std::string name;
    uint32_t type = 0;  // 0 empty, 1 RSA, 2 SM2
    KeySlot sign;
    KeySlot enc;
};

struct Application {
    std::string name;
    uint32_t fileRights = 0;
    PinState adminPin;
    PinState userPin;
    // The token key in clear, only in a state read from the first format,
    // until each PIN has wrapped its own copy.
    SecureBytes pendingKey;
    std::vector<Container> containers;

    Container* FindContainer(std::string_view containerName);
};

struct Device {
    std::string name;
    bool present = true;
    std::string serial;
    std::string label;
    std::string manufacturer;
    std::string issuer;
    uint32_t authAlg = 0;
    SecureBytes authKey;
    PinKdf pinKdf = kDefaultPinKdf;  // for the PIN hashes made from now on
    std::vector<Application> applications;

    Application* FindApplication(std::string_view appName);
};

struct TokenState {
    std::vector<Device> devices;

    Device* FindDevice(std::string_view deviceName);
};

// Names the token accepts: printable ASCII without blanks, 1 to max
// characters (device names exactly kDeviceNameLength).
bool IsValidName(std::string_view name, size_t maxLength);
bool IsValidDeviceName(std::string_view name);

// JSON text of the state. Parsing checks every field and limit; on failure
// *error says what is wrong and *out is unspecified. A state of the first
// format (private keys and the token key not yet apart) is read into the
// current form: each application gets a new token key, held in pendingKey,
// that seals its private keys; the next write stores that form.
SecureString SerializeState(const TokenState& state);
bool ParseState(std::string_view json, TokenState* out, std::string* error);

}  // namespace zr::softtoken
