/*
 * Reads and writes the token's state as JSON, and finds devices, applications and containers in
 * it. SerializeState builds the text by hand with Writer into a self-wiping string, always in
 * format version 2. ParseState parses with jsoncpp in strict mode. Reader then walks root,
 * devices, applications, containers and key slots, checking each field's type, length and range,
 * and keeping only the first error. Files in version 1 are upgraded while they are read: each
 * application gets a fresh pending token key, and clear private keys are sealed under it. The
 * parsed tree's strings are wiped before the tree is freed.
 */
#include "platform/softtoken/SoftTokenState.h"

#include <json/json.h>
#include <openssl/crypto.h>

#include <memory>
#include <sstream>

#include "platform/softtoken/SoftTokenCrypto.h"

namespace zr::softtoken {

namespace {

// The "format" field must equal this exactly, or the file is refused as not a state file.
constexpr char kFormatName[] = "zr-softtoken";
// 1: private keys in clear, PBKDF2 PIN hashes; read and upgraded.
// 2: private keys sealed under a token key that each PIN wraps.
constexpr unsigned kFirstFormatVersion = 1;
// Writing always uses this version, so a version 1 file that is read and written back is upgraded.
constexpr unsigned kFormatVersion = 2;
// Base64 fields are allowed twice this many characters, which covers base64's 4/3 growth of the
// decoded bytes.
constexpr size_t kMaxSealedKeySize = 8192;
constexpr char kScryptName[] = "scrypt";
constexpr char kPbkdf2Name[] = "pbkdf2-sha256";

// ---- Writing ----
// The state is written by hand into a self-wiping buffer, so that no copy
// of a private key is left behind in freed memory.

class Writer {
public:
    // The buffer is moved out, not copied, so no second copy of its secrets is left in the writer.
    SecureString Take() { return std::move(out_); }

    // Setting `first_` means the first item inside gets no leading comma.
    void Open(char c) {
        out_.push_back(c);
        ++depth_;
        first_ = true;
    }
    // The depth is lowered before the line break, so the closing bracket lines up with its opener.
    // An empty object or list gets no line break and stays "{}" or "[]". Clearing `first_` gives
    // the next sibling its comma.
    void Close(char c) {
        --depth_;
        if (!first_) NewLine();
        out_.push_back(c);
        first_ = false;
    }
    void Key(std::string_view key) {
        Separator();
        String(key);
        out_ += ": ";
    }
    // This comma-and-indent step is shared by keys and by list elements, which SerializeState
    // separates by calling it directly.
    void Separator() {
        if (!first_) out_.push_back(',');
        NewLine();
        first_ = false;
    }
    void String(std::string_view s) {
        out_.push_back('"');
        for (char c : s) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '"' || c == '\\') {
                out_.push_back('\\');
                out_.push_back(c);
            } else if (u < 0x20) {
                static const char kHex[] = "0123456789abcdef";
                out_ += "\\u00";
                out_.push_back(kHex[u >> 4]);
                out_.push_back(kHex[u & 15]);
            } else {
                out_.push_back(c);
            }
        }
        out_.push_back('"');
    }
    void Number(uint32_t v) { out_ += std::to_string(v).c_str(); }
    void Bool(bool v) { out_ += v ? "true" : "false"; }

    void Field(std::string_view key, std::string_view value) {
        Key(key);
        String(value);
    }
    void Field(std::string_view key, uint32_t value) {
        Key(key);
        Number(value);
    }
    void BoolField(std::string_view key, bool value) {
        Key(key);
        Bool(value);
    }

private:
    // Each depth level indents by two spaces.
    void NewLine() {
        out_.push_back('\n');
        out_.append(static_cast<size_t>(depth_) * 2, ' ');
    }

    SecureString out_;
    int depth_ = 0;
    bool first_ = true;
};

// Any algorithm other than scrypt is written as PBKDF2 with only its iteration count.
void WriteKdf(Writer& w, const PinKdf& kdf) {
    if (kdf.alg == PinKdf::kScrypt) {
        w.Field("kdf", kScryptName);
        w.Field("n", kdf.n);
        w.Field("r", kdf.r);
        w.Field("p", kdf.p);
    } else {
        w.Field("kdf", kPbkdf2Name);
        w.Field("iterations", kdf.iterations);
    }
}

