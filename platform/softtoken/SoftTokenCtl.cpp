// zr-softtoken: makes and shows software tokens, for tests and for run.sh.
// Non-interactive; exit code 0 on success, 1 when the state cannot be read
// or changed as asked, 2 on a usage error. Never prints a key or a PIN.
#include <json/json.h>
#include <openssl/x509.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/fileio/ReadWholeFile.h"
#include "platform/skf/Skf.h"
#include "platform/softtoken/SoftToken.h"
#include "platform/softtoken/SoftTokenCrypto.h"
#include "platform/softtoken/SoftTokenSetup.h"
#include "platform/softtoken/SoftTokenStore.h"

namespace {

using namespace zr::softtoken;
using zr::ByteView;
using zr::X509Ptr;

// Exit codes as printed in the usage text: 0 when the command did what was asked, 1 when the state
// could not be loaded or changed or a needed file could not be read, 2 for anything wrong with the
// command line or the plan built from it.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "zr-softtoken: makes, shows and changes the software tokens of the demo SKF\n"
    "provider libPrynoxCspV2.so (devices, PINs, containers, keys, certificates).\n"
    "It never prints a key or a PIN.\n"
    "\n"
    "usage: zr-softtoken [--state FILE] COMMAND [OPTIONS]\n"
    "       zr-softtoken --help\n"
    "\n"
    "The state file defaults to $ZR_SOFTTOKEN_STATE (else softtoken/state.json\n"
    "under the system root $ZR_SYSROOT, whose default is $XDG_DATA_HOME/zr-sysroot,\n"
    "else ~/.local/share/zr-sysroot).\n"
    "\n"
    "commands:\n"
    "  create        add a device, optionally with its application and containers\n"
    "    --device NAME           device name, exactly 15 characters (required)\n"
    "    --auth-key TEXT         device authentication key, 16 characters (or\n"
    "    --auth-key-hex HEX      the same as 32 hex digits); one is required\n"
    "    --auth-alg N            authentication algorithm (default 0x401, SM4-ECB)\n"
    "    --serial TEXT           serial number (default: the device name)\n"
    "    --label TEXT            label\n"
    "    --absent                the device starts unplugged\n"
    "    --app NAME              create the application, with\n"
    "    --admin-pin PIN         its administrator PIN and\n"
    "    --user-pin PIN          its user PIN (both required with --app)\n"
    "    --pin-retries N         retry count of both PINs (default 6)\n"
    "    --pin-cost N,R,P        scrypt cost of the PIN hashes (default 32768,8,3;\n"
    "                            tests use a cheap one)\n"
    "    --container NAME        add a container (repeatable; needs --app); these\n"
    "                            apply to the container named last:\n"
    "      --key KIND            signing key pair: sm2, rsa1024 or rsa2048\n"
    "      --enc-key             also an encryption key pair of the same kind\n"
    "      --certs               self-signed certificates for the key pairs\n"
    "      --subject DN          their subject (default CN=<container name>)\n"
    "      --not-after TIME      their expiry, YYYYMMDDHHMMSSZ (default: in 10 years)\n"
    "    --ca-cert FILE          with --ca-key: the CA (PEM) that issues the\n"
    "    --ca-key FILE           certificates, in place of self-signed ones\n"
    "  show [--json]   print devices, applications and containers (no secrets)\n"
    "  set-present --device NAME yes|no   plug the device in or out\n"
    "  unblock --device NAME [--app NAME] --admin-pin PIN --new-user-pin PIN\n"
    "                  set a new user PIN with the administrator PIN and restore\n"
    "                  its tries (the application defaults to the device's only one)\n"
    "  remove --device NAME               delete the device\n"
    "\n"
    "--from-env: the values of --auth-key, --auth-key-hex, --admin-pin, --user-pin\n"
    "and --new-user-pin name environment variables that hold them, so that no\n"
    "secret shows in the process list.\n"
    "\n"
    "Exit codes: 0 done; 1 the state cannot be read or changed as asked; 2 usage.\n";

// Everything the command line can say, filled in by ParseArgs for any command; each command reads
// only its own fields and checks their combination itself. Optional secrets stay unset rather than
// empty, so that "not given" differs from an empty value. Under --from-env they hold variable
// names until ParseArgs swaps in the values.
struct Options {
    std::string state;
    std::string command;
    std::string device;
    std::optional<std::string> authKeyText;
    std::optional<std::string> authKeyHex;
    // Used only when --auth-alg is absent; the usage text gives it as 0x401.
    uint32_t authAlg = SGD_SM4_ECB;
    std::optional<std::string> serial;
    std::string label;
    bool absent = false;
    std::string app;
    std::optional<std::string> adminPin;
    std::optional<std::string> userPin;
    uint32_t pinRetries = 6;
    // Unset keeps the default cost of the device plan; set only after IsValidPinKdf accepted it.
    std::optional<PinKdf> pinCost;
    std::optional<std::string> newUserPin;
    // One plan per --container, in command-line order; --key, --enc-key, --certs, --subject and
    // --not-after edit the last one.
    std::vector<ContainerPlan> containers;
    std::string caCertFile;
    std::string caKeyFile;
    bool json = false;
    bool fromEnv = false;
    // Words after the command word, such as the yes or no of set-present; commands that take none
    // reject the first one.
    std::vector<std::string> positional;
};

// Writes the reason, a blank line and the whole usage text to standard error, then gives exit code
// 2.
int Usage(const std::string& why) {
    std::cerr << "zr-softtoken: " << why << "\n\n" << kUsage;
    return kExitUsage;
}

// Writes only the reason to standard error and gives exit code 1; no usage text, since the command
// line itself was fine.
int Failed(const std::string& why) {
    std::cerr << "zr-softtoken: " << why << "\n";
    return kExitFailed;
}

// Accepts decimal, hex with 0x and octal with a leading 0, because strtoul gets base 0. For
// example "0x401" gives 1025 and "010" gives 8. Text with anything after the number, or a value
// above 32 bits, is rejected and *out is left as it was.
bool ParseNumber(const std::string& text, uint32_t* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    // strtoul reports overflow only through errno, so errno must be cleared first or an older
    // error would reject a good number.
    errno = 0;
    const unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (errno != 0 || *end != '\0' || v > 0xFFFFFFFFul) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

// Returns an error text, empty on success.
std::string ParseArgs(int argc, char** argv, Options* o) {
    // Takes the next argument as the value whatever it looks like, so "--label -x" sets the label
    // to "-x". At the end of argv it gives nothing and the caller reports the missing value.
    auto value = [&](int& i, const char* name) -> std::optional<std::string> {
        if (i + 1 >= argc) return std::nullopt;
        (void)name;
        return std::string(argv[++i]);
    };
    // Options, the command word and positional words may come in any order. The first word without
    // a leading dash becomes the command; later ones become positional.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto need = [&](std::string* out) -> bool {
            auto v = value(i, a.c_str());
            if (!v) return false;
            *out = *v;
            return true;
        };
        std::string v;
        // Recomputed on each pass because push_back in the --container branch may move the
        // vector's storage. It therefore always points at the container named most recently before
        // this argument, or is null if none was.
        ContainerPlan* last = o->containers.empty() ? nullptr : &o->containers.back();
        if (a == "--state") {
            if (!need(&o->state)) return "--state needs a file";
        } else if (a == "--device") {
            if (!need(&o->device)) return "--device needs a name";
        } else if (a == "--auth-key") {
            if (!need(&v)) return "--auth-key needs a text";
            o->authKeyText = v;
        } else if (a == "--auth-key-hex") {
            if (!need(&v)) return "--auth-key-hex needs hex digits";
            o->authKeyHex = v;
        } else if (a == "--auth-alg") {
            if (!need(&v) || !ParseNumber(v, &o->authAlg)) return "--auth-alg needs a number";
        } else if (a == "--serial") {
            if (!need(&v)) return "--serial needs a text";
            o->serial = v;
        } else if (a == "--label") {
            if (!need(&o->label)) return "--label needs a text";
        } else if (a == "--absent") {
            o->absent = true;
        } else if (a == "--app") {
            if (!need(&o->app)) return "--app needs a name";
        } else if (a == "--admin-pin") {
            if (!need(&v)) return "--admin-pin needs a PIN";
            o->adminPin = v;
        } else if (a == "--user-pin") {
            if (!need(&v)) return "--user-pin needs a PIN";
            o->userPin = v;
        } else if (a == "--pin-retries") {
            // Zero is rejected as well as values above 255, so both PINs always start with at
            // least one try.
            if (!need(&v) || !ParseNumber(v, &o->pinRetries) || o->pinRetries == 0 ||
                o->pinRetries > 255) {
                return "--pin-retries needs a number from 1 to 255";
            }
        } else if (a == "--pin-cost") {
            // Starts as scrypt with zero iterations, so only N, R and P come from the text. sscanf
            // ignores anything after the third number, so "1024,8,1x" still parses.
            PinKdf kdf;
            if (!need(&v) || std::sscanf(v.c_str(), "%u,%u,%u", &kdf.n, &kdf.r, &kdf.p) != 3 ||
                !IsValidPinKdf(kdf)) {
                return "--pin-cost needs N,R,P (N a power of two, at most 256 MiB)";
            }
            o->pinCost = kdf;
        } else if (a == "--new-user-pin") {
            if (!need(&v)) return "--new-user-pin needs a PIN";
            o->newUserPin = v;
        } else if (a == "--container") {
            ContainerPlan plan;
            if (!need(&plan.name)) return "--container needs a name";
            o->containers.push_back(plan);
        } else if (a == "--key") {
            if (!last) return "--key must follow --container";
            // The kind is stored before it is checked, but a bad kind ends parsing with an error,
            // so the stored text is never used.
            if (!need(&last->keyKind) || (last->keyKind != "sm2" && last->keyKind != "rsa1024" &&
                                          last->keyKind != "rsa2048")) {
                return "--key needs sm2, rsa1024 or rsa2048";
            }
        } else if (a == "--enc-key") {
            if (!last) return "--enc-key must follow --container";
            last->encKey = true;
        } else if (a == "--certs") {
            if (!last) return "--certs must follow --container";
            last->certs = true;
        } else if (a == "--subject") {
            if (!last) return "--subject must follow --container";
            if (!need(&last->subject)) return "--subject needs a DN";
        } else if (a == "--not-after") {
            if (!last) return "--not-after must follow --container";
            if (!need(&last->notAfter)) return "--not-after needs a time";
        } else if (a == "--ca-cert") {
            if (!need(&o->caCertFile)) return "--ca-cert needs a file";
        } else if (a == "--ca-key") {
            if (!need(&o->caKeyFile)) return "--ca-key needs a file";
        } else if (a == "--json") {
            o->json = true;
        } else if (a == "--from-env") {
            o->fromEnv = true;
        } else if (a == "-h" || a == "--help") {
            // A sentinel rather than an error: main prints the usage text to standard output and
            // exits 0 when it sees it.
            return "help";
        } else if (!a.empty() && a[0] == '-') {
            return "unknown option " + a;
        } else if (o->command.empty()) {
            o->command = a;
        } else {
            o->positional.push_back(a);
        }
    }
    // Done after the whole argv is read, so --from-env works wherever it stands relative to the
    // secret options. An unset variable is an error naming the variable, never a value. A variable
    // set to empty text yields an empty secret.
    if (o->fromEnv) {
        // The values are the names of environment variables that hold them.
        for (std::optional<std::string>* secret :
             {&o->authKeyText, &o->authKeyHex, &o->adminPin, &o->userPin, &o->newUserPin}) {
            if (!*secret) continue;
            const char* held = std::getenv((*secret)->c_str());
            if (held == nullptr) return "--from-env: " + **secret + " is not set";
            *secret = std::string(held);
        }
    }
    return {};
}

