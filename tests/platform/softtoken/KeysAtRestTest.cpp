// Private keys at rest: sealed under a token key that each PIN wraps, never
// in clear in the state file, and state files of the first format upgraded.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "platform/skf/Skf.h"
#include "platform/softtoken/SoftToken.h"
#include "platform/softtoken/SoftTokenStore.h"
#include "tests/platform/softtoken/TokenTestSupport.h"

namespace {

using namespace zr::softtoken;
using namespace zr::softtoken::test;
using zr::ByteView;

// The token key as a PIN's copy gives it; empty when it does not open.
zr::SecureBytes TokenKeyOf(const PinState& pin, std::string_view pinText, bool admin) {
    // A PIN opens its copy in two steps. PinMatches checks the text against the stored KDF, salt
    // and hash and, when the record carries one, yields the key-encryption key. Open then unwraps
    // wrappedKey under that key, bound to the label WrapLabel gives for the user or administrator
    // copy.
    PinSecrets secrets;
    zr::SecureBytes key;
    if (!PinMatches(pinText, pin.kdf, pin.salt, pin.hash, &secrets) || !secrets.hasKek ||
        !Open(ByteView(secrets.kek.data(), secrets.kek.size()), ByteView(pin.wrappedKey),
              ByteView(WrapLabel(admin)), &key)) {
        // Clearing on any failure makes an empty result the only failure value, whatever Open left
        // in key.
        key.clear();
    }
    return key;
}

// BN_bn2bin writes the number as big-endian bytes of length BN_num_bytes, with no leading zeros.
// The BIGNUM is wiped and freed before returning.
Bytes BigParam(const EVP_PKEY* key, const char* name) {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
    Bytes out(static_cast<size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_clear_free(bn);
    return out;
}

// What of a private key must never be in the file: the private number and
// the PKCS#8 encoding the first format stored.
std::vector<Bytes> SecretsOf(const EVP_PKEY* key) {
    std::vector<Bytes> out;
    // For SM2 the secret is OSSL_PKEY_PARAM_PRIV_KEY; for RSA it is the private exponent d.
    out.push_back(BigParam(
        key, KindOf(key) == KeyKind::Sm2 ? OSSL_PKEY_PARAM_PRIV_KEY : OSSL_PKEY_PARAM_RSA_D));
    Bytes der;
    // EncodePrivateKey gives Base64 text. Its decoded bytes are the DER form searched for, and
    // ExpectNotInFile adds the Base64 form itself.
    EXPECT_TRUE(FromBase64(std::string_view(EncodePrivateKey(key)), &der));
    out.push_back(der);
    return out;
}

// Uppercase hex is searched too, so either case of digits in the file counts as a leak.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The bytes, and their hex and Base64 forms, do not appear in the file.
void ExpectNotInFile(const std::string& path, const std::vector<Bytes>& secrets) {
    const std::string file = zr::test::ReadFileText(path);
    for (const Bytes& s : secrets) {
        // At least 16 bytes, so that a match found in the file cannot be a chance hit of a short
        // value.
        ASSERT_GE(s.size(), 16u);
        const std::string hex = ToHex(ByteView(s));
        // Each secret is searched for as raw bytes, lowercase hex, uppercase hex and Base64.
        for (const std::string& form :
             {std::string(s.begin(), s.end()), hex, Upper(hex), ToBase64(ByteView(s))}) {
            EXPECT_EQ(file.find(form), std::string::npos) << "found " << hex << " in " << path;
        }
    }
}

// Loads a PEM private key with no passphrase callback; the result is null when the file cannot be
// read or parsed.
zr::EvpPkeyPtr ReadPem(const std::string& path) {
    zr::BioPtr bio(BIO_new_file(path.c_str(), "r"));
    EXPECT_TRUE(bio) << path;
    return zr::EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

// A token on its own state file, with the handles the tests use.
struct Session {
    // The token gets its state file through a callback that always returns this path.
    explicit Session(const std::string& path) : token([path] { return path; }) {}

    // Connect must come first, because OpenApplication needs the device handle. Both are asserted
    // OK so later calls can use dev and app.
    void Open(const std::string& device) {
        ASSERT_EQ(token.Connect(device, &dev), uint32_t{SAR_OK});
        ASSERT_EQ(token.OpenApplication(dev, kApp, &app), uint32_t{SAR_OK});
    }
    // Returns VerifyPin's status; the count of tries left is dropped.
    uint32_t LogIn(std::string_view pin, uint32_t type = USER_TYPE) {
        uint32_t left = 0;
        return token.VerifyPin(app, type, pin, &left);
    }
    HandleId Container(const std::string& name) {
        HandleId c = 0;
        EXPECT_EQ(token.OpenContainer(app, name, &c), uint32_t{SAR_OK}) << name;
        return c;
    }
    // Signs with the container's signing key; the signature must verify
    // under `publicKey`.
    void ExpectSigns(const std::string& container, EVP_PKEY* publicKey) {
        // SM2 signs a fixed 32-byte digest directly. RSA signs the SHA-256 DigestInfo prefix
        // followed by those same 32 bytes, as a PKCS#1 input.
        const HandleId c = Container(container);
        if (KindOf(publicKey) == KeyKind::Sm2) {
            const Bytes digest(32, 0x5A);
            Sm2Signature sig;
            ASSERT_EQ(token.Sm2Sign(c, ByteView(digest), &sig), uint32_t{SAR_OK}) << container;
            EXPECT_TRUE(Sm2VerifyDigest(publicKey, ByteView(digest), sig)) << container;
        } else {
            Bytes input = DigestInfoPrefix(SGD_SHA256);
            input.resize(input.size() + 32, 0x5A);
            Bytes sig;
            ASSERT_EQ(token.RsaSign(c, ByteView(input), &sig), uint32_t{SAR_OK}) << container;
            EXPECT_TRUE(RsaVerifyPkcs1(publicKey, ByteView(input), ByteView(sig))) << container;
        }
    }
    // The tests compare the key exported with the true flag against the signing PEM keys. The
    // exported form is turned back into an EVP_PKEY according to its kind.
    zr::EvpPkeyPtr PublicKeyOf(const std::string& container) {
        PublicKey pub;
        EXPECT_EQ(token.ExportPublicKey(Container(container), true, &pub), uint32_t{SAR_OK});
        return pub.kind == KeyKind::Sm2 ? Sm2FromPublic(pub.sm2) : RsaFromPublic(pub.rsa);
    }

    SoftToken token;
    HandleId dev = 0;
    HandleId app = 0;
};

// Reads the state file through StateStore and returns the first application of the first device;
// at() throws if either is missing.
Application LoadApp(const std::string& path) {
    TokenState state;
    std::string error;
    EXPECT_TRUE(StateStore(path).Load(&state, &error)) << error;
    return state.devices.at(0).applications.at(0);
}

// The plan yields three keys across its two containers. Each key must open with the token key and
// its own label. Neither the token key nor any private number or DER encoding may appear in the
// file.
TEST(KeysAtRest, NewTokensKeepNoSecretInClear) {
    TokenStateFile file;
    DevicePlan plan = Plan();
    plan.containers = {{"sm2", "sm2", true, true, "", ""},
                       {"rsa", "rsa1024", false, false, "", ""}};
    AddDevice(file.path(), plan);

    const Application app = LoadApp(file.path());
    const zr::SecureBytes key = TokenKeyOf(app.userPin, kUserPin, false);
    ASSERT_EQ(key.size(), kTokenKeySize);
    // Either PIN opens the same token key, but the admin PIN does not open the user's copy.
    EXPECT_EQ(TokenKeyOf(app.adminPin, kAdminPin, true), key) << "either PIN opens it";
    EXPECT_TRUE(TokenKeyOf(app.userPin, kAdminPin, false).empty());
    // A new token has no key waiting for an administrator copy.
    EXPECT_TRUE(app.pendingKey.empty());

    std::vector<Bytes> secrets = {Bytes(key.begin(), key.end())};
    int keys = 0;
    for (const Container& c : app.containers) {
        for (const bool sign : {true, false}) {
            const KeySlot& slot = sign ? c.sign : c.enc;
            if (!slot.HasKey()) continue;
            // KeyLabel ties each sealed key to its container name and its sign or encryption role,
            // so it opens only in the place it was sealed for.
            zr::EvpPkeyPtr pk = OpenPrivateKey(
                ByteView(slot.sealedKey), ByteView(key.data(), key.size()), KeyLabel(c.name, sign));
            ASSERT_TRUE(pk) << c.name;
            for (Bytes& s : SecretsOf(pk.get())) secrets.push_back(std::move(s));
            ++keys;
        }
    }
    EXPECT_EQ(keys, 3);
    ExpectNotInFile(file.path(), secrets);
}

// The fixture is a first-format state file that holds PKCS#8 keys in clear. The user's log-in
// rewrites it as version 2 with the keys sealed and the user PIN on scrypt. The administrator PIN
// stays on PBKDF2 until its own log-in, which wraps its copy and empties pendingKey.
TEST(KeysAtRest, FirstFormatFileIsReadAndUpgraded) {
    TokenStateFile file;
    const std::string fixture = zr::test::FixturePath("softtoken/");
    zr::test::WriteFile(file.path(), zr::test::ReadFileBytes(fixture + "state-v1.json"));
    zr::EvpPkeyPtr sm2Sign = ReadPem(fixture + "sm2-sign.key.pem");
    zr::EvpPkeyPtr sm2Enc = ReadPem(fixture + "sm2-enc.key.pem");
    zr::EvpPkeyPtr rsaSign = ReadPem(fixture + "rsa-sign.key.pem");
    std::vector<Bytes> secrets;
    for (EVP_PKEY* k : {sm2Sign.get(), sm2Enc.get(), rsaSign.get()}) {
        ASSERT_TRUE(k);
        for (Bytes& s : SecretsOf(k)) secrets.push_back(std::move(s));
    }
    // The PKCS#8 texts the fixture holds, which the search finds there.
    const std::string before = zr::test::ReadFileText(file.path());
    for (const char* name : {"sm2-sign", "sm2-enc", "rsa-sign"}) {
        // openssl pkcs8 -topk8 -nocrypt turns each PEM key into unencrypted PKCS#8 DER. Finding
        // its Base64 in the fixture shows the search would catch these secrets if the upgrade left
        // them.
        const auto der = zr::test::Run({"openssl", "pkcs8", "-topk8", "-nocrypt", "-in",
                                        fixture + name + ".key.pem", "-outform", "DER"});
        ASSERT_EQ(der.exitCode, 0) << der.err;
        secrets.emplace_back(der.out.begin(), der.out.end());
        EXPECT_NE(before.find(ToBase64(ByteView(secrets.back()))), std::string::npos) << name;
    }

    Session s(file.path());
    s.Open("ZRLEGACYDEVICE1");
    // Public keys are there before any log-in.
    EXPECT_EQ(EVP_PKEY_eq(s.PublicKeyOf("sm2").get(), sm2Sign.get()), 1);
    EXPECT_EQ(EVP_PKEY_eq(s.PublicKeyOf("rsa").get(), rsaSign.get()), 1);
    // The PIN is still judged by the first format's hash, so a wrong PIN gives SAR_PIN_INCORRECT,
    // not an error about the format.
    EXPECT_EQ(s.LogIn("000000"), uint32_t{SAR_PIN_INCORRECT}) << "the old hash still judges";
    ASSERT_EQ(s.LogIn(kUserPin), uint32_t{SAR_OK});
    s.ExpectSigns("sm2", sm2Sign.get());
    s.ExpectSigns("rsa", rsaSign.get());

    // Written anew: keys sealed, the user PIN hashed at the token's cost; the
    // token key waits in the file for the administrator PIN's copy.
    Application app = LoadApp(file.path());
    // The raw file is searched because LoadApp returns only the parsed application, not the
    // version.
    EXPECT_NE(zr::test::ReadFileText(file.path()).find("\"version\": 2"), std::string::npos);
    EXPECT_EQ(app.userPin.kdf.alg, PinKdf::kScrypt);
    EXPECT_EQ(app.userPin.kdf.n, kDefaultPinKdf.n);
    EXPECT_EQ(app.userPin.remaining, 6u);
    EXPECT_EQ(app.adminPin.kdf.alg, PinKdf::kPbkdf2Sha256);
    EXPECT_FALSE(app.pendingKey.empty());
    ExpectNotInFile(file.path(), secrets);

    // Only the administrator's log-in can move its own PIN to scrypt and wrap its copy of the
    // token key.
    ASSERT_EQ(s.LogIn(kAdminPin, ADMIN_TYPE), uint32_t{SAR_OK});
    app = LoadApp(file.path());
    EXPECT_EQ(app.adminPin.kdf.alg, PinKdf::kScrypt);
    EXPECT_TRUE(app.pendingKey.empty());
    const zr::SecureBytes key = TokenKeyOf(app.userPin, kUserPin, false);
    ASSERT_EQ(key.size(), kTokenKeySize);
    EXPECT_EQ(TokenKeyOf(app.adminPin, kAdminPin, true), key);
    secrets.push_back(Bytes(key.begin(), key.end()));
    ExpectNotInFile(file.path(), secrets);

    // The upgraded user PIN logs in again and the keys still sign.
    ASSERT_EQ(s.token.ClearSecureState(s.app), uint32_t{SAR_OK});
    // With the earlier log-in cleared, the user PIN is checked against its new scrypt record.
    ASSERT_EQ(s.LogIn(kUserPin), uint32_t{SAR_OK});
    s.ExpectSigns("sm2", sm2Sign.get());
}

// Each step must rewrap only the copy of the PIN it changes, while both copies still open the same
// token key. The PINs carry forward from step to step: user 111111, then administrator 22222222,
// then an unblock with that administrator PIN that sets user 333333.
TEST(KeysAtRest, PinChangesRewrapOnlyTheirOwnCopy) {
    TokenStateFile file;
    DevicePlan plan = Plan();
    plan.pinRetries = 2;
    plan.containers = {{"sm2", "sm2", false, false, "", ""}};
    AddDevice(file.path(), plan);
    Session s(file.path());
    s.Open(kDevice);
    zr::EvpPkeyPtr pub = s.PublicKeyOf("sm2");
    const zr::SecureBytes key = TokenKeyOf(LoadApp(file.path()).userPin, kUserPin, false);

    uint32_t left = 0;
    struct Step {
        const char* what;
        std::function<uint32_t()> run;
        bool userCopyChanges;
        bool adminCopyChanges;
        const char* userPin;   // after the step
        const char* adminPin;  // after the step
    } steps[] = {
        {"user PIN change",
         [&] { return s.token.ChangePin(s.app, USER_TYPE, kUserPin, "111111", &left); }, true,
         false, "111111", kAdminPin},
        {"administrator PIN change",
         [&] { return s.token.ChangePin(s.app, ADMIN_TYPE, kAdminPin, "22222222", &left); }, false,
         true, "111111", "22222222"},
        {"unblock of the locked user PIN",
         [&] {
             // With pinRetries set to 2, the first wrong PIN leaves one try and the second locks
             // the user PIN.
             s.LogIn("000000");
             EXPECT_EQ(s.LogIn("000001"), uint32_t{SAR_PIN_LOCKED});
             return s.token.UnblockPin(s.app, "22222222", "333333", &left);
         },
         true, false, "333333", "22222222"},
    };
    for (const Step& step : steps) {
        const Application before = LoadApp(file.path());
        // step.run captures s and left by reference, so it acts on the session opened above.
        ASSERT_EQ(step.run(), uint32_t{SAR_OK}) << step.what;
        const Application after = LoadApp(file.path());
        EXPECT_EQ(after.userPin.wrappedKey != before.userPin.wrappedKey, step.userCopyChanges)
            << step.what;
        EXPECT_EQ(after.adminPin.wrappedKey != before.adminPin.wrappedKey, step.adminCopyChanges)
            << step.what;
        // The PIN texts given are those in force after the step, so an old PIN is never used here.
        EXPECT_EQ(TokenKeyOf(after.userPin, step.userPin, false), key) << step.what;
        EXPECT_EQ(TokenKeyOf(after.adminPin, step.adminPin, true), key) << step.what;
        // A fresh log-in with the PIN as it now is reaches the same key.
        ASSERT_EQ(s.token.ClearSecureState(s.app), uint32_t{SAR_OK});
        ASSERT_EQ(s.LogIn(step.userPin), uint32_t{SAR_OK}) << step.what;
        s.ExpectSigns("sm2", pub.get());
    }
}

// A bit flipped in the user's wrapped copy makes the right PIN fail with SAR_FAIL, so signing then
// needs a log-in. Swapped or flipped sealed keys let the log-in pass, but signing finds no key,
// since each sealed key opens only under its own container's label.
TEST(KeysAtRest, ChangedCopiesDoNotOpen) {
    TokenStateFile file;
    DevicePlan plan = Plan();
    plan.containers = {{"a", "sm2", false, false, "", ""}, {"b", "sm2", false, false, "", ""}};
    AddDevice(file.path(), plan);
    struct Case {
        const char* what;
        std::function<void(Application&)> change;
        uint32_t login;  // the user's log-in with the right PIN
        uint32_t sign;   // then a signature with container a
    } cases[] = {
        {"user's copy of the token key", [](Application& a) { a.userPin.wrappedKey[20] ^= 1; },
         SAR_FAIL, SAR_USER_NOT_LOGGED_IN},
        {"sealed keys swapped between containers",
         [](Application& a) {
             std::swap(a.containers[0].sign.sealedKey, a.containers[1].sign.sealedKey);
         },
         SAR_OK, SAR_KEYNOTFOUNTERR},
        {"sealed key", [](Application& a) { a.containers[0].sign.sealedKey.back() ^= 1; }, SAR_OK,
         SAR_KEYNOTFOUNTERR},
    };
    const std::string good = zr::test::ReadFileText(file.path());
    for (const Case& c : cases) {
        // Each case starts again from the good file, so the damage of one case does not carry into
        // the next.
        zr::test::WriteFile(file.path(), good);
        // The callback sets *changed, so Update writes the damaged state back to the file.
        ASSERT_EQ(StateStore(file.path())
                      .Update(
                          [&](TokenState& state, bool* changed) {
                              c.change(state.devices[0].applications[0]);
                              *changed = true;
                              return uint32_t{SAR_OK};
                          },
                          nullptr, nullptr),
                  uint32_t{SAR_OK});
        // A fresh session reads the damaged file, so nothing unlocked before the change can hide
        // the damage.
        Session s(file.path());
        s.Open(kDevice);
        EXPECT_EQ(s.LogIn(kUserPin), c.login) << c.what;
        Sm2Signature sig;
        const Bytes digest(32, 1);
        EXPECT_EQ(s.token.Sm2Sign(s.Container("a"), ByteView(digest), &sig), c.sign) << c.what;
    }
}

}  // namespace