// The salt and hash are written as stored. The wrapped token key is hex, and is left out when
// empty, as it is for PINs read from version 1; the reader treats a missing one as empty.
void WritePin(Writer& w, std::string_view key, const PinState& pin) {
    w.Key(key);
    w.Open('{');
    WriteKdf(w, pin.kdf);
    w.Field("salt", pin.salt);
    w.Field("hash", pin.hash);
    if (!pin.wrappedKey.empty()) w.Field("tokenKey", ToHex(ByteView(pin.wrappedKey)));
    w.Field("maxRetries", pin.maxRetries);
    w.Field("remaining", pin.remaining);
    w.BoolField("default", pin.isDefault);
    w.Close('}');
}

// Both key fields are written only when the slot holds a key. The certificate is written on its
// own, so a slot can carry a certificate without keys.
void WriteKeySlot(Writer& w, std::string_view prefix, const KeySlot& slot) {
    const std::string p(prefix);
    if (slot.HasKey()) {
        w.Field(p + "SealedKey", ToBase64(ByteView(slot.sealedKey)));
        w.Field(p + "PublicKey", ToBase64(ByteView(slot.publicKey)));
    }
    if (!slot.cert.empty()) w.Field(p + "Cert", ToBase64(ByteView(slot.cert)));
}

// Lowercase hex built in a self-wiping string, so the text form of the authentication key or
// pending key does not outlive its use.
SecureString SecretHex(const SecureBytes& bytes) {
    static const char kHex[] = "0123456789abcdef";
    SecureString hex;
    for (uint8_t b : bytes) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

// ---- Reading ----

// jsoncpp keeps each string value in a buffer of its own; wiping those
// before the tree is freed leaves no key material behind.
void WipeStrings(Json::Value& v) {
    if (v.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        if (v.getString(&begin, &end) && end > begin) {
            OPENSSL_cleanse(const_cast<char*>(begin), static_cast<size_t>(end - begin));
        }
    } else if (v.isArray() || v.isObject()) {
        for (auto& child : v) WipeStrings(child);
    }
}

class Reader {
public:
    // `error` may be null. Failures are then reported only by the false return.
    explicit Reader(std::string* error) : error_(error) {}

    // Only the first message is kept, because the deepest check fails first and the calls above it
    // add their own. It always returns false, so it can sit in && and || chains.
    bool Fail(const std::string& what) {
        if (error_ && error_->empty()) *error_ = what;
        return false;
    }

    bool Object(const Json::Value& v, const char* what) {
        return v.isObject() || Fail(std::string(what) + " is not an object");
    }

    // A missing optional key clears `out` and succeeds. A missing required key fails as "not a
    // text", since a null value is not a string. The length is counted in bytes before copying, so
    // a 33-byte name fails a limit of 32.
    bool Text(const Json::Value& obj, const char* key, size_t maxLength, std::string* out,
              bool required = true) {
        const Json::Value& v = obj[key];
        if (v.isNull() && !required) {
            out->clear();
            return true;
        }
        if (!v.isString()) return Fail(std::string("\"") + key + "\" is not a text");
        const char* begin = nullptr;
        const char* end = nullptr;
        v.getString(&begin, &end);
        if (static_cast<size_t>(end - begin) > maxLength) {
            return Fail(std::string("\"") + key + "\" is too long");
        }
        out->assign(begin, end);
        return true;
    }

    // Always optional and without a length limit. The value is copied straight into a self-wiping
    // string, so no plain std::string copy is made.
    bool Secret(const Json::Value& obj, const char* key, SecureString* out) {
        const Json::Value& v = obj[key];
        out->clear();
        if (v.isNull()) return true;
        if (!v.isString()) return Fail(std::string("\"") + key + "\" is not a text");
        const char* begin = nullptr;
        const char* end = nullptr;
        v.getString(&begin, &end);
        out->assign(begin, end);
        return true;
    }

    // Only integers that fit an unsigned 32-bit value pass, so -1 and 4294967296 fail.
    bool Number(const Json::Value& obj, const char* key, uint32_t* out) {
        const Json::Value& v = obj[key];
        if (!v.isUInt()) return Fail(std::string("\"") + key + "\" is not a number");
        *out = v.asUInt();
        return true;
    }

    bool Flag(const Json::Value& obj, const char* key, bool* out) {
        const Json::Value& v = obj[key];
        if (!v.isBool()) return Fail(std::string("\"") + key + "\" is not true or false");
        *out = v.asBool();
        return true;
    }

    // This only checks the type and the item limit; callers loop over the items afterwards.
    bool Array(const Json::Value& obj, const char* key, size_t maxItems) {
        const Json::Value& v = obj[key];
        if (!v.isArray()) return Fail(std::string("\"") + key + "\" is not a list");
        if (v.size() > maxItems) return Fail(std::string("\"") + key + "\" has too many items");
        return true;
    }

    // The algorithm name is read first, then that algorithm's own cost fields. IsValidPinKdf then
    // checks the cost values.
    bool Kdf(const Json::Value& v, const char* what, PinKdf* kdf) {
        std::string alg;
        if (!Text(v, "kdf", 32, &alg)) return false;
        if (alg == kScryptName) {
            kdf->alg = PinKdf::kScrypt;
            if (!Number(v, "n", &kdf->n) || !Number(v, "r", &kdf->r) || !Number(v, "p", &kdf->p)) {
                return false;
            }
        } else if (alg == kPbkdf2Name) {
            kdf->alg = PinKdf::kPbkdf2Sha256;
            if (!Number(v, "iterations", &kdf->iterations)) return false;
        } else {
            return Fail(std::string(what) + " has an unknown key derivation");
        }
        return IsValidPinKdf(*kdf) || Fail(std::string(what) + " has a bad key derivation cost");
    }

    // Version 1 PINs carry no derivation fields and no wrapped token key, so they get
    // kLegacyPinKdf. Version 2 PINs must name their derivation and may carry the wrapped key as
    // hex, up to 256 characters.
    bool Pin(const Json::Value& obj, const char* key, PinState* pin) {
        const Json::Value& v = obj[key];
        Bytes salt, hash;
        std::string wrapped;
        if (!Object(v, key)) return false;
        if (version_ == kFirstFormatVersion) {
            pin->kdf = kLegacyPinKdf;
        } else if (!Kdf(v, key, &pin->kdf) || !Text(v, "tokenKey", 256, &wrapped, false)) {
            return false;
        }
        // The salt and hash stay stored as hex text; the decoded copies only prove that they
        // decode and that the hash is non-empty. The chain stops at the first check that fails,
        // and the retry counts must satisfy 1 ≤ maxRetries ≤ 255 and remaining ≤ maxRetries.
        return Text(v, "salt", 64, &pin->salt) && Text(v, "hash", 128, &pin->hash) &&
               Number(v, "maxRetries", &pin->maxRetries) &&
               Number(v, "remaining", &pin->remaining) && Flag(v, "default", &pin->isDefault) &&
               ((FromHex(pin->salt, &salt) && FromHex(pin->hash, &hash) && !hash.empty()) ||
                Fail(std::string(key) + " has no valid hash")) &&
               (FromHex(wrapped, &pin->wrappedKey) ||
                Fail(std::string(key) + " has a bad token key")) &&
               ((pin->maxRetries >= 1 && pin->maxRetries <= 255 &&
                 pin->remaining <= pin->maxRetries) ||
                Fail(std::string(key) + " retry counts out of range"));
    }

    // A slot of the first format: the private key in clear, sealed here
    // under the application's new token key.
    bool FirstFormatSlot(const Json::Value& obj, const char* keyName, const Container& c, bool sign,
                         const SecureBytes& tokenKey, KeySlot* slot) {
        // The clear key is read into a self-wiping string. A missing key leaves the slot empty and
        // succeeds.
        SecureString clear;
        if (!Secret(obj, keyName, &clear)) return false;
        if (clear.empty()) return true;
        EvpPkeyPtr key = DecodePrivateKey(std::string_view(clear));
        if (!key) return Fail(std::string("\"") + keyName + "\" is not a private key");
        slot->publicKey = EncodePublicKey(key.get());
        // The key is sealed under the same label that StoreKeyPair uses, so an upgraded key
        // unseals the same way as a newly made one. This needs `c.name`, which ContainerAt reads
        // before the slots.
        if (slot->publicKey.empty() ||
            !SealPrivateKey(key.get(), ByteView(tokenKey.data(), tokenKey.size()),
                            KeyLabel(c.name, sign), &slot->sealedKey)) {
            return Fail("cannot seal a private key");
        }
        return true;
    }

    bool Slot(const Json::Value& obj, const Container& c, bool sign, const SecureBytes& tokenKey,
              KeySlot* slot) {
        const std::string prefix = sign ? "sign" : "enc";
        const std::string certName = prefix + "Cert";
        std::string certText, sealedText, publicText;
        if (version_ == kFirstFormatVersion) {
            if (!FirstFormatSlot(obj, (prefix + "Key").c_str(), c, sign, tokenKey, slot)) {
                return false;
            }
        } else {
            const std::string sealedName = prefix + "SealedKey";
            const std::string publicName = prefix + "PublicKey";
            if (!Text(obj, sealedName.c_str(), kMaxSealedKeySize * 2, &sealedText, false) ||
                !Text(obj, publicName.c_str(), kMaxSealedKeySize * 2, &publicText, false)) {
                return false;
            }
            // The sealed and public keys must both be present or both absent. A present public key
            // must also decode as a key.
            if (!FromBase64(sealedText, &slot->sealedKey) ||
                !FromBase64(publicText, &slot->publicKey) ||
                slot->sealedKey.empty() != slot->publicKey.empty() ||
                (slot->HasKey() && !DecodePublicKey(ByteView(slot->publicKey)))) {
                return Fail("\"" + sealedName + "\" or \"" + publicName + "\" is not a key");
            }
        }
        // Certificates are optional in both versions. The text may have twice kMaxCertificateSize
        // characters, but the decoded bytes must fit kMaxCertificateSize.
        if (!Text(obj, certName.c_str(), kMaxCertificateSize * 2, &certText, false)) {
            return false;
        }
        Bytes cert;
        if (!FromBase64(certText, &cert) || cert.size() > kMaxCertificateSize) {
            return Fail("\"" + certName + "\" is not a certificate");
        }
        slot->cert = std::move(cert);
        return true;
    }

    bool ContainerAt(const Json::Value& v, const SecureBytes& tokenKey, Container* c) {
        if (!Object(v, "container") || !Text(v, "name", kMaxContainerNameLength, &c->name) ||
            !Number(v, "type", &c->type)) {
            return false;
        }
        // The name is checked before the slots are read, because a version 1 slot seals its key
        // under a label that includes the name.
        if (!IsValidName(c->name, kMaxContainerNameLength)) return Fail("bad container name");
        if (!Slot(v, *c, true, tokenKey, &c->sign) || !Slot(v, *c, false, tokenKey, &c->enc)) {
            return false;
        }
        // Only types 0 to 2 are accepted. This is checked after the slots, so a bad slot is
        // reported first.
        if (c->type > 2) return Fail("container " + c->name + " has an unknown type");
        return true;
    }

    bool ApplicationAt(const Json::Value& v, Application* app) {
        if (!Object(v, "application") || !Text(v, "name", kMaxApplicationNameLength, &app->name) ||
            !Number(v, "fileRights", &app->fileRights) || !Pin(v, "adminPin", &app->adminPin) ||
            !Pin(v, "userPin", &app->userPin) || !Array(v, "containers", kMaxContainers)) {
            return false;
        }
        if (!IsValidName(app->name, kMaxApplicationNameLength)) return Fail("bad application name");
        if (version_ == kFirstFormatVersion) {
            // A version 1 application gets a fresh random token key, kept as pending. Its clear
            // private keys are sealed under that key while the containers are read below.
            if (!NewTokenKey(&app->pendingKey)) return Fail("no random numbers");
        } else {
            SecureString hex;
            Bytes key;
            if (!Secret(v, "pendingTokenKey", &hex)) return false;
            // The pending key is optional, but when present it must have exactly kTokenKeySize
            // bytes. The temporary copy is wiped whether or not the check passes.
            const bool ok = FromHex(std::string_view(hex), &key) &&
                            (key.empty() || key.size() == kTokenKeySize);
            app->pendingKey.assign(key.begin(), key.end());
            OPENSSL_cleanse(key.data(), key.size());
            if (!ok) return Fail("application " + app->name + " has a bad pending token key");
            // Without a pending key, each PIN must wrap the token key, or no PIN could recover it.
            if (app->pendingKey.empty() &&
                (app->adminPin.wrappedKey.empty() || app->userPin.wrappedKey.empty())) {
                return Fail("application " + app->name + " has no token key");
            }
        }
        for (const Json::Value& cv : v["containers"]) {
            Container c;
            // The pending key is passed along only for version 1 slots; version 2 slots are
            // already sealed.
            if (!ContainerAt(cv, app->pendingKey, &c)) return false;
            if (app->FindContainer(c.name)) return Fail("container " + c.name + " twice");
            app->containers.push_back(std::move(c));
        }
        return true;
    }

    bool DeviceAt(const Json::Value& v, Device* d) {
        std::string authKeyHex;
        if (!Object(v, "device") || !Text(v, "name", kDeviceNameLength, &d->name) ||
            !Flag(v, "present", &d->present) || !Text(v, "serial", kMaxSerialLength, &d->serial) ||
            !Text(v, "label", kMaxLabelLength, &d->label) ||
            !Text(v, "manufacturer", 63, &d->manufacturer) || !Text(v, "issuer", 63, &d->issuer) ||
            !Number(v, "authAlg", &d->authAlg) || !Text(v, "authKey", 64, &authKeyHex) ||
            !Array(v, "applications", kMaxApplications)) {
            return false;
        }
        // Only version 2 stores the device's PIN derivation. For version 1 devices, `pinKdf` keeps
        // the value it was created with.
        if (version_ != kFirstFormatVersion &&
            (!Object(v["pinKdf"], "pinKdf") || !Kdf(v["pinKdf"], "pinKdf", &d->pinKdf))) {
            return false;
        }
        if (!IsValidDeviceName(d->name)) return Fail("bad device name");
        Bytes key;
        // This only checks that the key is hex of at most 64 characters, not its length in bytes.
        // The decoded bytes and the hex text are both wiped once they are copied into the
        // self-wiping field.
        if (!FromHex(authKeyHex, &key)) return Fail("bad device authentication key");
        d->authKey.assign(key.begin(), key.end());
        OPENSSL_cleanse(key.data(), key.size());
        OPENSSL_cleanse(authKeyHex.data(), authKeyHex.size());
        for (const Json::Value& av : v["applications"]) {
            Application app;
            if (!ApplicationAt(av, &app)) return false;
            if (d->FindApplication(app.name)) return Fail("application " + app.name + " twice");
            d->applications.push_back(std::move(app));
        }
        return true;
    }

    // Set by ReadRoot before any device is read. Pin, Slot, ApplicationAt and DeviceAt branch on
    // it.
    unsigned version_ = kFormatVersion;

private:
    std::string* error_;
};

// Accepts format versions 1 and 2, and at most 64 devices, each with a unique name. On failure,
// `out` keeps the devices read before the bad one.
bool ReadRoot(const Json::Value& root, Reader& r, TokenState* out) {
    std::string format;
    uint32_t version = 0;
    bool ok = r.Object(root, "state") && r.Text(root, "format", 32, &format) &&
              (format == kFormatName || r.Fail("not a software token state file")) &&
              r.Number(root, "version", &version) &&
              (version == kFormatVersion || version == kFirstFormatVersion ||
               r.Fail("unknown state file version")) &&
              r.Array(root, "devices", 64);
    // The version is stored even when it was refused, but `ok` is then false and no device is
    // read.
    r.version_ = version;
    if (ok) {
        for (const Json::Value& dv : root["devices"]) {
            Device d;
            if (!r.DeviceAt(dv, &d)) {
                ok = false;
                break;
            }
            if (out->FindDevice(d.name)) {
                ok = r.Fail("device " + d.name + " twice");
                break;
            }
            out->devices.push_back(std::move(d));
        }
    }
    return ok;
}

}  // namespace