// ---- Commands ----

std::string PinText(const PinState& p) {
    // For example 0 of 6 tries left on a PIN still at its default gives "0/6 locked default".
    return std::to_string(p.remaining) + "/" + std::to_string(p.maxRetries) +
           (p.remaining == 0 ? " locked" : "") + (p.isDefault ? " default" : "");
}

// Shows the subject of a DER certificate, or a marker when the bytes do not parse. d2i_X509 moves
// p forward, which is why a copy of the data pointer is passed. X509Ptr frees the parsed
// certificate.
std::string CertSubject(const Bytes& der) {
    const uint8_t* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    if (!cert) return "(not a certificate)";
    char buf[512];
    // X509_NAME_oneline writes the "/CN=..." one-line form and truncates to the 512-byte buffer,
    // so a very long subject is cut short rather than overflowing.
    X509_NAME_oneline(X509_get_subject_name(cert.get()), buf, sizeof buf);
    return buf;
}

// Reports only whether a key is present, never key material. A certificate is public and goes out
// whole as base64 DER, with its subject beside it.
Json::Value SlotJson(const KeySlot& slot) {
    Json::Value v(Json::objectValue);
    v["key"] = slot.HasKey();
    if (!slot.cert.empty()) {
        v["cert"] = ToBase64(ByteView(slot.cert));
        v["subject"] = CertSubject(slot.cert);
    }
    return v;
}

