/*
 * Turns a DevicePlan into a Device held in memory, then adds that device to the state file.
 * BuildDevice checks the plan's names, lengths, retry counts and scrypt cost, and makes one fresh
 * token key. It wraps that key under both PINs through NewPins and SetPin, then fills each
 * container: FillContainer generates key pairs, StoreKeyPair seals each private key under the
 * token key, and MakeCertificate optionally adds a certificate signed by the key itself or by the
 * plan's CA. The token key stays in a local of BuildDevice and is not stored in the device.
 * AddDevice then appends the finished device through StateStore::Update.
 */
#include "platform/softtoken/SoftTokenSetup.h"

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sstream>

#include "platform/skf/Skf.h"
#include "platform/softtoken/SoftTokenStore.h"

namespace zr::softtoken {

namespace {

// Splits a distinguished name such as "CN=a, O=b" on commas into ("CN","a") and ("O","b"). It
// drops the spaces before each pair but keeps any after it. An empty pair, a pair without '=' or
// one that starts with '=' fails, and so does an empty text, since `any` stays false.
bool SetSubject(X509_NAME* name, const std::string& dn) {
    std::stringstream in(dn);
    std::string pair;
    bool any = false;
    while (std::getline(in, pair, ',')) {
        while (!pair.empty() && pair.front() == ' ') pair.erase(pair.begin());
        const size_t eq = pair.find('=');
        if (eq == std::string::npos || eq == 0) return false;
        const std::string key = pair.substr(0, eq);
        const std::string value = pair.substr(eq + 1);
        if (X509_NAME_add_entry_by_txt(name, key.c_str(), MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value.c_str()), -1,
                                       -1, 0) != 1) {
            return false;
        }
        any = true;
    }
    return any;
}

// The extension is critical. Signing keys get digitalSignature and nonRepudiation; encryption keys
// get the encipherment and keyAgreement bits.
bool AddKeyUsage(X509* cert, bool signing) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context needs no configuration database. It names the certificate as both issuer and
    // subject, which is enough for keyUsage.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext =
        X509V3_EXT_conf_nid(nullptr, &ctx, NID_key_usage,
                            signing ? "critical,digitalSignature,nonRepudiation"
                                    : "critical,keyEncipherment,dataEncipherment,keyAgreement");
    if (ext == nullptr) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext stores its own copy, so the local extension is freed on both outcomes.
    X509_EXTENSION_free(ext);
    return ok;
}

// The issuing CA of a plan, when it names one.
std::string LoadIssuer(const DevicePlan& plan, X509Ptr* caCert, EvpPkeyPtr* caKey) {
    // Both texts empty means no CA, and the certificates are self-signed. If only one is given,
    // the other fails to load and the plan is rejected.
    if (plan.caCertPem.empty() && plan.caKeyPem.empty()) return {};
    BioPtr certBio(BIO_new_mem_buf(plan.caCertPem.data(), static_cast<int>(plan.caCertPem.size())));
    BioPtr keyBio(BIO_new_mem_buf(plan.caKeyPem.data(), static_cast<int>(plan.caKeyPem.size())));
    if (certBio) caCert->reset(PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr));
    if (keyBio) caKey->reset(PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr));
    // The key must belong to the certificate, or the certificates it issued would not verify
    // against it.
    if (!*caCert || !*caKey || X509_check_private_key(caCert->get(), caKey->get()) != 1) {
        return "the CA certificate and key do not load or do not match";
    }
    return {};
}

