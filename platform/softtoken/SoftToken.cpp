#include "platform/softtoken/SoftToken.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "platform/skf/Skf.h"
#include "platform/softtoken/SoftTokenSetup.h"
#include "platform/softtoken/SoftTokenStore.h"

namespace zr::softtoken {

struct SoftToken::Entry {
    Kind kind = Kind::Device;
    HandleId device = 0;  // the connection the handle was opened through
    HandleId parent = 0;  // the application of a container
    std::string deviceName;
    std::string appName;
    std::string containerName;

    // Device connections.
    bool authenticated = false;
    SecureBytes challenge;

    // Session keys.
    SecureBytes key;
    uint32_t alg = 0;
    bool encryptReady = false;
    bool decryptReady = false;
    bool encrypting = false;
    Bytes iv;
    uint32_t padding = 0;
    std::unique_ptr<BlockCipher> stream;
    size_t streamed = 0;  // bytes given to the stream (to pad the last block)

    // Digests.
    std::unique_ptr<Digest> digest;
    Bytes finalDigest;
};

namespace {

constexpr uint32_t kMaxPinRetries = 255;
constexpr char kManufacturer[] = "ZR software token";
constexpr char kIssuer[] = "ZR";

std::string LoginKey(std::string_view device, std::string_view app) {
    std::string key(device);
    key.push_back('\n');
    key.append(app);
    return key;
}

PinState* PinOf(Application& app, uint32_t type) {
    if (type == ADMIN_TYPE) return &app.adminPin;
    if (type == USER_TYPE) return &app.userPin;
    return nullptr;
}

// What identifies a PIN as set: a new salt with every change. Empty when the
// application of the log-in key is gone.
std::string PinCheck(TokenState& state, const std::string& loginKey, uint32_t type) {
    const size_t cut = loginKey.find('\n');
    Device* d = state.FindDevice(std::string_view(loginKey).substr(0, cut));
    Application* a = d ? d->FindApplication(std::string_view(loginKey).substr(cut + 1)) : nullptr;
    const PinState* pin = a ? PinOf(*a, type) : nullptr;
    return pin ? pin->salt + ":" + pin->hash : std::string();
}

bool SameKdf(const PinKdf& a, const PinKdf& b) {
    return a.alg == b.alg && a.n == b.n && a.r == b.r && a.p == b.p && a.iterations == b.iterations;
}

// The key of a state of the first format is dropped once both PINs hold
// their own copy.
void DropPendingKey(Application& app, bool* changed) {
    if (!app.pendingKey.empty() && !app.adminPin.wrappedKey.empty() &&
        !app.userPin.wrappedKey.empty()) {
        app.pendingKey.clear();
        *changed = true;
    }
}

KeySlot& SlotOf(Container& c, uint32_t keySpec) {
    return keySpec == 1 ? c.sign : c.enc;
}

}  // namespace

SoftToken::SoftToken(std::function<std::string()> statePath) : statePath_(std::move(statePath)) {}

SoftToken::~SoftToken() = default;

std::function<std::string()> SoftToken::DefaultStatePathSource() {
    return DefaultStatePath;
}

SoftToken& TheSoftToken() {
    static SoftToken token;
    return token;
}

// ---- Plumbing ----

uint32_t SoftToken::Refresh() {
    const std::string path = statePath_();
    if (path != path_) {
        handles_.clear();
        userLogins_.clear();
        adminLogins_.clear();
        state_.devices.clear();
        path_ = path;
    }
    TokenState fresh;
    if (!StateStore(path_).Load(&fresh, nullptr)) return SAR_FILEERR;
    state_ = std::move(fresh);
    DropStaleLogins();
    return SAR_OK;
}

uint32_t SoftToken::Mutate(const std::function<uint32_t(TokenState&, bool*)>& change) {
    if (path_.empty()) {
        const uint32_t rc = Refresh();
        if (rc != SAR_OK) return rc;
    }
    TokenState after;
    const uint32_t rc = StateStore(path_).Update(change, &after, nullptr);
    if (rc != SAR_FILEERR && rc != SAR_WRITEFILEERR) {
        state_ = std::move(after);
        DropStaleLogins();
    }
    return rc;
}

uint32_t SoftToken::ChangeApplication(const std::string& device, const std::string& app,
                                      const std::function<uint32_t(Application&, bool*)>& change) {
    return Mutate([&](TokenState& s, bool* changed) -> uint32_t {
        Device* d = s.FindDevice(device);
        Application* a = d ? d->FindApplication(app) : nullptr;
        if (a == nullptr) return SAR_APPLICATION_NOT_EXISTS;
        return change(*a, changed);
    });
}

uint32_t SoftToken::ChangeContainer(const Entry& handle,
                                    const std::function<uint32_t(Container&)>& change) {
    const std::string container = handle.containerName;
    return ChangeApplication(handle.deviceName, handle.appName,
                             [&](Application& a, bool* changed) -> uint32_t {
                                 Container* c = a.FindContainer(container);
                                 if (c == nullptr) return SAR_INVALIDHANDLEERR;
                                 const uint32_t rc = change(*c);
                                 *changed = rc == SAR_OK;
                                 return rc;
                             });
}

HandleId SoftToken::AddApplication(HandleId device, const std::string& deviceName,
                                   std::string_view app) {
    auto a = std::make_unique<Entry>();
    a->kind = Kind::Application;
    a->device = device;
    a->deviceName = deviceName;
    a->appName = std::string(app);
    return Add(std::move(a));
}

HandleId SoftToken::AddContainer(HandleId app, const Entry& appEntry, std::string_view container) {
    auto c = std::make_unique<Entry>();
    c->kind = Kind::Container;
    c->device = appEntry.device;
    c->parent = app;
    c->deviceName = appEntry.deviceName;
    c->appName = appEntry.appName;
    c->containerName = std::string(container);
    return Add(std::move(c));
}

HandleId SoftToken::Add(std::unique_ptr<Entry> entry) {
    const HandleId id = nextHandle_++;
    if (entry->kind == Kind::Device) entry->device = id;
    handles_[id] = std::move(entry);
    return id;
}

SoftToken::Entry* SoftToken::Find(HandleId id, Kind kind) {
    const auto it = handles_.find(id);
    if (it == handles_.end() || it->second->kind != kind) return nullptr;
    return it->second.get();
}

uint32_t SoftToken::Lookup(HandleId id, Kind kind, Entry** entry, Device** device,
                           Application** app, Container** container) {
    Entry* e = Find(id, kind);
    if (e == nullptr) return SAR_INVALIDHANDLEERR;
    Device* d = state_.FindDevice(e->deviceName);
    if (d == nullptr || !d->present) return SAR_DEVICE_REMOVED;
    Application* a = nullptr;
    if (kind == Kind::Application || kind == Kind::Container) {
        a = d->FindApplication(e->appName);
        if (a == nullptr) return SAR_APPLICATION_NOT_EXISTS;
    }
    Container* c = nullptr;
    if (kind == Kind::Container) {
        c = a->FindContainer(e->containerName);
        if (c == nullptr) return SAR_INVALIDHANDLEERR;
    }
    if (entry) *entry = e;
    if (device) *device = d;
    if (app) *app = a;
    if (container) *container = c;
    return SAR_OK;
}

uint32_t SoftToken::CheckUser(const Entry& entry) const {
    return userLogins_.count(LoginKey(entry.deviceName, entry.appName)) ? SAR_OK
                                                                        : SAR_USER_NOT_LOGGED_IN;
}

const SecureBytes* SoftToken::TokenKey(const Entry& entry) const {
    const auto it = userLogins_.find(LoginKey(entry.deviceName, entry.appName));
    return it == userLogins_.end() ? nullptr : &it->second.tokenKey;
}

void SoftToken::LogIn(uint32_t type, const std::string& key, SecureBytes tokenKey) {
    Login login{PinCheck(state_, key, type), std::move(tokenKey)};
    if (type == ADMIN_TYPE) {
        login.tokenKey.clear();
        adminLogins_[key] = std::move(login);
    } else {
        userLogins_[key] = std::move(login);
    }
}

void SoftToken::DropStaleLogins() {
    for (auto* logins : {&userLogins_, &adminLogins_}) {
        const uint32_t type = logins == &userLogins_ ? USER_TYPE : ADMIN_TYPE;
        for (auto it = logins->begin(); it != logins->end();) {
            const std::string check = PinCheck(state_, it->first, type);
            it = check.empty() || check != it->second.pinCheck ? logins->erase(it) : std::next(it);
        }
    }
}

void SoftToken::LogOut(uint32_t type, const std::string& key) {
    if (type == ADMIN_TYPE) {
        adminLogins_.erase(key);
    } else {
        userLogins_.erase(key);
    }
}

bool SoftToken::UserLoggedIn(std::string_view device, std::string_view app) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return userLogins_.count(LoginKey(device, app)) != 0;
}