// Loads the state once and prints it either as one JSON document or as indented text. Both forms
// carry PIN retry counts but never a PIN, a hash or a key.
int Show(const StateStore& store, bool json) {
    TokenState state;
    std::string error;
    if (!store.Load(&state, &error)) return Failed(error);
    // Names looked up by the container's type number, in the order of KeyKind's values: 0 empty, 1
    // rsa, 2 sm2.
    static const char* kTypes[] = {"empty", "rsa", "sm2"};
    if (json) {
        Json::Value root(Json::objectValue);
        root["state"] = store.Path();
        root["devices"] = Json::Value(Json::arrayValue);
        for (const Device& d : state.devices) {
            Json::Value dv(Json::objectValue);
            dv["name"] = d.name;
            dv["present"] = d.present;
            dv["serial"] = d.serial;
            dv["label"] = d.label;
            dv["authAlg"] = d.authAlg;
            dv["applications"] = Json::Value(Json::arrayValue);
            for (const Application& a : d.applications) {
                Json::Value av(Json::objectValue);
                av["name"] = a.name;
                // Both PINs go through the same loop, each under its own key, so the two objects
                // always have the same shape.
                for (const auto& [key, pin] :
                     {std::pair<const char*, const PinState*>{"adminPin", &a.adminPin},
                      {"userPin", &a.userPin}}) {
                    Json::Value pv(Json::objectValue);
                    pv["maxRetries"] = pin->maxRetries;
                    pv["remaining"] = pin->remaining;
                    pv["default"] = pin->isDefault;
                    av[key] = pv;
                }
                av["containers"] = Json::Value(Json::arrayValue);
                for (const Container& c : a.containers) {
                    Json::Value cv(Json::objectValue);
                    cv["name"] = c.name;
                    cv["type"] = kTypes[c.type];
                    cv["sign"] = SlotJson(c.sign);
                    cv["enc"] = SlotJson(c.enc);
                    av["containers"].append(cv);
                }
                dv["applications"].append(av);
            }
            root["devices"].append(dv);
        }
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "  ";
        std::cout << Json::writeString(builder, root) << "\n";
        return kExitOk;
    }
    std::cout << "state " << store.Path() << "\n";
    if (state.devices.empty()) std::cout << "no devices\n";
    for (const Device& d : state.devices) {
        char alg[16];
        // The text form shows the algorithm in hex, as the usage text gives it (1025 prints as
        // 0x401). The JSON form keeps the plain number.
        std::snprintf(alg, sizeof alg, "0x%x", d.authAlg);
        std::cout << "device " << d.name << (d.present ? " present" : " absent") << " serial "
                  << d.serial << " auth-alg " << alg << " pin-cost " << d.pinKdf.n << ","
                  << d.pinKdf.r << "," << d.pinKdf.p << "\n";
        for (const Application& a : d.applications) {
            std::cout << "  application " << a.name << " admin-pin " << PinText(a.adminPin)
                      << " user-pin " << PinText(a.userPin) << "\n";
            for (const Container& c : a.containers) {
                std::cout << "    container " << c.name << " " << kTypes[c.type];
                for (const auto& [label, slot] :
                     {std::pair<const char*, const KeySlot*>{"sign", &c.sign}, {"enc", &c.enc}}) {
                    if (slot->HasKey()) std::cout << " " << label << "-key";
                    if (!slot->cert.empty()) {
                        std::cout << " " << label << "-cert(" << CertSubject(slot->cert) << ")";
                    }
                }
                std::cout << "\n";
            }
        }
    }
    return kExitOk;
}

