// The software token's model: devices, applications with their PINs, and
// containers behind handles, and the security state (device authentication
// per connection, PIN log-ins per application). It speaks the provider's
// result codes but no C structures; the entry points convert those. State
// changes go through the object store at once. The key operations
// (SoftToken.h) build on it.
//
// Log-ins live in this process's memory only: they outlive closing the
// application and disconnecting the device, and end with a wrong PIN,
// ClearSecureState / ZrClearCachePin, a change of that PIN in the state file
// (by another process, or a new token in its place), or the end of the
// process. A user log-in holds the application's token key, unwrapped with
// the PIN, for as long as it lasts: private keys are sealed under it, so
// every use of a private key (and every new key pair) needs the user logged
// in.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/skf/Skf.h"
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

// The key pair of a container by key spec: 1 signing, 0 encryption.
inline KeySlot& SlotOf(Container& c, uint32_t keySpec) {
    return keySpec == 1 ? c.sign : c.enc;
}

class TokenModel {
public:
    // `statePath` is asked for the state file's name whenever the token
    // re-reads its state; a new name drops every handle and log-in.
    explicit TokenModel(std::function<std::string()> statePath);
    ~TokenModel();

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

    // True when the user of the application is logged in (for tests).
    bool UserLoggedIn(std::string_view device, std::string_view app) const;

protected:
    enum class Kind { Device, Application, Container, Key, Hash };

    // What a handle of the key operations holds (a session key, a digest).
    // The model keeps it with the handle and knows nothing more of it.
    struct HandleObject {
        virtual ~HandleObject() = default;
    };

    struct Entry {
        Kind kind = Kind::Device;
        HandleId device = 0;  // the connection the handle was opened through
        HandleId parent = 0;  // the application of a container
        std::string deviceName;
        std::string appName;
        std::string containerName;
        // Device connections.
        bool authenticated = false;
        SecureBytes challenge;
        // Keys and digests.
        std::unique_ptr<HandleObject> object;
    };

    // How much an operation needs of its handle.
    enum class Need {
        kHandle,    // the handle alone
        kState,     // and what it stands for in the state: the device
                    // present, the application and the container there
        kLoggedIn,  // and the user of its application logged in
    };

    // The opening every operation shares: the token's lock, held for as long
    // as this lives, and the handle with what it stands for in the state.
    class Held {
    public:
        explicit operator bool() const { return rc == SAR_OK; }

        uint32_t rc = SAR_OK;  // why the handle cannot be used, when it cannot
        Entry* entry = nullptr;
        Device* device = nullptr;
        Application* app = nullptr;
        Container* container = nullptr;

    private:
        friend class TokenModel;
        explicit Held(std::mutex& mutex) : lock_(mutex) {}
        std::unique_lock<std::mutex> lock_;
    };

    // Locks the token and looks the handle up as `need` says. Key and digest
    // handles live in this process alone: kHandle and kState are the same
    // for them.
    Held Hold(HandleId id, Kind kind, Need need = Need::kState);
    // Locks the token and reads its state afresh.
    Held HoldFresh();

    // Holding the lock: the handle of that kind, or null.
    Entry* Find(HandleId id, Kind kind);
    HandleId Add(std::unique_ptr<Entry> entry);
    void Close(HandleId id) { handles_.erase(id); }
    // The user's token key of the handle's application (logged in), or null.
    const SecureBytes* TokenKey(const Entry& entry) const;
    // Runs `change` on the container as it stands in the state file; a
    // change that succeeds is written back.
    uint32_t ChangeContainer(const Entry& handle,
                             const std::function<uint32_t(Container&)>& change);

private:
    uint32_t Refresh();
    uint32_t Mutate(const std::function<uint32_t(TokenState&, bool*)>& change);
    // Runs `change` on the application as it stands in the state file.
    uint32_t ChangeApplication(const std::string& device, const std::string& app,
                               const std::function<uint32_t(Application&, bool*)>& change);
    HandleId AddApplication(HandleId device, const std::string& deviceName, std::string_view app);
    HandleId AddContainer(HandleId app, const Entry& appEntry, std::string_view container);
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

}  // namespace zr::softtoken
