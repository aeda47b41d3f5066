/*
 * Gives handle-based access to software tokens whose devices, applications, PINs and containers
 * live in a state file read and written through StateStore. Every public call starts with Hold,
 * which resolves a handle against the cached state_, or with HoldFresh, which reloads the file
 * first; both build their Held on mutex_. Changes go through Mutate, which runs a change callback
 * inside StateStore::Update and then adopts the resulting state. Logins are kept in memory, keyed
 * by device and application name, and each one records the PIN's salt and hash as they were at
 * log-in. After every load or change, DropStaleLogins discards any login whose application is gone
 * or whose PIN record differs, so a PIN change anywhere ends older sessions.
 */
#include "platform/softtoken/SoftTokenModel.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "platform/softtoken/SoftTokenSetup.h"
#include "platform/softtoken/SoftTokenStore.h"

namespace zr::softtoken {

namespace {

// Upper bound on the retry counts that CreateApplication accepts; the lower bound is 1.
constexpr uint32_t kMaxPinRetries = 255;
// Used by GetDeviceInfo only when the stored manufacturer is empty; kIssuer plays the same part
// for the issuer.
constexpr char kManufacturer[] = "ZR software token";
constexpr char kIssuer[] = "ZR";

// Joins the two names with a newline, so device "D1" and app "A" give "D1\nA"; PinCheck splits the
// key again at the first newline.
std::string LoginKey(std::string_view device, std::string_view app) {
    std::string key(device);
    key.push_back('\n');
    key.append(app);
    return key;
}

// Any type other than ADMIN_TYPE or USER_TYPE yields null, which the callers turn into
// SAR_USER_TYPE_INVALID.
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
    // DropStaleLogins compares this string with the one LogIn stored, so a rehash or a new PIN
    // invalidates the login.
    return pin ? pin->salt + ":" + pin->hash : std::string();
}

// All five cost fields must match; any difference makes CheckPin hash the PIN again under the
// device's current cost.
bool SameKdf(const PinKdf& a, const PinKdf& b) {
    return a.alg == b.alg && a.n == b.n && a.r == b.r && a.p == b.p && a.iterations == b.iterations;
}

// The key of a state of the first format is dropped once both PINs hold
// their own copy.
void DropPendingKey(Application& app, bool* changed) {
    // The pending key stays while either PIN lacks a wrapped copy, because CheckPin falls back to
    // it for that PIN.
    if (!app.pendingKey.empty() && !app.adminPin.wrappedKey.empty() &&
        !app.userPin.wrappedKey.empty()) {
        app.pendingKey.clear();
        *changed = true;
    }
}

}  // namespace

// The path callback is asked again on each Refresh, so the state file may move between calls.
TokenModel::TokenModel(std::function<std::string()> statePath) : statePath_(std::move(statePath)) {}

TokenModel::~TokenModel() = default;

std::function<std::string()> TokenModel::DefaultStatePathSource() {
    return DefaultStatePath;
}

// ---- The opening of every operation ----

TokenModel::Held TokenModel::Hold(HandleId id, Kind kind, Need need) {
    // Resolves against the cached state_ without reloading, so it sees the file as of the last
    // Refresh or Mutate.
    Held h(mutex_);
    h.entry = Find(id, kind);
    if (h.entry == nullptr) {
        h.rc = SAR_INVALIDHANDLEERR;
        return h;
    }
    // Key and Hash handles, and calls that need only the handle, stop here, so h.device, h.app and
    // h.container stay unset for them.
    if (need == Need::kHandle || kind == Kind::Key || kind == Kind::Hash) return h;
    h.device = state_.FindDevice(h.entry->deviceName);
    if (h.device == nullptr || !h.device->present) {
        h.rc = SAR_DEVICE_REMOVED;
        return h;
    }
    // An application handle whose record has since been deleted reports
    // SAR_APPLICATION_NOT_EXISTS, while a missing container reports an invalid handle.
    if (kind == Kind::Application || kind == Kind::Container) {
        h.app = h.device->FindApplication(h.entry->appName);
        if (h.app == nullptr) {
            h.rc = SAR_APPLICATION_NOT_EXISTS;
            return h;
        }
    }
    if (kind == Kind::Container) {
        h.container = h.app->FindContainer(h.entry->containerName);
        if (h.container == nullptr) {
            h.rc = SAR_INVALIDHANDLEERR;
            return h;
        }
    }
    // Only a user login counts here; an administrator login keeps no token key and does not
    // satisfy kLoggedIn.
    if (need == Need::kLoggedIn && TokenKey(*h.entry) == nullptr) h.rc = SAR_USER_NOT_LOGGED_IN;
    return h;
}