// Turns the options into a DevicePlan, checks the combinations that only make sense together, then
// builds the whole device in memory. The state file is changed only once the device has been
// built.
int Create(const StateStore& store, const Options& o) {
    DevicePlan plan;
    plan.name = o.device;
    // Exactly one of the two key forms is required. The text form is used byte by byte, the hex
    // form decoded.
    if (o.authKeyText && o.authKeyHex) return Usage("give --auth-key or --auth-key-hex, not both");
    if (o.authKeyText) {
        plan.authKey.assign(o.authKeyText->begin(), o.authKeyText->end());
    } else if (o.authKeyHex) {
        if (!FromHex(*o.authKeyHex, &plan.authKey)) return Usage("--auth-key-hex needs hex digits");
    } else {
        return Usage("--auth-key or --auth-key-hex is required");
    }
    plan.authAlg = o.authAlg;
    // When --serial is absent, an empty serial goes into the plan.
    plan.serial = o.serial.value_or("");
    plan.label = o.label;
    plan.present = !o.absent;
    plan.app = o.app;
    // Containers and PINs belong to an application, so without --app none may be given. With --app
    // both PINs are required.
    if (o.app.empty()) {
        if (!o.containers.empty() || o.adminPin || o.userPin) {
            return Usage("--container and the PINs need --app");
        }
    } else if (!o.adminPin || !o.userPin) {
        return Usage("--app needs --admin-pin and --user-pin");
    }
    plan.adminPin = o.adminPin.value_or("");
    plan.userPin = o.userPin.value_or("");
    plan.pinRetries = o.pinRetries;
    if (o.pinCost) plan.pinKdf = *o.pinCost;
    plan.containers = o.containers;
    // The two CA files go together: giving just one is a usage error.
    if (o.caCertFile.empty() != o.caKeyFile.empty()) return Usage("give --ca-cert with --ca-key");
    if (!o.caCertFile.empty()) {
        int err = 0;
        // Both PEM texts are read here, before any key is generated. The error code from
        // ReadWholeFile is not shown to the user.
        if (!zr::platform::ReadWholeFile(o.caCertFile, &plan.caCertPem, &err) ||
            !zr::platform::ReadWholeFile(o.caKeyFile, &plan.caKeyPem, &err)) {
            return Failed("cannot read the CA certificate or key");
        }
    }
    Device device;
    const std::string bad = BuildDevice(plan, &device);
    // A plan BuildDevice refuses counts as a usage error (exit 2). A failure to add the device to
    // the state file counts as a failed change (exit 1).
    if (!bad.empty()) return Usage(bad);
    const std::string why = AddDevice(store.Path(), device);
    if (!why.empty()) return Failed(why);
    std::cout << "created device " << o.device << "\n";
    return kExitOk;
}