void SoftToken::EraseWhere(const std::function<bool(const Entry&)>& match) {
    for (auto it = handles_.begin(); it != handles_.end();) {
        it = match(*it->second) ? handles_.erase(it) : std::next(it);
    }
}

// ---- Devices ----

uint32_t SoftToken::EnumDevices(bool presentOnly, std::vector<std::string>* names) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t rc = Refresh();
    if (rc != SAR_OK) return rc;
    names->clear();
    for (const Device& d : state_.devices) {
        if (!presentOnly || d.present) names->push_back(d.name);
    }
    return SAR_OK;
}

uint32_t SoftToken::DeviceState(std::string_view name, uint32_t* state) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t rc = Refresh();
    if (rc != SAR_OK) return rc;
    const Device* d = state_.FindDevice(name);
    *state = d != nullptr && d->present ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
    return SAR_OK;
}

uint32_t SoftToken::Connect(std::string_view name, HandleId* device) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t rc = Refresh();
    if (rc != SAR_OK) return rc;
    const Device* d = state_.FindDevice(name);
    if (d == nullptr || !d->present) return SAR_DEVICE_REMOVED;
    auto e = std::make_unique<Entry>();
    e->kind = Kind::Device;
    e->deviceName = d->name;
    *device = Add(std::move(e));
    return SAR_OK;
}

uint32_t SoftToken::Disconnect(HandleId device) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Find(device, Kind::Device) == nullptr) return SAR_INVALIDHANDLEERR;
    EraseWhere([device](const Entry& e) { return e.device == device; });
    return SAR_OK;
}

uint32_t SoftToken::GetDeviceInfo(HandleId device, DeviceInfo* info) {
    std::lock_guard<std::mutex> lock(mutex_);
    Device* d = nullptr;
    const uint32_t rc = Lookup(device, Kind::Device, nullptr, &d);
    if (rc != SAR_OK) return rc;
    info->name = d->name;
    info->serial = d->serial;
    info->label = d->label;
    info->manufacturer = d->manufacturer.empty() ? kManufacturer : d->manufacturer;
    info->issuer = d->issuer.empty() ? kIssuer : d->issuer;
    info->authAlg = d->authAlg;
    return SAR_OK;
}

uint32_t SoftToken::GenRandom(HandleId device, uint8_t* out, size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    const uint32_t rc = Lookup(device, Kind::Device, &e, nullptr);
    if (rc != SAR_OK) return rc;
    if (n == 0 || n > kMaxCipherInputSize) return SAR_INVALIDPARAMERR;
    if (!RandomBytes(out, n)) return SAR_GENRANDERR;
    // The last random number is the device authentication challenge.
    e->challenge.assign(out, out + std::min<size_t>(n, BlockCipher::kBlock));
    return SAR_OK;
}

uint32_t SoftToken::DevAuth(HandleId device, ByteView response) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    Device* d = nullptr;
    const uint32_t rc = Lookup(device, Kind::Device, &e, &d);
    if (rc != SAR_OK) return rc;
    if (d->authAlg != SGD_SM4_ECB) return SAR_NOTSUPPORTYETERR;
    // Each challenge answers one attempt.
    SecureBytes challenge = std::move(e->challenge);
    e->challenge.clear();
    e->authenticated = false;
    if (challenge.empty() || response.size() != BlockCipher::kBlock ||
        d->authKey.size() != BlockCipher::kKeySize) {
        return SAR_FAIL;
    }
    challenge.resize(BlockCipher::kBlock, 0);
    SecureBytes expected;
    if (!Sm4Crypt(SGD_SM4_ECB, ByteView(d->authKey.data(), d->authKey.size()), {}, true,
                  ByteView(challenge.data(), challenge.size()), &expected)) {
        return SAR_FAIL;
    }
    if (CRYPTO_memcmp(expected.data(), response.data(), BlockCipher::kBlock) != 0) return SAR_FAIL;
    e->authenticated = true;
    return SAR_OK;
}