// A certificate of the key pair, DER: self-signed, or issued by the plan's CA.
std::string MakeCertificate(EVP_PKEY* key, const ContainerPlan& plan, const DevicePlan& device,
                            bool signing, Bytes* der) {
    X509Ptr caCert;
    EvpPkeyPtr caKey;
    // The CA is parsed again for every certificate, once per key pair.
    const std::string badCa = LoadIssuer(device, &caCert, &caKey);
    if (!badCa.empty()) return badCa;
    X509Ptr cert(X509_new());
    // Version value 2 is X.509 v3, which the keyUsage extension needs.
    if (!cert || X509_set_version(cert.get(), 2) != 1) return "cannot make a certificate";
    uint8_t serial[16];
    if (!RandomBytes(serial, sizeof serial)) return "no random numbers";
    // Clearing the top bit keeps the DER INTEGER positive, and setting the low bit keeps the first
    // byte nonzero, so the serial always has 16 bytes. For example, a first byte of 0x80 becomes
    // 0x01 and 0xFE becomes 0x7F.
    serial[0] &= 0x7F;
    serial[0] |= 0x01;
    BnPtr bn(BN_bin2bn(serial, sizeof serial, nullptr));
    if (!bn || !BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert.get()))) {
        return "cannot set a serial number";
    }
    const std::string subject = plan.subject.empty() ? "CN=" + plan.name : plan.subject;
    if (!SetSubject(X509_get_subject_name(cert.get()), subject) ||
        X509_set_issuer_name(cert.get(), caCert ? X509_get_subject_name(caCert.get())
                                                : X509_get_subject_name(cert.get())) != 1) {
        return "bad subject " + subject;
    }
    // The certificate becomes valid one hour before now, so a verifier whose clock runs slightly
    // behind still accepts it.
    if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600)) return "cannot set the dates";
    if (plan.notAfter.empty()) {
        // Without --not-after, the certificate stays valid for 3650 days from now.
        if (!X509_time_adj_ex(X509_getm_notAfter(cert.get()), 3650, 0, nullptr)) {
            return "cannot set the dates";
        }
    } else if (ASN1_TIME_set_string_X509(X509_getm_notAfter(cert.get()), plan.notAfter.c_str()) !=
               1) {
        return "bad --not-after " + plan.notAfter + " (YYYYMMDDHHMMSSZ)";
    }
    if (X509_set_pubkey(cert.get(), key) != 1 || !AddKeyUsage(cert.get(), signing)) {
        return "cannot fill the certificate";
    }
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    EVP_PKEY* signer = caKey ? caKey.get() : key;
    // The signer's key kind picks the digest: SM3 for an SM2 signer, and SHA-256 for an RSA one.
    const bool sm2 = KindOf(signer) == KeyKind::Sm2;
    if (!md ||
        EVP_DigestSignInit(md.get(), &pctx, sm2 ? EVP_sm3() : EVP_sha256(), nullptr, signer) != 1) {
        return "cannot sign the certificate";
    }
    // The SM2 identity goes on the context that EVP_DigestSignInit returned, before signing. The
    // SM2 signature digest covers that identity.
    if (sm2 && EVP_PKEY_CTX_set1_id(pctx, kDefaultSm2Id, sizeof kDefaultSm2Id - 1) != 1) {
        return "cannot set the SM2 signer identity";
    }
    if (X509_sign_ctx(cert.get(), md.get()) <= 0) return "cannot sign the certificate";
    // The first call only measures the encoding. The second writes into the sized buffer and moves
    // `p`, not `der`.
    const int n = i2d_X509(cert.get(), nullptr);
    if (n <= 0) return "cannot encode the certificate";
    der->resize(static_cast<size_t>(n));
    uint8_t* p = der->data();
    i2d_X509(cert.get(), &p);
    return {};
}

// Any kind other than "sm2" or "rsa1024", "rsa2048" included, gives a 2048-bit RSA key.
EvpPkeyPtr NewKey(const std::string& kind) {
    if (kind == "sm2") return GenerateSm2();
    return GenerateRsa(kind == "rsa1024" ? 1024 : 2048);
}

std::string FillContainer(const ContainerPlan& plan, const DevicePlan& device,
                          const SecureBytes& tokenKey, Container* c) {
    // The name is set first because StoreKeyPair uses it in the sealing label of each private key.
    c->name = plan.name;
    if (plan.keyKind.empty()) {
        // A container without a key kind stays empty. Asking for an encryption key or certificates
        // without a kind is an error.
        if (plan.encKey || plan.certs) return "container " + plan.name + ": --key is needed";
        return {};
    }
    c->type = plan.keyKind == "sm2" ? CONTAINER_TYPE_ECC : CONTAINER_TYPE_RSA;
    // Pass 0 makes the signing pair. Pass 1 runs only with encKey and makes a separate encryption
    // pair, each from a fresh key.
    for (int pass = 0; pass < (plan.encKey ? 2 : 1); ++pass) {
        const bool signing = pass == 0;
        EvpPkeyPtr key = NewKey(plan.keyKind);
        if (!key) return "cannot generate a key pair";
        KeySlot& slot = signing ? c->sign : c->enc;
        if (!StoreKeyPair(key.get(), tokenKey, c->name, signing, &slot)) {
            return "cannot store a key pair";
        }
        if (plan.certs) {
            const std::string why = MakeCertificate(key.get(), plan, device, signing, &slot.cert);
            if (!why.empty()) return why;
        }
    }
    return {};
}

}  // namespace