// Serves both set-present and remove: a set value of present means set-present, and no value means
// remove. remove takes no positional word.
int ChangeDevice(const StateStore& store, const Options& o) {
    if (o.device.empty()) return Usage("--device is required");
    std::optional<bool> present;
    if (o.command == "set-present") {
        if (o.positional.size() != 1 || (o.positional[0] != "yes" && o.positional[0] != "no")) {
            return Usage("set-present needs yes or no");
        }
        present = o.positional[0] == "yes";
    } else if (!o.positional.empty()) {
        return Usage("unexpected " + o.positional[0]);
    }
    std::string error;
    // The change runs inside the store's update callback. Setting *changed tells the store the
    // state was modified. A missing device is signalled with SAR_FILE_NOT_EXIST so the caller can
    // name the device in its message.
    const uint32_t rc = store.Update(
        [&](TokenState& s, bool* changed) -> uint32_t {
            Device* d = s.FindDevice(o.device);
            if (d == nullptr) return SAR_FILE_NOT_EXIST;
            if (present) {
                d->present = *present;
            } else {
                // The index comes from the pointer difference: a device found third in the list
                // sits at data() + 2 and is erased at begin() + 2.
                s.devices.erase(s.devices.begin() + (d - s.devices.data()));
            }
            *changed = true;
            return SAR_OK;
        },
        nullptr, &error);
    // The device-specific code is checked first. Any other failure uses the store's error text, or
    // a general message when that text is empty.
    if (rc == SAR_FILE_NOT_EXIST) return Failed("no device " + o.device);
    if (rc != SAR_OK) return Failed(error.empty() ? "cannot change the state" : error);
    return kExitOk;
}