uint32_t SoftToken::ChangeDevAuthKey(HandleId device, ByteView key) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    const uint32_t rc = Lookup(device, Kind::Device, &e, nullptr);
    if (rc != SAR_OK) return rc;
    if (!e->authenticated) return SAR_FAIL;
    if (key.size() != BlockCipher::kKeySize) return SAR_INVALIDPARAMERR;
    const std::string name = e->deviceName;
    return Mutate([&](TokenState& s, bool* changed) -> uint32_t {
        Device* d = s.FindDevice(name);
        if (d == nullptr) return SAR_DEVICE_REMOVED;
        d->authKey.assign(key.begin(), key.end());
        *changed = true;
        return SAR_OK;
    });
}

// ---- Applications and PINs ----

uint32_t SoftToken::CreateApplication(HandleId device, std::string_view name,
                                      std::string_view adminPin, uint32_t adminRetries,
                                      std::string_view userPin, uint32_t userRetries,
                                      uint32_t fileRights, HandleId* app) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    Device* dev = nullptr;
    uint32_t rc = Lookup(device, Kind::Device, &e, &dev);
    if (rc != SAR_OK) return rc;
    // Only a device that proved its authentication key makes applications.
    if (!e->authenticated) return SAR_FAIL;
    if (!IsValidName(name, kMaxApplicationNameLength)) return SAR_APPLICATION_NAME_INVALID;
    if (adminPin.size() > kMaxPinLength || userPin.size() > kMaxPinLength) {
        return SAR_PIN_LEN_RANGE;
    }
    if (adminRetries == 0 || adminRetries > kMaxPinRetries || userRetries == 0 ||
        userRetries > kMaxPinRetries) {
        return SAR_INVALIDPARAMERR;
    }
    Application fresh;
    fresh.name = std::string(name);
    fresh.fileRights = fileRights;
    SecureBytes tokenKey;
    if (!NewTokenKey(&tokenKey) ||
        !NewPins(adminPin, adminRetries, userPin, userRetries, dev->pinKdf, tokenKey, &fresh)) {
        return SAR_FAIL;
    }
    const std::string deviceName = e->deviceName;
    rc = Mutate([&](TokenState& s, bool* changed) -> uint32_t {
        Device* d = s.FindDevice(deviceName);
        if (d == nullptr || !d->present) return SAR_DEVICE_REMOVED;
        if (d->FindApplication(fresh.name)) return SAR_APPLICATION_EXISTS;
        if (d->applications.size() >= kMaxApplications) return SAR_NO_ROOM;
        d->applications.push_back(fresh);
        *changed = true;
        return SAR_OK;
    });
    if (rc != SAR_OK) return rc;
    *app = AddApplication(device, deviceName, name);
    return SAR_OK;
}

uint32_t SoftToken::EnumApplications(HandleId device, std::vector<std::string>* names) {
    std::lock_guard<std::mutex> lock(mutex_);
    Device* d = nullptr;
    const uint32_t rc = Lookup(device, Kind::Device, nullptr, &d);
    if (rc != SAR_OK) return rc;
    names->clear();
    for (const Application& a : d->applications) names->push_back(a.name);
    return SAR_OK;
}

uint32_t SoftToken::DeleteApplication(HandleId device, std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    uint32_t rc = Lookup(device, Kind::Device, &e, nullptr);
    if (rc != SAR_OK) return rc;
    if (!e->authenticated) return SAR_FAIL;
    const std::string deviceName = e->deviceName;
    rc = Mutate([&](TokenState& s, bool* changed) -> uint32_t {
        Device* d = s.FindDevice(deviceName);
        if (d == nullptr) return SAR_DEVICE_REMOVED;
        auto& apps = d->applications;
        const auto it = std::find_if(apps.begin(), apps.end(),
                                     [&](const Application& a) { return a.name == name; });
        if (it == apps.end()) return SAR_APPLICATION_NOT_EXISTS;
        apps.erase(it);
        *changed = true;
        return SAR_OK;
    });
    if (rc == SAR_OK) {
        userLogins_.erase(LoginKey(deviceName, name));
        adminLogins_.erase(LoginKey(deviceName, name));
    }
    return rc;
}

uint32_t SoftToken::OpenApplication(HandleId device, std::string_view name, HandleId* app) {
    std::lock_guard<std::mutex> lock(mutex_);
    Device* d = nullptr;
    const uint32_t rc = Lookup(device, Kind::Device, nullptr, &d);
    if (rc != SAR_OK) return rc;
    if (d->FindApplication(name) == nullptr) return SAR_APPLICATION_NOT_EXISTS;
    *app = AddApplication(device, d->name, name);
    return SAR_OK;
}

uint32_t SoftToken::CloseApplication(HandleId app) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Find(app, Kind::Application) == nullptr) return SAR_INVALIDHANDLEERR;
    EraseWhere([app](const Entry& e) { return e.parent == app; });
    handles_.erase(app);
    return SAR_OK;
}