// Used by calls that take a device name rather than a handle, so they see the file's current
// devices.
TokenModel::Held TokenModel::HoldFresh() {
    Held h(mutex_);
    h.rc = Refresh();
    return h;
}

// ---- Plumbing ----

uint32_t TokenModel::Refresh() {
    // On a new path every handle and login refers to another file, so all are dropped and devices
    // emptied before the load.
    const std::string path = statePath_();
    if (path != path_) {
        handles_.clear();
        userLogins_.clear();
        adminLogins_.clear();
        state_.devices.clear();
        path_ = path;
    }
    TokenState fresh;
    // Loading into a separate object keeps the previous state_ when the load fails and the path is
    // unchanged.
    if (!StateStore(path_).Load(&fresh, nullptr)) return SAR_FILEERR;
    state_ = std::move(fresh);
    // Drops every login whose PIN record changed in the file since it was made.
    DropStaleLogins();
    return SAR_OK;
}

// The change callback returns an rc and reports through *changed whether it modified anything.
// CheckPin sets *changed while returning SAR_PIN_INCORRECT, so the two are independent.
uint32_t TokenModel::Mutate(const std::function<uint32_t(TokenState&, bool*)>& change) {
    if (path_.empty()) {
        const uint32_t rc = Refresh();
        if (rc != SAR_OK) return rc;
    }
    TokenState after;
    const uint32_t rc = StateStore(path_).Update(change, &after, nullptr);
    // Unless reading or writing the file failed, the state after Update is adopted even when the
    // change was refused, so state_ follows the file.
    if (rc != SAR_FILEERR && rc != SAR_WRITEFILEERR) {
        state_ = std::move(after);
        DropStaleLogins();
    }
    return rc;
}

uint32_t TokenModel::ChangeApplication(const std::string& device, const std::string& app,
                                       const std::function<uint32_t(Application&, bool*)>& change) {
    return Mutate([&](TokenState& s, bool* changed) -> uint32_t {
        Device* d = s.FindDevice(device);
        Application* a = d ? d->FindApplication(app) : nullptr;
        if (a == nullptr) return SAR_APPLICATION_NOT_EXISTS;
        return change(*a, changed);
    });
}