// Goes through the SoftToken API like any application would, not through the state file directly.
// The administrator PIN is therefore checked, and its tries counted, by the token's own
// UnblockPin.
int Unblock(const StateStore& store, const Options& o) {
    if (o.device.empty()) return Usage("--device is required");
    if (!o.adminPin || !o.newUserPin) return Usage("unblock needs --admin-pin and --new-user-pin");
    if (!o.positional.empty()) return Usage("unexpected " + o.positional[0]);
    const std::string path = store.Path();
    // The path is captured by value, so the callback stays valid for the whole life of the token.
    SoftToken token([path] { return path; });
    HandleId device = 0, app = 0;
    uint32_t rc = token.Connect(o.device, &device);
    if (rc == SAR_FILEERR) return Failed("cannot read " + path);
    // Any connect failure other than a file error is reported as a missing device, the same as one
    // that exists but is unplugged.
    if (rc != SAR_OK) return Failed("no device " + o.device + " present");
    std::string appName = o.app;
    // Without --app, the name is taken only when the device has exactly one application. Zero or
    // several applications both fail and ask for --app.
    if (appName.empty()) {
        std::vector<std::string> names;
        rc = token.EnumApplications(device, &names);
        if (rc != SAR_OK || names.size() != 1) {
            return Failed("device " + o.device + " has no single application; give --app");
        }
        appName = names[0];
    }
    if (token.OpenApplication(device, appName, &app) != SAR_OK) {
        return Failed("no application " + appName);
    }
    uint32_t remaining = 0;
    rc = token.UnblockPin(app, *o.adminPin, *o.newUserPin, &remaining);
    switch (rc) {
        case SAR_OK:
            std::cout << "unblocked the user PIN of " << o.device << " " << appName << "\n";
            return kExitOk;
        case SAR_PIN_INCORRECT:
            // remaining comes from UnblockPin and is shown so the user knows how many
            // administrator tries are left.
            return Failed("wrong administrator PIN, " + std::to_string(remaining) + " tries left");
        case SAR_PIN_LOCKED:
            return Failed("the administrator PIN is locked");
        case SAR_PIN_LEN_RANGE:
            // A new PIN of the wrong length is the user's input, so it exits with 2 like other
            // usage errors.
            return Usage("a new user PIN has 1 to 32 characters");
        default: {
            char code[16];
            // Any other code is printed as 0x followed by eight hex digits.
            std::snprintf(code, sizeof code, "0x%08x", rc);
            return Failed(std::string("cannot unblock: ") + code);
        }
    }
}

}  // namespace

// Parses once, resolves the state path, then dispatches on the command word. Commands other than
// create and show check their positional words themselves.
int main(int argc, char** argv) {
    Options o;
    const std::string why = ParseArgs(argc, argv, &o);
    if (why == "help") {
        std::cout << kUsage;
        return kExitOk;
    }
    if (!why.empty()) return Usage(why);
    // An explicit --state wins. DefaultStatePath is consulted only without it, and an empty result
    // from it is a usage error.
    if (o.state.empty()) o.state = DefaultStatePath();
    if (o.state.empty()) return Usage("no state file: give --state or set ZR_SOFTTOKEN_STATE");
    const StateStore store(o.state);
    if (o.command == "create") {
        if (!o.positional.empty()) return Usage("unexpected " + o.positional[0]);
        return Create(store, o);
    }
    if (o.command == "show") {
        if (!o.positional.empty()) return Usage("unexpected " + o.positional[0]);
        return Show(store, o.json);
    }
    if (o.command == "set-present" || o.command == "remove") return ChangeDevice(store, o);
    if (o.command == "unblock") return Unblock(store, o);
    return Usage(o.command.empty() ? "no command" : "unknown command " + o.command);
}