// Checks a PIN against the stored hash and keeps the retry counter: a
// wrong PIN costs one try, the last one locks the PIN, a right one restores
// the tries. An empty PIN, or one too long to be any PIN, is refused without
// costing a try.
uint32_t SoftToken::CheckPin(Application& app, const PinKdf& cost, uint32_t type,
                             std::string_view pin, bool* changed, uint32_t* remaining,
                             SecureBytes* tokenKey) {
    PinState* state = PinOf(app, type);
    if (state == nullptr) return SAR_USER_TYPE_INVALID;
    *remaining = state->remaining;
    if (state->remaining == 0) return SAR_PIN_LOCKED;
    if (pin.size() > kMaxPinLength) return SAR_PIN_LEN_RANGE;
    PinSecrets secrets;
    if (PinMatches(pin, state->kdf, state->salt, state->hash, &secrets)) {
        if (state->remaining != state->maxRetries) {
            state->remaining = state->maxRetries;
            *changed = true;
        }
        *remaining = state->remaining;
        const bool admin = type == ADMIN_TYPE;
        SecureBytes key;
        if (!state->wrappedKey.empty()) {
            if (!secrets.hasKek ||
                !Open(ByteView(secrets.kek.data(), secrets.kek.size()), ByteView(state->wrappedKey),
                      ByteView(WrapLabel(admin)), &key)) {
                return SAR_FAIL;
            }
        } else if (app.pendingKey.size() == kTokenKeySize) {
            key = app.pendingKey;
        } else {
            return SAR_FAIL;
        }
        // A hash of the first format, or of an older cost, is made anew
        // now that the PIN is known; so is a missing copy of the token key.
        if (state->wrappedKey.empty() || !SameKdf(state->kdf, cost)) {
            if (!SetPin(pin, cost, key, admin, state)) return SAR_FAIL;
            *changed = true;
        }
        DropPendingKey(app, changed);
        if (tokenKey) *tokenKey = std::move(key);
        return SAR_OK;
    }
    if (pin.empty()) return SAR_PIN_LEN_RANGE;
    --state->remaining;
    *changed = true;
    *remaining = state->remaining;
    return state->remaining == 0 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
}

uint32_t SoftToken::VerifyPin(HandleId app, uint32_t type, std::string_view pin,
                              uint32_t* remaining) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    Device* d = nullptr;
    uint32_t rc = Lookup(app, Kind::Application, &e, &d);
    if (rc != SAR_OK) return rc;
    const PinKdf cost = d->pinKdf;
    const std::string key = LoginKey(e->deviceName, e->appName);
    const std::string deviceName = e->deviceName, appName = e->appName;
    uint32_t left = 0;
    SecureBytes tokenKey;
    rc = ChangeApplication(deviceName, appName, [&](Application& a, bool* changed) -> uint32_t {
        return CheckPin(a, cost, type, pin, changed, &left, &tokenKey);
    });
    if (remaining) *remaining = left;
    if (rc == SAR_OK) {
        LogIn(type, key, std::move(tokenKey));
    } else if (rc == SAR_PIN_INCORRECT || rc == SAR_PIN_LOCKED) {
        LogOut(type, key);
    }
    return rc;
}

uint32_t SoftToken::ChangePin(HandleId app, uint32_t type, std::string_view oldPin,
                              std::string_view newPin, uint32_t* remaining) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    Device* d = nullptr;
    uint32_t rc = Lookup(app, Kind::Application, &e, &d);
    if (rc != SAR_OK) return rc;
    if (type != ADMIN_TYPE && type != USER_TYPE) return SAR_USER_TYPE_INVALID;
    if (newPin.empty() || newPin.size() > kMaxPinLength) return SAR_PIN_LEN_RANGE;
    const PinKdf cost = d->pinKdf;
    const std::string deviceName = e->deviceName, appName = e->appName;
    uint32_t left = 0;
    SecureBytes tokenKey;
    rc = ChangeApplication(deviceName, appName, [&](Application& a, bool* changed) -> uint32_t {
        const uint32_t check = CheckPin(a, cost, type, oldPin, changed, &left, &tokenKey);
        if (check != SAR_OK) return check;
        // Only this PIN's copy of the token key is wrapped anew.
        PinState* pin = PinOf(a, type);
        if (!SetPin(newPin, cost, tokenKey, type == ADMIN_TYPE, pin)) return SAR_FAIL;
        pin->isDefault = false;
        *changed = true;
        return SAR_OK;
    });
    if (remaining) *remaining = left;
    if (rc == SAR_OK) {
        LogIn(type, LoginKey(deviceName, appName), std::move(tokenKey));
    } else if (rc == SAR_PIN_INCORRECT || rc == SAR_PIN_LOCKED) {
        LogOut(type, LoginKey(deviceName, appName));
    }
    return rc;
}

uint32_t SoftToken::GetPinInfo(HandleId app, uint32_t type, PinInfo* info) {
    std::lock_guard<std::mutex> lock(mutex_);
    Application* a = nullptr;
    const uint32_t rc = Lookup(app, Kind::Application, nullptr, nullptr, &a);
    if (rc != SAR_OK) return rc;
    const PinState* pin = PinOf(*a, type);
    if (pin == nullptr) return SAR_USER_TYPE_INVALID;
    info->maxRetries = pin->maxRetries;
    info->remaining = pin->remaining;
    info->isDefault = pin->isDefault;
    return SAR_OK;
}

uint32_t SoftToken::UnblockPin(HandleId app, std::string_view adminPin, std::string_view newUserPin,
                               uint32_t* remaining) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    Device* d = nullptr;
    uint32_t rc = Lookup(app, Kind::Application, &e, &d);
    if (rc != SAR_OK) return rc;
    if (newUserPin.empty() || newUserPin.size() > kMaxPinLength) return SAR_PIN_LEN_RANGE;
    const PinKdf cost = d->pinKdf;
    const std::string deviceName = e->deviceName, appName = e->appName;
    uint32_t left = 0;
    rc = ChangeApplication(deviceName, appName, [&](Application& a, bool* changed) -> uint32_t {
        // The administrator's copy of the token key gives the user's anew.
        SecureBytes tokenKey;
        const uint32_t check = CheckPin(a, cost, ADMIN_TYPE, adminPin, changed, &left, &tokenKey);
        if (check != SAR_OK) return check;
        if (!SetPin(newUserPin, cost, tokenKey, false, &a.userPin)) return SAR_FAIL;
        a.userPin.remaining = a.userPin.maxRetries;
        a.userPin.isDefault = false;
        DropPendingKey(a, changed);
        *changed = true;
        return SAR_OK;
    });
    if (remaining) *remaining = left;
    if (rc == SAR_PIN_INCORRECT || rc == SAR_PIN_LOCKED) {
        adminLogins_.erase(LoginKey(deviceName, appName));
    }
    return rc;
}