// Returns the first match, by exact name. The pointer stays valid only until the vector next grows
// or shrinks; the same holds for the two lookups below.
Container* Application::FindContainer(std::string_view containerName) {
    for (Container& c : containers) {
        if (c.name == containerName) return &c;
    }
    return nullptr;
}

Application* Device::FindApplication(std::string_view appName) {
    for (Application& a : applications) {
        if (a.name == appName) return &a;
    }
    return nullptr;
}

Device* TokenState::FindDevice(std::string_view deviceName) {
    for (Device& d : devices) {
        if (d.name == deviceName) return &d;
    }
    return nullptr;
}

// A container "c1" gives "zr-softtoken private key c1/sign" or ".../enc". The label ties each
// sealed private key to its container name and slot.
std::string KeyLabel(std::string_view container, bool sign) {
    std::string label = "zr-softtoken private key ";
    label.append(container);
    label += sign ? "/sign" : "/enc";
    return label;
}

std::string_view WrapLabel(bool admin) {
    return admin ? "zr-softtoken token key admin" : "zr-softtoken token key user";
}

// Only printable ASCII without the space, 0x21 to 0x7E, passes. Bytes from 0x80 up fail whether
// `char` is signed (they compare as at most ' ') or unsigned (above '~').
bool IsValidName(std::string_view name, size_t maxLength) {
    if (name.empty() || name.size() > maxLength) return false;
    for (char c : name) {
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

// A device name must have exactly kDeviceNameLength characters, not just at most that many.
bool IsValidDeviceName(std::string_view name) {
    return name.size() == kDeviceNameLength && IsValidName(name, kDeviceNameLength);
}

// Every device gets a pinKdf object and the current version number, so reading a version 1 file
// and writing it back upgrades it. The pending token key is written only while it is present.
SecureString SerializeState(const TokenState& state) {
    Writer w;
    w.Open('{');
    w.Field("format", kFormatName);
    w.Field("version", kFormatVersion);
    w.Key("devices");
    w.Open('[');
    for (const Device& d : state.devices) {
        w.Separator();
        w.Open('{');
        w.Field("name", d.name);
        w.BoolField("present", d.present);
        w.Field("serial", d.serial);
        w.Field("label", d.label);
        w.Field("manufacturer", d.manufacturer);
        w.Field("issuer", d.issuer);
        w.Field("authAlg", d.authAlg);
        w.Field("authKey", std::string_view(SecretHex(d.authKey)));
        w.Key("pinKdf");
        w.Open('{');
        WriteKdf(w, d.pinKdf);
        w.Close('}');
        w.Key("applications");
        w.Open('[');
        for (const Application& a : d.applications) {
            w.Separator();
            w.Open('{');
            w.Field("name", a.name);
            w.Field("fileRights", a.fileRights);
            WritePin(w, "adminPin", a.adminPin);
            WritePin(w, "userPin", a.userPin);
            if (!a.pendingKey.empty()) {
                const SecureString hex = SecretHex(a.pendingKey);
                w.Field("pendingTokenKey", std::string_view(hex));
            }
            w.Key("containers");
            w.Open('[');
            for (const Container& c : a.containers) {
                w.Separator();
                w.Open('{');
                w.Field("name", c.name);
                w.Field("type", c.type);
                WriteKeySlot(w, "sign", c.sign);
                WriteKeySlot(w, "enc", c.enc);
                w.Close('}');
            }
            w.Close(']');
            w.Close('}');
        }
        w.Close(']');
        w.Close('}');
    }
    w.Close(']');
    w.Close('}');
    SecureString out = w.Take();
    out.push_back('\n');
    return out;
}

// The error text is cleared first, so after a failure it holds this call's first failure only.
bool ParseState(std::string_view json, TokenState* out, std::string* error) {
    if (error) error->clear();
    Json::CharReaderBuilder builder;
    Json::Value settings;
    // jsoncpp's strict mode applies stricter rules than the default reader.
    Json::CharReaderBuilder::strictMode(&settings);
    builder.settings_ = settings;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string parseErrors;
    bool ok = false;
    try {
        // jsoncpp can throw while it parses; the exception becomes a parse failure with its
        // message.
        ok = reader->parse(json.data(), json.data() + json.size(), &root, &parseErrors);
    } catch (const std::exception& e) {
        parseErrors = e.what();
    }
    Reader r(error);
    if (!ok) {
        // A failed parse can still leave strings in `root`, so they are wiped before the error
        // returns.
        WipeStrings(root);
        return r.Fail("not valid JSON: " + parseErrors);
    }
    out->devices.clear();
    try {
        ok = ReadRoot(root, r, out);
    } catch (const std::exception& e) {
        // Any exception from reading the values, such as a conversion jsoncpp refuses, becomes a
        // read failure. It is reported through Fail, so an earlier message wins.
        ok = r.Fail(std::string("unreadable state: ") + e.what());
    }
    WipeStrings(root);
    return ok;
}

}  // namespace zr::softtoken