// A container change counts as a modification only when it returns SAR_OK, so a failing callback
// leaves the container unmarked.
uint32_t TokenModel::ChangeContainer(const Entry& handle,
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

// The entry records its device handle, so Disconnect removes it along with the device.
HandleId TokenModel::AddApplication(HandleId device, const std::string& deviceName,
                                    std::string_view app) {
    auto a = std::make_unique<Entry>();
    a->kind = Kind::Application;
    a->device = device;
    a->deviceName = deviceName;
    a->appName = std::string(app);
    return Add(std::move(a));
}

// Recording the parent application handle lets CloseApplication remove this entry; the device
// handle lets Disconnect remove it.
HandleId TokenModel::AddContainer(HandleId app, const Entry& appEntry, std::string_view container) {
    auto c = std::make_unique<Entry>();
    c->kind = Kind::Container;
    c->device = appEntry.device;
    c->parent = app;
    c->deviceName = appEntry.deviceName;
    c->appName = appEntry.appName;
    c->containerName = std::string(container);
    return Add(std::move(c));
}

// Ids come from an increasing counter. A device entry's device field is its own id, so
// Disconnect's match removes the device handle and everything under it.
HandleId TokenModel::Add(std::unique_ptr<Entry> entry) {
    const HandleId id = nextHandle_++;
    if (entry->kind == Kind::Device) entry->device = id;
    handles_[id] = std::move(entry);
    return id;
}

TokenModel::Entry* TokenModel::Find(HandleId id, Kind kind) {
    const auto it = handles_.find(id);
    if (it == handles_.end() || it->second->kind != kind) return nullptr;
    return it->second.get();
}

// Returns the user login's token key; admin logins are not consulted.
const SecureBytes* TokenModel::TokenKey(const Entry& entry) const {
    const auto it = userLogins_.find(LoginKey(entry.deviceName, entry.appName));
    return it == userLogins_.end() ? nullptr : &it->second.tokenKey;
}

// A repeated log-in replaces the earlier record. The PIN check is taken from the current state_,
// so it must run after Mutate has adopted the new state.
void TokenModel::LogIn(uint32_t type, const std::string& key, SecureBytes tokenKey) {
    Login login{PinCheck(state_, key, type), std::move(tokenKey)};
    if (type == ADMIN_TYPE) {
        login.tokenKey.clear();
        adminLogins_[key] = std::move(login);
    } else {
        userLogins_[key] = std::move(login);
    }
}

// For example, a user login stored with "s1:h1" is erased once the PIN's salt and hash read
// "s2:h2", or once the application disappears and PinCheck returns empty.
void TokenModel::DropStaleLogins() {
    for (auto* logins : {&userLogins_, &adminLogins_}) {
        const uint32_t type = logins == &userLogins_ ? USER_TYPE : ADMIN_TYPE;
        for (auto it = logins->begin(); it != logins->end();) {
            const std::string check = PinCheck(state_, it->first, type);
            it = check.empty() || check != it->second.pinCheck ? logins->erase(it) : std::next(it);
        }
    }
}

void TokenModel::LogOut(uint32_t type, const std::string& key) {
    if (type == ADMIN_TYPE) {
        adminLogins_.erase(key);
    } else {
        userLogins_.erase(key);
    }
}

// Takes mutex_ itself because it does not go through Hold.
bool TokenModel::UserLoggedIn(std::string_view device, std::string_view app) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return userLogins_.count(LoginKey(device, app)) != 0;
}

void TokenModel::EraseWhere(const std::function<bool(const Entry&)>& match) {
    for (auto it = handles_.begin(); it != handles_.end();) {
        it = match(*it->second) ? handles_.erase(it) : std::next(it);
    }
}

// ---- Devices ----

uint32_t TokenModel::EnumDevices(bool presentOnly, std::vector<std::string>* names) {
    // With presentOnly false, absent devices are listed too.
    const Held h = HoldFresh();
    if (!h) return h.rc;
    names->clear();
    for (const Device& d : state_.devices) {
        if (!presentOnly || d.present) names->push_back(d.name);
    }
    return SAR_OK;
}

uint32_t TokenModel::DeviceState(std::string_view name, uint32_t* state) {
    const Held h = HoldFresh();
    if (!h) return h.rc;
    const Device* d = state_.FindDevice(name);
    *state = d != nullptr && d->present ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
    return SAR_OK;
}

// Each call makes a new handle, so one device can have several handles, each with its own
// challenge and authenticated flag.
uint32_t TokenModel::Connect(std::string_view name, HandleId* device) {
    const Held h = HoldFresh();
    if (!h) return h.rc;
    const Device* d = state_.FindDevice(name);
    if (d == nullptr || !d->present) return SAR_DEVICE_REMOVED;
    auto e = std::make_unique<Entry>();
    e->kind = Kind::Device;
    e->deviceName = d->name;
    *device = Add(std::move(e));
    return SAR_OK;
}

uint32_t TokenModel::Disconnect(HandleId device) {
    const Held h = Hold(device, Kind::Device, Need::kHandle);
    if (!h) return h.rc;
    EraseWhere([device](const Entry& e) { return e.device == device; });
    return SAR_OK;
}

uint32_t TokenModel::GetDeviceInfo(HandleId device, DeviceInfo* info) {
    const Held h = Hold(device, Kind::Device);
    if (!h) return h.rc;
    const Device* d = h.device;
    info->name = d->name;
    info->serial = d->serial;
    info->label = d->label;
    info->manufacturer = d->manufacturer.empty() ? kManufacturer : d->manufacturer;
    info->issuer = d->issuer.empty() ? kIssuer : d->issuer;
    info->authAlg = d->authAlg;
    return SAR_OK;
}