uint32_t SoftToken::ClearSecureState(HandleId app) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = Find(app, Kind::Application);
    if (e == nullptr) return SAR_INVALIDHANDLEERR;
    userLogins_.erase(LoginKey(e->deviceName, e->appName));
    adminLogins_.erase(LoginKey(e->deviceName, e->appName));
    return SAR_OK;
}

// ---- Containers ----

uint32_t SoftToken::CreateContainer(HandleId app, std::string_view name, HandleId* container) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    uint32_t rc = Lookup(app, Kind::Application, &e, nullptr);
    if (rc != SAR_OK) return rc;
    if ((rc = CheckUser(*e)) != SAR_OK) return rc;
    if (!IsValidName(name, kMaxContainerNameLength)) return SAR_NAMELENERR;
    const std::string deviceName = e->deviceName, appName = e->appName;
    rc = ChangeApplication(deviceName, appName, [&](Application& a, bool* changed) -> uint32_t {
        if (a.FindContainer(name)) return SAR_FILE_ALREADY_EXIST;
        if (a.containers.size() >= kMaxContainers) return SAR_REACH_MAX_CONTAINER_COUNT;
        Container c;
        c.name = std::string(name);
        a.containers.push_back(std::move(c));
        *changed = true;
        return SAR_OK;
    });
    if (rc != SAR_OK) return rc;
    *container = AddContainer(app, *e, name);
    return SAR_OK;
}

uint32_t SoftToken::DeleteContainer(HandleId app, std::string_view name) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    uint32_t rc = Lookup(app, Kind::Application, &e, nullptr);
    if (rc != SAR_OK) return rc;
    if ((rc = CheckUser(*e)) != SAR_OK) return rc;
    const std::string deviceName = e->deviceName, appName = e->appName;
    return ChangeApplication(deviceName, appName, [&](Application& a, bool* changed) -> uint32_t {
        auto& list = a.containers;
        const auto it = std::find_if(list.begin(), list.end(),
                                     [&](const Container& c) { return c.name == name; });
        if (it == list.end()) return SAR_FILE_NOT_EXIST;
        list.erase(it);
        *changed = true;
        return SAR_OK;
    });
}

uint32_t SoftToken::OpenContainer(HandleId app, std::string_view name, HandleId* container) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    Application* a = nullptr;
    const uint32_t rc = Lookup(app, Kind::Application, &e, nullptr, &a);
    if (rc != SAR_OK) return rc;
    if (a->FindContainer(name) == nullptr) return SAR_FILE_NOT_EXIST;
    *container = AddContainer(app, *e, name);
    return SAR_OK;
}

uint32_t SoftToken::CloseContainer(HandleId container) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Find(container, Kind::Container) == nullptr) return SAR_INVALIDHANDLEERR;
    handles_.erase(container);
    return SAR_OK;
}

uint32_t SoftToken::EnumContainers(HandleId app, std::vector<std::string>* names) {
    std::lock_guard<std::mutex> lock(mutex_);
    Application* a = nullptr;
    const uint32_t rc = Lookup(app, Kind::Application, nullptr, nullptr, &a);
    if (rc != SAR_OK) return rc;
    names->clear();
    for (const Container& c : a->containers) names->push_back(c.name);
    return SAR_OK;
}

uint32_t SoftToken::GetContainerType(HandleId container, uint32_t* type) {
    std::lock_guard<std::mutex> lock(mutex_);
    Container* c = nullptr;
    const uint32_t rc = Lookup(container, Kind::Container, nullptr, nullptr, nullptr, &c);
    if (rc != SAR_OK) return rc;
    *type = c->type;
    return SAR_OK;
}

uint32_t SoftToken::ImportCertificate(HandleId container, bool sign, ByteView cert) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    uint32_t rc = Lookup(container, Kind::Container, &e, nullptr);
    if (rc != SAR_OK) return rc;
    if ((rc = CheckUser(*e)) != SAR_OK) return rc;
    if (cert.empty() || cert.size() > kMaxCertificateSize) return SAR_INDATALENERR;
    return ChangeContainer(*e, [&](Container& c) {
        SlotOf(c, sign ? 1 : 0).cert = cert.ToVector();
        return uint32_t{SAR_OK};
    });
}

uint32_t SoftToken::ExportCertificate(HandleId container, bool sign, Bytes* cert) {
    std::lock_guard<std::mutex> lock(mutex_);
    Container* c = nullptr;
    const uint32_t rc = Lookup(container, Kind::Container, nullptr, nullptr, nullptr, &c);
    if (rc != SAR_OK) return rc;
    const KeySlot& slot = SlotOf(*c, sign ? 1 : 0);
    if (slot.cert.empty()) return SAR_CERTNOTFOUNTERR;
    *cert = slot.cert;
    return SAR_OK;
}

uint32_t SoftToken::ExportPublicKey(HandleId container, bool sign, PublicKey* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    Container* c = nullptr;
    const uint32_t rc = Lookup(container, Kind::Container, nullptr, nullptr, nullptr, &c);
    if (rc != SAR_OK) return rc;
    const KeySlot& slot = SlotOf(*c, sign ? 1 : 0);
    if (!slot.HasKey()) return SAR_KEYNOTFOUNTERR;
    EvpPkeyPtr key = DecodePublicKey(ByteView(slot.publicKey));
    out->kind = KindOf(key.get());
    if (out->kind == KeyKind::Sm2 && Sm2PublicOf(key.get(), &out->sm2)) return SAR_OK;
    if (out->kind == KeyKind::Rsa && RsaPublicOf(key.get(), &out->rsa)) return SAR_OK;
    return SAR_KEYINFOTYPEERR;
}

// ---- Key pairs ----

uint32_t SoftToken::PrivateKey(HandleId container, uint32_t keySpec, KeyKind kind,
                               EvpPkeyPtr* key) {
    Entry* e = nullptr;
    Container* c = nullptr;
    uint32_t rc = Lookup(container, Kind::Container, &e, nullptr, nullptr, &c);
    if (rc != SAR_OK) return rc;
    const SecureBytes* tokenKey = TokenKey(*e);
    if (tokenKey == nullptr) return SAR_USER_NOT_LOGGED_IN;
    if (keySpec > 1) return SAR_INVALIDPARAMERR;
    const KeySlot& slot = SlotOf(*c, keySpec);
    if (!slot.HasKey()) return SAR_KEYNOTFOUNTERR;
    *key = OpenPrivateKey(ByteView(slot.sealedKey), ByteView(tokenKey->data(), tokenKey->size()),
                          KeyLabel(c->name, keySpec == 1));
    if (!*key) return SAR_KEYNOTFOUNTERR;
    if (kind != KeyKind::None && KindOf(key->get()) != kind) return SAR_KEYINFOTYPEERR;
    return SAR_OK;
}

