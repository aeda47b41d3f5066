// Making software tokens outside the provider interface: a device with its
// application, PINs, key pairs and self-signed certificates, as the control
// tool and the tests need them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/softtoken/SoftTokenCrypto.h"
#include "platform/softtoken/SoftTokenState.h"

namespace zr::softtoken {

struct ContainerPlan {
    std::string name;
    std::string keyKind;   // "" (no keys), "sm2", "rsa1024" or "rsa2048"
    bool encKey = false;   // an encryption key pair beside the signing one
    bool certs = false;    // self-signed certificates for the key pairs
    std::string subject;   // "CN=..,O=.."; default CN=<name>
    std::string notAfter;  // YYYYMMDDHHMMSSZ; default ten years from now
};

struct DevicePlan {
    std::string name;  // 15 characters
    Bytes authKey;     // 16 bytes
    uint32_t authAlg = 0x401;
    std::string serial;  // default: the name
    std::string label;
    bool present = true;
    std::string app;  // no application when empty
    std::string adminPin;
    std::string userPin;
    uint32_t pinRetries = 6;
    // The cost of the device's PIN hashes; tests ask for a cheap one.
    PinKdf pinKdf = kDefaultPinKdf;
    std::vector<ContainerPlan> containers;
    // The CA that issues the containers' certificates (PEM texts);
    // self-signed certificates when empty.
    std::string caCertPem;
    std::string caKeyPem;
};

// Builds the device; returns what is wrong with the plan, empty on success.
std::string BuildDevice(const DevicePlan& plan, Device* out);

// A new application's two PINs, each wrapping `tokenKey`; false when a PIN
// cannot be hashed or the key cannot be wrapped.
bool NewPins(std::string_view adminPin, uint32_t adminRetries, std::string_view userPin,
             uint32_t userRetries, const PinKdf& kdf, const SecureBytes& tokenKey,
             Application* app);
// Gives the PIN a new salt and check value for `newPin` and wraps the token
// key under it.
bool SetPin(std::string_view newPin, const PinKdf& kdf, const SecureBytes& tokenKey, bool admin,
            PinState* pin);
// Fills the slot with the key pair: the private key sealed under the token key.
bool StoreKeyPair(const EVP_PKEY* key, const SecureBytes& tokenKey, std::string_view container,
                  bool sign, KeySlot* slot);

// Adds a built device to the state file; fails when the name is taken.
std::string AddDevice(const std::string& statePath, const Device& device);

}  // namespace zr::softtoken