// `out` is assigned only on success, so a rejected plan leaves it untouched.
std::string BuildDevice(const DevicePlan& plan, Device* out) {
    if (!IsValidDeviceName(plan.name)) return "a device name has exactly 15 printable characters";
    if (plan.authKey.size() != 16) return "the device authentication key has 16 bytes";
    // The serial defaults to the name, which already has 15 characters, and is checked only after
    // that default is applied.
    const std::string serial = plan.serial.empty() ? plan.name : plan.serial;
    if (serial.size() > kMaxSerialLength) return "a serial number has at most 32 characters";
    if (plan.label.size() > kMaxLabelLength) return "a label has at most 32 characters";
    Device device;
    device.name = plan.name;
    device.present = plan.present;
    device.serial = serial;
    device.label = plan.label;
    device.authAlg = plan.authAlg;
    device.authKey.assign(plan.authKey.begin(), plan.authKey.end());
    // A plan without an application gives a bare device. Containers in such a plan are an error,
    // because they need an application.
    if (plan.app.empty()) {
        if (!plan.containers.empty()) return "containers need an application";
        *out = std::move(device);
        return {};
    }
    if (!IsValidName(plan.app, kMaxApplicationNameLength)) return "bad application name";
    if (plan.adminPin.size() > kMaxPinLength || plan.userPin.size() > kMaxPinLength) {
        return "PINs have at most 32 characters";
    }
    // The retry range matches what the state reader accepts for maxRetries: 1 to 255.
    if (plan.pinRetries == 0 || plan.pinRetries > 255) return "PIN retries run from 1 to 255";
    if (plan.containers.size() > kMaxContainers) return "too many containers";
    // New devices take only scrypt, even though the reader also accepts PBKDF2 for older files.
    if (!IsValidPinKdf(plan.pinKdf) || plan.pinKdf.alg != PinKdf::kScrypt) {
        return "bad scrypt cost for the PINs";
    }
    device.pinKdf = plan.pinKdf;
    Application app;
    app.name = plan.app;
    app.fileRights = SECURE_ANYONE_ACCOUNT;
    SecureBytes tokenKey;
    // One token key is made here. Both PINs wrap it, and every container's private keys are sealed
    // under it, so any PIN that unwraps it unlocks them all.
    if (!NewTokenKey(&tokenKey) || !NewPins(plan.adminPin, plan.pinRetries, plan.userPin,
                                            plan.pinRetries, plan.pinKdf, tokenKey, &app)) {
        return "cannot hash a PIN";
    }
    for (const ContainerPlan& cp : plan.containers) {
        if (!IsValidName(cp.name, kMaxContainerNameLength)) return "bad container name " + cp.name;
        // This compares the name against the containers already added, so a second entry with the
        // same name fails.
        if (app.FindContainer(cp.name)) return "container " + cp.name + " twice";
        Container c;
        const std::string why = FillContainer(cp, plan, tokenKey, &c);
        if (!why.empty()) return why;
        app.containers.push_back(std::move(c));
    }
    device.applications.push_back(std::move(app));
    *out = std::move(device);
    return {};
}

// The new salt, hash and wrapped key are built in `fresh` first and copied only when hashing and
// sealing both succeed. A failure therefore leaves `pin` unchanged, and the retry counters and
// default flag are never touched here.
bool SetPin(std::string_view newPin, const PinKdf& kdf, const SecureBytes& tokenKey, bool admin,
            PinState* pin) {
    PinState fresh;
    PinSecrets secrets;
    // The hash must also yield a key-encryption key. The token key is sealed under it, with a
    // label that differs between the admin and user PINs.
    if (!HashPin(newPin, kdf, &fresh.salt, &fresh.hash, &secrets) || !secrets.hasKek ||
        !Seal(ByteView(secrets.kek.data(), secrets.kek.size()),
              ByteView(tokenKey.data(), tokenKey.size()), ByteView(WrapLabel(admin)),
              &fresh.wrappedKey)) {
        return false;
    }
    pin->kdf = kdf;
    pin->salt = std::move(fresh.salt);
    pin->hash = std::move(fresh.hash);
    pin->wrappedKey = std::move(fresh.wrappedKey);
    return true;
}

bool NewPins(std::string_view adminPin, uint32_t adminRetries, std::string_view userPin,
             uint32_t userRetries, const PinKdf& kdf, const SecureBytes& tokenKey,
             Application* app) {
    if (!SetPin(adminPin, kdf, tokenKey, true, &app->adminPin) ||
        !SetPin(userPin, kdf, tokenKey, false, &app->userPin)) {
        return false;
    }
    // Both retry counters start full, and both PINs are marked as defaults.
    app->adminPin.maxRetries = app->adminPin.remaining = adminRetries;
    app->userPin.maxRetries = app->userPin.remaining = userRetries;
    app->adminPin.isDefault = app->userPin.isDefault = true;
    return true;
}

// The slot changes only when the public key encodes and the private key seals. The private key is
// sealed under the token key, with a label built from the container name and the slot.
bool StoreKeyPair(const EVP_PKEY* key, const SecureBytes& tokenKey, std::string_view container,
                  bool sign, KeySlot* slot) {
    Bytes sealed;
    Bytes pub = EncodePublicKey(key);
    if (pub.empty() || !SealPrivateKey(key, ByteView(tokenKey.data(), tokenKey.size()),
                                       KeyLabel(container, sign), &sealed)) {
        return false;
    }
    slot->sealedKey = std::move(sealed);
    slot->publicKey = std::move(pub);
    return true;
}

// Returns an empty text on success, or a message: the name is taken, or the store's own reason, or
// a generic one.
std::string AddDevice(const std::string& statePath, const Device& device) {
    std::string why;
    const uint32_t rc = StateStore(statePath).Update(
        [&](TokenState& s, bool* changed) -> uint32_t {
            // The existing devices are checked inside the update, against the state file as it is
            // read, so the name test and the append happen in the same update.
            if (s.FindDevice(device.name)) return SAR_FILE_ALREADY_EXIST;
            s.devices.push_back(device);
            *changed = true;
            return SAR_OK;
        },
        nullptr, &why);
    if (rc == SAR_FILE_ALREADY_EXIST) return "device " + device.name + " exists already";
    if (rc != SAR_OK) return why.empty() ? "cannot change the state" : why;
    return {};
}

}  // namespace zr::softtoken