uint32_t SoftToken::GenerateSm2KeyPair(HandleId container, Sm2Point* pub) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    Container* c = nullptr;
    uint32_t rc = Lookup(container, Kind::Container, &e, nullptr, nullptr, &c);
    if (rc != SAR_OK) return rc;
    if ((rc = CheckUser(*e)) != SAR_OK) return rc;
    if (c->type == CONTAINER_TYPE_RSA) return SAR_KEYINFOTYPEERR;
    EvpPkeyPtr key = GenerateSm2();
    KeySlot stored;
    if (!key || !StoreKeyPair(key.get(), *TokenKey(*e), c->name, true, &stored) ||
        !Sm2PublicOf(key.get(), pub)) {
        return SAR_FAIL;
    }
    return ChangeContainer(*e, [&](Container& target) -> uint32_t {
        if (target.type == CONTAINER_TYPE_RSA) return SAR_KEYINFOTYPEERR;
        target.sign.sealedKey = stored.sealedKey;
        target.sign.publicKey = stored.publicKey;
        target.type = CONTAINER_TYPE_ECC;
        return SAR_OK;
    });
}

uint32_t SoftToken::GenerateRsaKeyPair(HandleId container, uint32_t bits, RsaPublic* pub) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    Container* c = nullptr;
    uint32_t rc = Lookup(container, Kind::Container, &e, nullptr, nullptr, &c);
    if (rc != SAR_OK) return rc;
    if ((rc = CheckUser(*e)) != SAR_OK) return rc;
    if (bits != 1024 && bits != 2048) return SAR_RSAMODULUSLENERR;
    if (c->type == CONTAINER_TYPE_ECC) return SAR_KEYINFOTYPEERR;
    EvpPkeyPtr key = GenerateRsa(bits);
    KeySlot stored;
    if (!key || !StoreKeyPair(key.get(), *TokenKey(*e), c->name, true, &stored) ||
        !RsaPublicOf(key.get(), pub)) {
        return SAR_GENRSAKEYERR;
    }
    return ChangeContainer(*e, [&](Container& target) -> uint32_t {
        if (target.type == CONTAINER_TYPE_ECC) return SAR_KEYINFOTYPEERR;
        target.sign.sealedKey = stored.sealedKey;
        target.sign.publicKey = stored.publicKey;
        target.type = CONTAINER_TYPE_RSA;
        return SAR_OK;
    });
}

uint32_t SoftToken::StoreEncryptionKey(HandleId container, const EVP_PKEY* encKey) {
    const Entry* e = Find(container, Kind::Container);
    KeySlot stored;
    if (!StoreKeyPair(encKey, *TokenKey(*e), e->containerName, false, &stored)) return SAR_FAIL;
    return ChangeContainer(*e, [&](Container& target) {
        target.enc.sealedKey = stored.sealedKey;
        target.enc.publicKey = stored.publicKey;
        return uint32_t{SAR_OK};
    });
}