uint32_t TokenModel::GenRandom(HandleId device, uint8_t* out, size_t n) {
    const Held h = Hold(device, Kind::Device);
    if (!h) return h.rc;
    // Bad sizes are refused before any bytes are drawn, so the previous challenge survives a
    // failed call. A request shorter than kBlock leaves a short challenge that DevAuth pads with
    // zeros.
    if (n == 0 || n > kMaxCipherInputSize) return SAR_INVALIDPARAMERR;
    if (!RandomBytes(out, n)) return SAR_GENRANDERR;
    // The last random number is the device authentication challenge.
    h.entry->challenge.assign(out, out + std::min<size_t>(n, BlockCipher::kBlock));
    return SAR_OK;
}

uint32_t TokenModel::DevAuth(HandleId device, ByteView response) {
    const Held h = Hold(device, Kind::Device);
    if (!h) return h.rc;
    Entry* e = h.entry;
    const Device* d = h.device;
    // Only SGD_SM4_ECB authentication is supported.
    if (d->authAlg != SGD_SM4_ECB) return SAR_NOTSUPPORTYETERR;
    // Each challenge answers one attempt.
    SecureBytes challenge = std::move(e->challenge);
    // The flag and the challenge are both reset before any check, so a failed attempt also revokes
    // an earlier authentication on this handle.
    e->challenge.clear();
    e->authenticated = false;
    if (challenge.empty() || response.size() != BlockCipher::kBlock ||
        d->authKey.size() != BlockCipher::kKeySize) {
        return SAR_FAIL;
    }
    challenge.resize(BlockCipher::kBlock, 0);
    SecureBytes expected;
    // The expected response is the padded challenge run through Sm4Crypt under the device's
    // authentication key.
    if (!Sm4Crypt(SGD_SM4_ECB, ByteView(d->authKey.data(), d->authKey.size()), {}, true,
                  ByteView(challenge.data(), challenge.size()), &expected)) {
        return SAR_FAIL;
    }
    // CRYPTO_memcmp takes the same time wherever the bytes first differ.
    if (CRYPTO_memcmp(expected.data(), response.data(), BlockCipher::kBlock) != 0) return SAR_FAIL;
    e->authenticated = true;
    return SAR_OK;
}

uint32_t TokenModel::ChangeDevAuthKey(HandleId device, ByteView key) {
    const Held h = Hold(device, Kind::Device);
    if (!h) return h.rc;
    // Authentication stays on this handle until the next DevAuth call, so one success allows
    // several privileged calls.
    if (!h.entry->authenticated) return SAR_FAIL;
    if (key.size() != BlockCipher::kKeySize) return SAR_INVALIDPARAMERR;
    const std::string name = h.entry->deviceName;
    return Mutate([&](TokenState& s, bool* changed) -> uint32_t {
        Device* d = s.FindDevice(name);
        if (d == nullptr) return SAR_DEVICE_REMOVED;
        d->authKey.assign(key.begin(), key.end());
        *changed = true;
        return SAR_OK;
    });
}

// ---- Applications and PINs ----