uint32_t SoftToken::ImportSm2KeyPair(HandleId container, uint32_t symAlg,
                                     ByteView encryptedPrivateKey, const Sm2Point& pub,
                                     const Sm2Cipher& wrappedKey) {
    std::lock_guard<std::mutex> lock(mutex_);
    EvpPkeyPtr signKey;
    uint32_t rc = PrivateKey(container, 1, KeyKind::Sm2, &signKey);
    if (rc != SAR_OK) return rc;
    if (symAlg == 0) {
        // No session key: the cipher holds X || Y || d for the signing key.
        SecureBytes pair;
        if (!softtoken::Sm2Decrypt(signKey.get(), wrappedKey, &pair) || pair.size() != 96) {
            return SAR_INDATAERR;
        }
        Sm2Point point;
        std::copy(pair.begin(), pair.begin() + 32, point.x.begin());
        std::copy(pair.begin() + 32, pair.begin() + 64, point.y.begin());
        EvpPkeyPtr encKey = Sm2FromPrivate(ByteView(pair.data() + 64, 32), point);
        if (!encKey) return SAR_INDATAERR;
        return StoreEncryptionKey(container, encKey.get());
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
    return StoreEncryptionKey(container, encKey.get());
}

uint32_t SoftToken::ImportRsaKeyPair(HandleId container, uint32_t symAlg, ByteView wrappedKey,
                                     ByteView encryptedKey) {
    std::lock_guard<std::mutex> lock(mutex_);
    EvpPkeyPtr signKey;
    uint32_t rc = PrivateKey(container, 1, KeyKind::Rsa, &signKey);
    if (rc != SAR_OK) return rc;
    if (symAlg != SGD_SM4_ECB && symAlg != SGD_3DES_ECB) return SAR_NOTSUPPORTYETERR;
    const size_t sessionSize = symAlg == SGD_SM4_ECB ? 16 : 24;
    SecureBytes session, der;
    if (!RsaDecryptPkcs1(signKey.get(), wrappedKey, &session) || session.size() != sessionSize) {
        return SAR_INDATAERR;
    }
    const ByteView sessionKey(session.data(), session.size());
    if (encryptedKey.size() > kMaxCipherInputSize ||
        !(symAlg == SGD_SM4_ECB ? Sm4Crypt(SGD_SM4_ECB, sessionKey, {}, false, encryptedKey, &der)
                                : TripleDesEcbDecrypt(sessionKey, encryptedKey, &der))) {
        return SAR_INDATAERR;
    }
    EvpPkeyPtr encKey = DecodeRsaPrivateKeyDer(ByteView(der.data(), der.size()));
    if (!encKey) return SAR_INDATAERR;
    const size_t bits = RsaSize(encKey.get()) * 8;
    if (bits != 1024 && bits != 2048) return SAR_RSAMODULUSLENERR;
    return StoreEncryptionKey(container, encKey.get());
}

uint32_t SoftToken::Sm2Sign(HandleId container, ByteView digest, Sm2Signature* sig) {
    std::lock_guard<std::mutex> lock(mutex_);
    EvpPkeyPtr key;
    const uint32_t rc = PrivateKey(container, 1, KeyKind::Sm2, &key);
    if (rc != SAR_OK) return rc;
    if (digest.size() != 32) return SAR_INDATALENERR;
    return Sm2SignDigest(key.get(), digest, sig) ? SAR_OK : SAR_FAIL;
}

uint32_t SoftToken::RsaSign(HandleId container, ByteView input, Bytes* sig) {
    std::lock_guard<std::mutex> lock(mutex_);
    EvpPkeyPtr key;
    const uint32_t rc = PrivateKey(container, 1, KeyKind::Rsa, &key);
    if (rc != SAR_OK) return rc;
    if (input.empty() || input.size() + 11 > RsaSize(key.get())) return SAR_INDATALENERR;
    return RsaSignPkcs1(key.get(), input, sig) ? SAR_OK : SAR_FAIL;
}

uint32_t SoftToken::RsaSignHash(HandleId container, uint32_t keySpec, HandleId hash, Bytes* sig) {
    std::lock_guard<std::mutex> lock(mutex_);
    EvpPkeyPtr key;
    const uint32_t rc = PrivateKey(container, keySpec, KeyKind::Rsa, &key);
    if (rc != SAR_OK) return rc;
    const Entry* h = Find(hash, Kind::Hash);
    if (h == nullptr) return SAR_INVALIDHANDLEERR;
    if (h->finalDigest.empty()) return SAR_HASHOBJERR;
    Bytes info = DigestInfoPrefix(h->alg);
    if (info.empty()) return SAR_NOTSUPPORTYETERR;
    info.insert(info.end(), h->finalDigest.begin(), h->finalDigest.end());
    if (info.size() + 11 > RsaSize(key.get())) return SAR_INDATALENERR;
    return RsaSignPkcs1(key.get(), ByteView(info), sig) ? SAR_OK : SAR_FAIL;
}

uint32_t SoftToken::Sm2Decrypt(HandleId container, uint32_t keySpec, const Sm2Cipher& in,
                               SecureBytes* plain) {
    std::lock_guard<std::mutex> lock(mutex_);
    EvpPkeyPtr key;
    const uint32_t rc = PrivateKey(container, keySpec, KeyKind::Sm2, &key);
    if (rc != SAR_OK) return rc;
    if (in.cipher.empty() || in.cipher.size() > kMaxEccPlainSize) return SAR_INDATALENERR;
    return softtoken::Sm2Decrypt(key.get(), in, plain) ? SAR_OK : SAR_INDATAERR;
}

uint32_t SoftToken::RsaDecrypt(HandleId container, uint32_t keySpec, ByteView in,
                               SecureBytes* plain) {
    std::lock_guard<std::mutex> lock(mutex_);
    EvpPkeyPtr key;
    const uint32_t rc = PrivateKey(container, keySpec, KeyKind::Rsa, &key);
    if (rc != SAR_OK) return rc;
    if (in.size() != RsaSize(key.get())) return SAR_INDATALENERR;
    return RsaDecryptPkcs1(key.get(), in, plain) ? SAR_OK : SAR_RSADECERR;
}

// ---- Session keys and digests ----

uint32_t SoftToken::ImportSessionKey(HandleId container, uint32_t alg, ByteView wrapped,
                                     HandleId* keyHandle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!IsSupportedBlockCipher(alg)) return SAR_NOTSUPPORTYETERR;
    EvpPkeyPtr key;
    const uint32_t rc = PrivateKey(container, 0, KeyKind::None, &key);
    if (rc != SAR_OK) return rc;
    SecureBytes session;
    if (KindOf(key.get()) == KeyKind::Sm2) {
        // An ECC cipher blob: X, Y, HASH, CipherLen, Cipher.
        ByteReader r(wrapped);
        ByteView x, y, hash, cipher;
        uint32_t n = 0;
        Sm2Cipher c;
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
    if (session.size() != BlockCipher::kKeySize) return SAR_INDATAERR;
    const Entry* c = Find(container, Kind::Container);
    auto k = std::make_unique<Entry>();
    k->kind = Kind::Key;
    k->device = c->device;
    k->deviceName = c->deviceName;
    k->key = std::move(session);
    k->alg = alg;
    *keyHandle = Add(std::move(k));
    return SAR_OK;
}

uint32_t SoftToken::SetSymmKey(HandleId device, ByteView key, uint32_t alg, HandleId* keyHandle) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    const uint32_t rc = Lookup(device, Kind::Device, &e, nullptr);
    if (rc != SAR_OK) return rc;
    if (!IsSupportedBlockCipher(alg)) return SAR_NOTSUPPORTYETERR;
    if (key.size() != BlockCipher::kKeySize) return SAR_INVALIDPARAMERR;
    auto k = std::make_unique<Entry>();
    k->kind = Kind::Key;
    k->device = device;
    k->deviceName = e->deviceName;
    k->key.assign(key.begin(), key.end());
    k->alg = alg;
    *keyHandle = Add(std::move(k));
    return SAR_OK;
}

uint32_t SoftToken::CipherInit(HandleId key, bool encrypt, ByteView iv, uint32_t padding) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* k = Find(key, Kind::Key);
    if (k == nullptr) return SAR_INVALIDHANDLEERR;
    if (padding > 1) return SAR_INVALIDPARAMERR;
    if (k->alg == SGD_SM4_CBC && iv.size() != BlockCipher::kBlock) return SAR_INVALIDPARAMERR;
    k->iv = iv.ToVector();
    k->padding = padding;
    k->encrypting = encrypt;
    (encrypt ? k->encryptReady : k->decryptReady) = true;
    (encrypt ? k->decryptReady : k->encryptReady) = false;
    k->stream = std::make_unique<BlockCipher>();
    k->streamed = 0;
    if (!k->stream->Init(k->alg, ByteView(k->key.data(), k->key.size()), iv, encrypt,
                         padding == 1)) {
        k->stream.reset();
        return SAR_FAIL;
    }
    return SAR_OK;
}