uint32_t TokenModel::CreateApplication(HandleId device, std::string_view name,
                                       std::string_view adminPin, uint32_t adminRetries,
                                       std::string_view userPin, uint32_t userRetries,
                                       uint32_t fileRights, HandleId* app) {
    const Held h = Hold(device, Kind::Device);
    if (!h) return h.rc;
    // Only a device that proved its authentication key makes applications.
    if (!h.entry->authenticated) return SAR_FAIL;
    if (!IsValidName(name, kMaxApplicationNameLength)) return SAR_APPLICATION_NAME_INVALID;
    // Only the upper length is checked here, so empty PINs are accepted at creation. Each retry
    // count must lie in 1..255.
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
    // The token key and both PIN records are built before the file is opened for change, so the
    // KDF work runs outside Update.
    if (!NewTokenKey(&tokenKey) || !NewPins(adminPin, adminRetries, userPin, userRetries,
                                            h.device->pinKdf, tokenKey, &fresh)) {
        return SAR_FAIL;
    }
    const std::string deviceName = h.entry->deviceName;
    const uint32_t rc = Mutate([&](TokenState& s, bool* changed) -> uint32_t {
        Device* d = s.FindDevice(deviceName);
        if (d == nullptr || !d->present) return SAR_DEVICE_REMOVED;
        // Existence and the application limit are checked against the file's state inside the
        // change, not against the cached copy.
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

uint32_t TokenModel::EnumApplications(HandleId device, std::vector<std::string>* names) {
    const Held h = Hold(device, Kind::Device);
    if (!h) return h.rc;
    names->clear();
    for (const Application& a : h.device->applications) names->push_back(a.name);
    return SAR_OK;
}

// Handles still open on the deleted application stay in the table; Hold then reports
// SAR_APPLICATION_NOT_EXISTS for them.
uint32_t TokenModel::DeleteApplication(HandleId device, std::string_view name) {
    const Held h = Hold(device, Kind::Device);
    if (!h) return h.rc;
    if (!h.entry->authenticated) return SAR_FAIL;
    const std::string deviceName = h.entry->deviceName;
    const uint32_t rc = Mutate([&](TokenState& s, bool* changed) -> uint32_t {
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

// Each call makes a new handle, even for an application that is already open.
uint32_t TokenModel::OpenApplication(HandleId device, std::string_view name, HandleId* app) {
    const Held h = Hold(device, Kind::Device);
    if (!h) return h.rc;
    if (h.device->FindApplication(name) == nullptr) return SAR_APPLICATION_NOT_EXISTS;
    *app = AddApplication(device, h.device->name, name);
    return SAR_OK;
}

// Removes the containers opened through this handle, then the handle itself; logins are keyed by
// name and outlive it.
uint32_t TokenModel::CloseApplication(HandleId app) {
    const Held h = Hold(app, Kind::Application, Need::kHandle);
    if (!h) return h.rc;
    EraseWhere([app](const Entry& e) { return e.parent == app; });
    handles_.erase(app);
    return SAR_OK;
}

// Checks a PIN against the stored hash and keeps the retry counter: a
// wrong PIN costs one try, the last one locks the PIN, a right one restores
// the tries. An empty PIN, or one too long to be any PIN, is refused without
// costing a try.
uint32_t TokenModel::CheckPin(Application& app, const PinKdf& cost, uint32_t type,
                              std::string_view pin, bool* changed, uint32_t* remaining,
                              SecureBytes* tokenKey) {
    PinState* state = PinOf(app, type);
    if (state == nullptr) return SAR_USER_TYPE_INVALID;
    *remaining = state->remaining;
    // A locked PIN is reported before its length is checked, and *remaining already holds 0.
    if (state->remaining == 0) return SAR_PIN_LOCKED;
    if (pin.size() > kMaxPinLength) return SAR_PIN_LEN_RANGE;
    PinSecrets secrets;
    // PinMatches hashes the candidate with the stored cost and salt and, when it can, yields the
    // key-encryption key used to open this PIN's wrapped token key.
    if (PinMatches(pin, state->kdf, state->salt, state->hash, &secrets)) {
        if (state->remaining != state->maxRetries) {
            state->remaining = state->maxRetries;
            *changed = true;
        }
        *remaining = state->remaining;
        const bool admin = type == ADMIN_TYPE;
        SecureBytes key;
        // Each PIN opens its own wrapped copy under a label that keeps the admin and user copies
        // apart.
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
    // A wrong empty PIN is refused as a length error and costs no try.
    if (pin.empty()) return SAR_PIN_LEN_RANGE;
    // For example, remaining 3 falls to 2 and gives SAR_PIN_INCORRECT; remaining 1 falls to 0 and
    // gives SAR_PIN_LOCKED.
    --state->remaining;
    *changed = true;
    *remaining = state->remaining;
    return state->remaining == 0 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
}

uint32_t TokenModel::VerifyPin(HandleId app, uint32_t type, std::string_view pin,
                               uint32_t* remaining) {
    const Held h = Hold(app, Kind::Application);
    if (!h) return h.rc;
    // The cost is the device's current KDF setting from the cached state; CheckPin rehashes to it
    // on success.
    const PinKdf cost = h.device->pinKdf;
    const std::string deviceName = h.entry->deviceName, appName = h.entry->appName;
    const std::string key = LoginKey(deviceName, appName);
    uint32_t left = 0;
    SecureBytes tokenKey;
    const uint32_t rc =
        ChangeApplication(deviceName, appName, [&](Application& a, bool* changed) -> uint32_t {
            return CheckPin(a, cost, type, pin, changed, &left, &tokenKey);
        });
    // Written even on failure; it stays 0 when the application was missing.
    if (remaining) *remaining = left;
    // Success logs in; a wrong or locked PIN ends any login of that type; other errors leave
    // logins alone.
    if (rc == SAR_OK) {
        LogIn(type, key, std::move(tokenKey));
    } else if (rc == SAR_PIN_INCORRECT || rc == SAR_PIN_LOCKED) {
        LogOut(type, key);
    }
    return rc;
}

uint32_t TokenModel::ChangePin(HandleId app, uint32_t type, std::string_view oldPin,
                               std::string_view newPin, uint32_t* remaining) {
    const Held h = Hold(app, Kind::Application);
    if (!h) return h.rc;
    // The type is checked up front, before any KDF work.
    if (type != ADMIN_TYPE && type != USER_TYPE) return SAR_USER_TYPE_INVALID;
    // Unlike at creation, a new PIN must be non-empty.
    if (newPin.empty() || newPin.size() > kMaxPinLength) return SAR_PIN_LEN_RANGE;
    const PinKdf cost = h.device->pinKdf;
    const std::string deviceName = h.entry->deviceName, appName = h.entry->appName;
    uint32_t left = 0;
    SecureBytes tokenKey;
    const uint32_t rc =
        ChangeApplication(deviceName, appName, [&](Application& a, bool* changed) -> uint32_t {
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
    // Mutate's DropStaleLogins has already removed the old login, since the salt changed, so this
    // records a fresh one against the new PIN.
    if (rc == SAR_OK) {
        LogIn(type, LoginKey(deviceName, appName), std::move(tokenKey));
    } else if (rc == SAR_PIN_INCORRECT || rc == SAR_PIN_LOCKED) {
        LogOut(type, LoginKey(deviceName, appName));
    }
    return rc;
}

uint32_t TokenModel::GetPinInfo(HandleId app, uint32_t type, PinInfo* info) {
    const Held h = Hold(app, Kind::Application);
    if (!h) return h.rc;
    const PinState* pin = PinOf(*h.app, type);
    if (pin == nullptr) return SAR_USER_TYPE_INVALID;
    info->maxRetries = pin->maxRetries;
    info->remaining = pin->remaining;
    info->isDefault = pin->isDefault;
    return SAR_OK;
}

uint32_t TokenModel::UnblockPin(HandleId app, std::string_view adminPin,
                                std::string_view newUserPin, uint32_t* remaining) {
    const Held h = Hold(app, Kind::Application);
    if (!h) return h.rc;
    // The new user PIN must be non-empty and at most kMaxPinLength bytes long.
    if (newUserPin.empty() || newUserPin.size() > kMaxPinLength) return SAR_PIN_LEN_RANGE;
    const PinKdf cost = h.device->pinKdf;
    const std::string deviceName = h.entry->deviceName, appName = h.entry->appName;
    uint32_t left = 0;
    const uint32_t rc =
        ChangeApplication(deviceName, appName, [&](Application& a, bool* changed) -> uint32_t {
            // The administrator's copy of the token key gives the user's anew.
            SecureBytes tokenKey;
            const uint32_t check =
                CheckPin(a, cost, ADMIN_TYPE, adminPin, changed, &left, &tokenKey);
            if (check != SAR_OK) return check;
            if (!SetPin(newUserPin, cost, tokenKey, false, &a.userPin)) return SAR_FAIL;
            // Unblocking restores the user's full retry count.
            a.userPin.remaining = a.userPin.maxRetries;
            a.userPin.isDefault = false;
            DropPendingKey(a, changed);
            *changed = true;
            return SAR_OK;
        });
    if (remaining) *remaining = left;
    // A success creates no admin login. The new user salt makes DropStaleLogins remove any user
    // login, and an admin rehash removes the admin one.
    if (rc == SAR_PIN_INCORRECT || rc == SAR_PIN_LOCKED) {
        adminLogins_.erase(LoginKey(deviceName, appName));
    }
    return rc;
}

// Needs only the handle; ends both logins for the application while keeping its handles.
uint32_t TokenModel::ClearSecureState(HandleId app) {
    const Held h = Hold(app, Kind::Application, Need::kHandle);
    if (!h) return h.rc;
    userLogins_.erase(LoginKey(h.entry->deviceName, h.entry->appName));
    adminLogins_.erase(LoginKey(h.entry->deviceName, h.entry->appName));
    return SAR_OK;
}

// ---- Containers ----

uint32_t TokenModel::CreateContainer(HandleId app, std::string_view name, HandleId* container) {
    // Requires a user login.
    const Held h = Hold(app, Kind::Application, Need::kLoggedIn);
    if (!h) return h.rc;
    if (!IsValidName(name, kMaxContainerNameLength)) return SAR_NAMELENERR;
    const std::string deviceName = h.entry->deviceName, appName = h.entry->appName;
    const uint32_t rc =
        ChangeApplication(deviceName, appName, [&](Application& a, bool* changed) -> uint32_t {
            // Duplicate names and the container limit are checked against the file's state inside
            // the change.
            if (a.FindContainer(name)) return SAR_FILE_ALREADY_EXIST;
            if (a.containers.size() >= kMaxContainers) return SAR_REACH_MAX_CONTAINER_COUNT;
            Container c;
            c.name = std::string(name);
            a.containers.push_back(std::move(c));
            *changed = true;
            return SAR_OK;
        });
    if (rc != SAR_OK) return rc;
    *container = AddContainer(app, *h.entry, name);
    return SAR_OK;
}

// Open handles to the deleted container remain; Hold reports SAR_INVALIDHANDLEERR for them.
uint32_t TokenModel::DeleteContainer(HandleId app, std::string_view name) {
    const Held h = Hold(app, Kind::Application, Need::kLoggedIn);
    if (!h) return h.rc;
    const std::string deviceName = h.entry->deviceName, appName = h.entry->appName;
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

// Opening a container needs no login.
uint32_t TokenModel::OpenContainer(HandleId app, std::string_view name, HandleId* container) {
    const Held h = Hold(app, Kind::Application);
    if (!h) return h.rc;
    if (h.app->FindContainer(name) == nullptr) return SAR_FILE_NOT_EXIST;
    *container = AddContainer(app, *h.entry, name);
    return SAR_OK;
}

// Removes only this entry; other handles to the same container remain open.
uint32_t TokenModel::CloseContainer(HandleId container) {
    const Held h = Hold(container, Kind::Container, Need::kHandle);
    if (!h) return h.rc;
    handles_.erase(container);
    return SAR_OK;
}

uint32_t TokenModel::EnumContainers(HandleId app, std::vector<std::string>* names) {
    const Held h = Hold(app, Kind::Application);
    if (!h) return h.rc;
    names->clear();
    for (const Container& c : h.app->containers) names->push_back(c.name);
    return SAR_OK;
}

uint32_t TokenModel::GetContainerType(HandleId container, uint32_t* type) {
    const Held h = Hold(container, Kind::Container);
    if (!h) return h.rc;
    *type = h.container->type;
    return SAR_OK;
}

// Slot 1 holds the signing certificate and slot 0 the other. An import replaces any certificate
// already in that slot.
uint32_t TokenModel::ImportCertificate(HandleId container, bool sign, ByteView cert) {
    const Held h = Hold(container, Kind::Container, Need::kLoggedIn);
    if (!h) return h.rc;
    if (cert.empty() || cert.size() > kMaxCertificateSize) return SAR_INDATALENERR;
    return ChangeContainer(*h.entry, [&](Container& c) {
        SlotOf(c, sign ? 1 : 0).cert = cert.ToVector();
        return uint32_t{SAR_OK};
    });
}

// Reading a certificate needs no login.
uint32_t TokenModel::ExportCertificate(HandleId container, bool sign, Bytes* cert) {
    const Held h = Hold(container, Kind::Container);
    if (!h) return h.rc;
    const KeySlot& slot = SlotOf(*h.container, sign ? 1 : 0);
    if (slot.cert.empty()) return SAR_CERTNOTFOUNTERR;
    *cert = slot.cert;
    return SAR_OK;
}

}  // namespace zr::softtoken