uint32_t SoftToken::CipherOutputSize(HandleId key, bool encrypt, size_t inLength,
                                     size_t* outLength) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* k = Find(key, Kind::Key);
    if (k == nullptr) return SAR_INVALIDHANDLEERR;
    if (!(encrypt ? k->encryptReady : k->decryptReady)) return SAR_NOTINITIALIZEERR;
    const size_t block = BlockCipher::kBlock;
    if (!encrypt) {
        *outLength = inLength;
    } else if (k->padding == 1) {
        *outLength = (inLength / block + 1) * block;
    } else {
        *outLength = (inLength + block - 1) / block * block;
    }
    return SAR_OK;
}

uint32_t SoftToken::CipherOneShot(HandleId key, bool encrypt, ByteView in, SecureBytes* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* k = Find(key, Kind::Key);
    if (k == nullptr) return SAR_INVALIDHANDLEERR;
    if (!(encrypt ? k->encryptReady : k->decryptReady)) return SAR_NOTINITIALIZEERR;
    if (in.size() > kMaxCipherInputSize) return SAR_INDATALENERR;
    BlockCipher cipher;
    if (!cipher.Init(k->alg, ByteView(k->key.data(), k->key.size()), ByteView(k->iv), encrypt,
                     k->padding == 1)) {
        return SAR_FAIL;
    }
    out->clear();
    if (k->padding == 0) {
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
    if (!cipher.Update(in, out) || !cipher.Final(out)) {
        out->clear();
        return encrypt ? SAR_FAIL : SAR_DECRYPTPADERR;
    }
    return SAR_OK;
}

uint32_t SoftToken::CipherUpdate(HandleId key, bool encrypt, ByteView in, SecureBytes* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* k = Find(key, Kind::Key);
    if (k == nullptr) return SAR_INVALIDHANDLEERR;
    if (!k->stream || k->encrypting != encrypt) return SAR_NOTINITIALIZEERR;
    if (in.size() > kMaxCipherInputSize) return SAR_INDATALENERR;
    out->clear();
    if (!k->stream->Update(in, out)) return SAR_FAIL;
    k->streamed += in.size();
    return SAR_OK;
}

uint32_t SoftToken::CipherFinal(HandleId key, bool encrypt, SecureBytes* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* k = Find(key, Kind::Key);
    if (k == nullptr) return SAR_INVALIDHANDLEERR;
    if (!k->stream || k->encrypting != encrypt) return SAR_NOTINITIALIZEERR;
    out->clear();
    const bool ok = k->stream->Final(out);
    k->stream.reset();
    if (!ok) return k->padding == 0 ? SAR_INDATALENERR : SAR_DECRYPTPADERR;
    return SAR_OK;
}

uint32_t SoftToken::DigestInit(HandleId device, uint32_t alg, const Sm2Point* pub, ByteView id,
                               HandleId* hash) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* e = nullptr;
    const uint32_t rc = Lookup(device, Kind::Device, &e, nullptr);
    if (rc != SAR_OK) return rc;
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
    auto h = std::make_unique<Entry>();
    h->kind = Kind::Hash;
    h->device = device;
    h->deviceName = e->deviceName;
    h->alg = alg;
    h->digest = std::move(digest);
    *hash = Add(std::move(h));
    return SAR_OK;
}

uint32_t SoftToken::DigestSize(HandleId hash, size_t* size) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* h = Find(hash, Kind::Hash);
    if (h == nullptr) return SAR_INVALIDHANDLEERR;
    Digest probe;
    if (!probe.Init(h->alg)) return SAR_HASHOBJERR;
    *size = probe.Size();
    return SAR_OK;
}

uint32_t SoftToken::DigestUpdate(HandleId hash, ByteView data) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* h = Find(hash, Kind::Hash);
    if (h == nullptr) return SAR_INVALIDHANDLEERR;
    if (!h->digest) return SAR_HASHOBJERR;
    return h->digest->Update(data) ? SAR_OK : SAR_HASHERR;
}

uint32_t SoftToken::DigestFinal(HandleId hash, Bytes* digest) {
    std::lock_guard<std::mutex> lock(mutex_);
    Entry* h = Find(hash, Kind::Hash);
    if (h == nullptr) return SAR_INVALIDHANDLEERR;
    if (!h->digest) return SAR_HASHOBJERR;
    const bool ok = h->digest->Final(&h->finalDigest);
    h->digest.reset();
    if (!ok) return SAR_HASHERR;
    *digest = h->finalDigest;
    return SAR_OK;
}

// ---- Public-key operations with outside keys ----

uint32_t SoftToken::ExtSm2Encrypt(HandleId device, const Sm2Point& pub, ByteView plain,
                                  Sm2Cipher* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t rc = Lookup(device, Kind::Device, nullptr, nullptr);
    if (rc != SAR_OK) return rc;
    if (plain.empty() || plain.size() > kMaxEccPlainSize) return SAR_INDATALENERR;
    EvpPkeyPtr key = Sm2FromPublic(pub);
    if (!key) return SAR_INVALIDPARAMERR;
    return Sm2Encrypt(key.get(), plain, out) ? SAR_OK : SAR_FAIL;
}

uint32_t SoftToken::ExtRsaPublic(HandleId device, const RsaPublic& pub, ByteView in, Bytes* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint32_t rc = Lookup(device, Kind::Device, nullptr, nullptr);
    if (rc != SAR_OK) return rc;
    EvpPkeyPtr key = RsaFromPublic(pub);
    if (!key) return SAR_INVALIDPARAMERR;
    if (in.size() != RsaSize(key.get())) return SAR_INDATALENERR;
    return RsaPublicRaw(key.get(), in, out) ? SAR_OK : SAR_INDATAERR;
}

uint32_t SoftToken::CloseHandle(HandleId handle) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (Find(handle, Kind::Key) == nullptr && Find(handle, Kind::Hash) == nullptr) {
        return SAR_INVALIDHANDLEERR;
    }
    handles_.erase(handle);
    return SAR_OK;
}

}  // namespace zr::softtoken
