// The token through its exported functions, with the openssl command as
// the independent judge of its signatures and ciphertexts.
#include <gtest/gtest.h>
#include <openssl/asn1.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/skf/Skf.h"
#include "platform/softtoken/SoftTokenStore.h"
#include "tests/platform/softtoken/TokenTestSupport.h"

namespace {

using namespace zr::softtoken;
using namespace zr::softtoken::test;
using zr::ByteView;

char* Str(const char* s) {
    return const_cast<char*>(s);
}

// The returned size counts every NUL, including the list's closing one, so the string is built
// with an explicit length to keep the embedded NULs; for example "c1\0c2\0\0" compares as 7 bytes,
// where a C-string constructor would stop after "c1".
std::string Names(const std::vector<char>& list, ULONG size) {
    return std::string(list.data(), size);
}

// ---- Oracle helpers ----

std::string WritePem(const std::string& path, EVP_PKEY* key) {
    // Writes the key as a PEM public key so the openssl command can load it with -verify or -pubin
    // -inkey; the path is returned so the call can sit inline in an argument list.
    zr::BioPtr bio(BIO_new_file(path.c_str(), "w"));
    EXPECT_TRUE(bio && PEM_write_bio_PUBKEY(bio.get(), key) == 1);
    return path;
}

// Only the last 32 bytes of each coordinate field are copied, because the blob right-aligns the
// 256-bit SM2 values in wider fields and leaves the leading bytes zero.
zr::EvpPkeyPtr EccKey(const ECCPUBLICKEYBLOB& blob) {
    Sm2Point p;
    std::memcpy(p.x.data(), blob.XCoordinate + 32, 32);
    std::memcpy(p.y.data(), blob.YCoordinate + 32, 32);
    return Sm2FromPublic(p);
}

// The modulus is right-aligned in a 256-byte field, so for BitLen 1024 it is the last 1024/8 = 128
// bytes, starting at offset 256 - 128 = 128; the exponent is taken as all four bytes, leading
// zeros included.
zr::EvpPkeyPtr RsaKey(const RSAPUBLICKEYBLOB& blob) {
    RsaPublic pub;
    pub.bits = blob.BitLen;
    pub.modulus.assign(blob.Modulus + 256 - blob.BitLen / 8, blob.Modulus + 256);
    pub.exponent.assign(blob.PublicExponent, blob.PublicExponent + 4);
    return RsaFromPublic(pub);
}

// openssl dgst -verify expects the DER SEQUENCE of r and s. Each value comes from the last 32
// bytes of its field, and BN_bin2bn drops any leading zeros, so the DER integers come out in
// minimal form.
Bytes SignatureDer(const ECCSIGNATUREBLOB& sig) {
    ECDSA_SIG* s = ECDSA_SIG_new();
    ECDSA_SIG_set0(s, BN_bin2bn(sig.r + 32, 32, nullptr), BN_bin2bn(sig.s + 32, 32, nullptr));
    uint8_t* der = nullptr;
    const int n = i2d_ECDSA_SIG(s, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    ECDSA_SIG_free(s);
    return out;
}

// The openssl command's SM2 ciphertext (DER) as a cipher blob, and back.
std::vector<uint8_t> CipherBlobFromDer(const Bytes& der) {
    // d2i advances p past the parsed bytes. The sequence must hold four elements: the x and y
    // integers, the 32-byte hash, then the ciphertext, in that order.
    const uint8_t* p = der.data();
    STACK_OF(ASN1_TYPE)* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
    EXPECT_NE(seq, nullptr);
    EXPECT_EQ(sk_ASN1_TYPE_num(seq), 4);
    // Copies element i as an octet string; only the two trailing elements are read this way.
    auto octets = [&](int i) {
        const ASN1_OCTET_STRING* s = sk_ASN1_TYPE_value(seq, i)->value.octet_string;
        return Bytes(ASN1_STRING_get0_data(s), ASN1_STRING_get0_data(s) + ASN1_STRING_length(s));
    };
    const Bytes hash = octets(2), cipher = octets(3);
    // Cipher is the struct's trailing field, so the vector is sized for the header plus the
    // ciphertext. It is zero-filled so that the unused leading half of each coordinate field stays
    // zero.
    std::vector<uint8_t> blob(sizeof(ECCCIPHERBLOB) + cipher.size(), 0);
    auto* b = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
    // Element 0 fills X and element 1 fills Y. BN_bn2binpad left-pads to 32 bytes, so a coordinate
    // whose DER integer is shorter, because of leading zero bytes, still lands right-aligned.
    for (int i = 0; i < 2; ++i) {
        BIGNUM* bn = ASN1_INTEGER_to_BN(sk_ASN1_TYPE_value(seq, i)->value.integer, nullptr);
        BN_bn2binpad(bn, (i == 0 ? b->XCoordinate : b->YCoordinate) + 32, 32);
        BN_free(bn);
    }
    // The hash is always 32 bytes, the SM3 output length.
    std::memcpy(b->HASH, hash.data(), 32);
    b->CipherLen = static_cast<ULONG>(cipher.size());
    std::memcpy(b->Cipher, cipher.data(), cipher.size());
    // pop_free releases each parsed element together with the stack itself.
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return blob;
}

// Reverses CipherBlobFromDer, building the SEQUENCE of x, y, hash and ciphertext that openssl
// pkeyutl -decrypt reads.
Bytes DerFromCipherBlob(const ECCCIPHERBLOB* b) {
    STACK_OF(ASN1_TYPE)* seq = sk_ASN1_TYPE_new_null();
    for (const BYTE* coordinate : {b->XCoordinate + 32, b->YCoordinate + 32}) {
        BIGNUM* bn = BN_bin2bn(coordinate, 32, nullptr);
        ASN1_TYPE* t = ASN1_TYPE_new();
        // ASN1_TYPE_set takes ownership of the new integer, so only the BIGNUM is freed here.
        ASN1_TYPE_set(t, V_ASN1_INTEGER, BN_to_ASN1_INTEGER(bn, nullptr));
        BN_free(bn);
        sk_ASN1_TYPE_push(seq, t);
    }
    // The ciphertext's length comes from CipherLen, not from the size of the struct.
    for (auto [data, n] :
         {std::pair<const BYTE*, int>{b->HASH, 32}, {b->Cipher, static_cast<int>(b->CipherLen)}}) {
        ASN1_OCTET_STRING* s = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(s, data, n);
        ASN1_TYPE* t = ASN1_TYPE_new();
        ASN1_TYPE_set(t, V_ASN1_OCTET_STRING, s);
        sk_ASN1_TYPE_push(seq, t);
    }
    uint8_t* der = nullptr;
    // When der is null, i2d allocates the output buffer, which is then released with OPENSSL_free.
    const int n = i2d_ASN1_SEQUENCE_ANY(seq, &der);
    Bytes out(der, der + n);
    OPENSSL_free(der);
    // Freeing the stack also frees each ASN1_TYPE and the integer or octet string it owns.
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return out;
}

// ---- Fixture ----

class SkfToken : public ::testing::Test {
protected:
    // Only tests that connected leave dev_ set. A test that reconnects reuses dev_, so the latest
    // connection is the one closed.
    void TearDown() override {
        if (dev_) SKF_DisConnectDev(dev_);
    }

    // The device is written into the state file before connecting, so the library can find it. A
    // failing ASSERT here returns only from this helper; the test itself carries on with a null
    // dev_.
    void Connect(const DevicePlan& plan = Plan()) {
        AddDevice(file_.path(), plan);
        ASSERT_EQ(SKF_ConnectDev(Str(plan.name.c_str()), &dev_), SAR_OK);
    }

    // EXPECT rather than ASSERT, so a failure still returns, with a null handle.
    HAPPLICATION OpenApp() {
        HAPPLICATION app = nullptr;
        EXPECT_EQ(SKF_OpenApplication(dev_, Str(kApp), &app), SAR_OK);
        return app;
    }

    // Logs in with the user PIN; the remaining-tries count is not checked.
    HAPPLICATION LoggedIn() {
        HAPPLICATION app = OpenApp();
        ULONG left = 0;
        EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, Str(kUserPin), &left), SAR_OK);
        return app;
    }

    HCONTAINER NewContainer(HAPPLICATION app, const char* name) {
        HCONTAINER c = nullptr;
        EXPECT_EQ(SKF_CreateContainer(app, Str(name), &c), SAR_OK);
        return c;
    }

    // Each call draws a fresh 8-byte challenge, answers it under the given key, and returns
    // DevAuth's code unchecked. As the authentication test shows, a challenge is good for one
    // response only.
    ULONG Authenticate(std::string_view key) {
        BYTE challenge[8];
        EXPECT_EQ(SKF_GenRandom(dev_, challenge, sizeof challenge), SAR_OK);
        Bytes response = AuthResponse(ByteView(challenge, 8), key);
        return SKF_DevAuth(dev_, response.data(), static_cast<ULONG>(response.size()));
    }

    // Scratch files for openssl live in the state file's directory.
    std::string Tmp(const std::string& name) const { return file_.dir().Join(name); }

    // The state file is shared between the library and the control tool; every device a test uses
    // is added to it.
    TokenStateFile file_;
    DEVHANDLE dev_ = nullptr;
};

// ---- Devices ----

TEST_F(SkfToken, EnumeratesDevicesAndRereadsTheState) {
    ULONG size = 0;
    // A null buffer asks only for the size the list needs.
    ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, 2u) << "an empty list is two NULs";

    AddDevice(file_.path(), Plan(kDevice));
    DevicePlan absent = Plan(kOtherDevice);
    absent.present = false;
    AddDevice(file_.path(), absent);

    // Prefilled with 'x' so that any byte the call failed to write would show up in the
    // comparison.
    std::vector<char> list(64, 'x');
    size = 64;
    // TRUE lists only present devices, so the absent one is left out.
    ASSERT_EQ(SKF_EnumDev(TRUE, list.data(), &size), SAR_OK);
    EXPECT_EQ(Names(list, size), std::string(kDevice) + '\0' + '\0');
    size = 64;
    ASSERT_EQ(SKF_EnumDev(FALSE, list.data(), &size), SAR_OK);
    // 33 is both names with their NULs plus the list's closing NUL.
    EXPECT_EQ(size, 33u);
    EXPECT_EQ(Names(list, size), std::string(kDevice) + '\0' + kOtherDevice + '\0' + '\0');
    size = 10;
    // A buffer too small for the list is refused, and the size it needs is still reported.
    EXPECT_EQ(SKF_EnumDev(FALSE, list.data(), &size), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 33u);
    EXPECT_EQ(SKF_EnumDev(TRUE, list.data(), nullptr), SAR_INVALIDPARAMERR);

    // Plugged in by the control tool while the library is loaded.
    const auto tool = zr::test::Run(
        {ToolPath(), "--state", file_.path(), "set-present", "--device", kOtherDevice, "yes"});
    // The tool edits the state file under the loaded library. The next enumeration picks up the
    // change, so the present-only list grows to the full 33 bytes.
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    size = 64;
    ASSERT_EQ(SKF_EnumDev(TRUE, list.data(), &size), SAR_OK);
    EXPECT_EQ(size, 33u);
}

TEST_F(SkfToken, DeviceStateAndConnection) {
    AddDevice(file_.path(), Plan(kDevice));
    DevicePlan absent = Plan(kOtherDevice);
    absent.present = false;
    AddDevice(file_.path(), absent);
    // An unknown name and an empty name are treated like an absent device: the state query
    // succeeds and reports absent, and connecting fails with "removed".
    struct Case {
        const char* name;
        ULONG state;
        ULONG connect;
    } cases[] = {
        {kDevice, DEV_PRESENT_STATE, SAR_OK},
        {kOtherDevice, DEV_ABSENT_STATE, SAR_DEVICE_REMOVED},
        {"ZRTESTDEVICE00", DEV_ABSENT_STATE, SAR_DEVICE_REMOVED},
        {"", DEV_ABSENT_STATE, SAR_DEVICE_REMOVED},
    };
    for (const Case& c : cases) {
        // 99 is a sentinel; it shows the state was actually written.
        ULONG state = 99;
        EXPECT_EQ(SKF_GetDevState(Str(c.name), &state), SAR_OK) << c.name;
        EXPECT_EQ(state, c.state) << c.name;
        DEVHANDLE h = nullptr;
        EXPECT_EQ(SKF_ConnectDev(Str(c.name), &h), c.connect) << c.name;
        // A handle exists only after a successful connect, and it is closed again so the next case
        // starts clean.
        if (h) {
            EXPECT_EQ(SKF_DisConnectDev(h), SAR_OK);
        }
    }
    // A value never returned by ConnectDev is refused as a handle.
    EXPECT_EQ(SKF_DisConnectDev(reinterpret_cast<DEVHANDLE>(0x7777)), SAR_INVALIDHANDLEERR);
}

TEST_F(SkfToken, DeviceInformation) {
    DevicePlan plan = Plan();
    plan.serial = std::string(32, 'S');  // fills its field without a NUL
    plan.label = "my key";
    Connect(plan);
    DEVINFO info;
    ASSERT_EQ(SKF_GetDevInfo(dev_, &info), SAR_OK);
    // The serial is compared over its full 32 bytes because the field holds no terminating NUL.
    EXPECT_EQ(std::string(info.SerialNumber, 32), plan.serial);
    EXPECT_STREQ(info.Label, "my key");
    // The plan's default device-authentication algorithm is SM4-ECB, and SM2 is among the
    // advertised asymmetric capabilities.
    EXPECT_EQ(ULONG(info.DevAuthAlgId), ULONG{SGD_SM4_ECB});
    EXPECT_NE(ULONG(info.AlgAsymCap) & SGD_SM2_1, 0u);
}

// ---- Device authentication ----

TEST_F(SkfToken, ApplicationsAreMadeOnlyAfterDeviceAuthentication) {
    Connect(Plan(kDevice, false));
    HAPPLICATION app = nullptr;
    // The two 6s are the admin and user PIN retry counts, which GetPINInfo reads back at the end;
    // 0xFF is the file-rights argument.
    auto create = [&] {
        return SKF_CreateApplication(dev_, Str(kApp), Str(kAdminPin), 6, Str(kUserPin), 6, 0xFF,
                                     &app);
    };
    EXPECT_EQ(create(), SAR_FAIL) << "not authenticated";
    // Before any challenge, not even the right answer to an all-zero one.
    BYTE challenge[8] = {};
    // This would be the right response to a challenge of all zero bytes. It is refused because
    // this connection has not drawn a challenge yet.
    Bytes right = AuthResponse(ByteView(challenge, 8), kAuthKey);
    EXPECT_EQ(SKF_DevAuth(dev_, right.data(), 16), SAR_FAIL) << "no challenge drawn";
    // The helper draws a challenge and answers it under another key.
    EXPECT_EQ(Authenticate("fedcba9876543210"), SAR_FAIL) << "wrong key";
    // The whole answer counts: one wrong in its last byte only is refused.
    ASSERT_EQ(SKF_GenRandom(dev_, challenge, 8), SAR_OK);
    right = AuthResponse(ByteView(challenge, 8), kAuthKey);
    // Flips the lowest bit of the final response byte only.
    right.back() ^= 1;
    EXPECT_EQ(SKF_DevAuth(dev_, right.data(), 16), SAR_FAIL) << "last byte wrong";
    // None of the failed attempts left the connection authenticated.
    EXPECT_EQ(create(), SAR_FAIL);

    // A response counts once, for the challenge drawn last.
    ASSERT_EQ(SKF_GenRandom(dev_, challenge, 8), SAR_OK);
    right = AuthResponse(ByteView(challenge, 8), kAuthKey);
    // The short response fails and uses up the challenge, so the correct full response right after
    // it is refused as well.
    EXPECT_EQ(SKF_DevAuth(dev_, right.data(), 15), SAR_FAIL) << "short response";
    EXPECT_EQ(SKF_DevAuth(dev_, right.data(), 16), SAR_FAIL) << "challenge used up";
    // A fresh challenge through the helper with the right key finally authenticates.
    ASSERT_EQ(Authenticate(kAuthKey), SAR_OK);
    ASSERT_EQ(create(), SAR_OK);
    // A second application with the same name is refused.
    EXPECT_EQ(create(), SAR_APPLICATION_EXISTS);

    // Authentication belongs to the connection.
    DEVHANDLE other = nullptr;
    // A second connection to the same device has not authenticated, so deletion is refused; the
    // application survives for the checks below.
    ASSERT_EQ(SKF_ConnectDev(Str(kDevice), &other), SAR_OK);
    EXPECT_EQ(SKF_DeleteApplication(other, Str(kApp)), SAR_FAIL);
    EXPECT_EQ(SKF_DisConnectDev(other), SAR_OK);

    ULONG size = 0;
    // kApp is a character array, so sizeof counts its NUL; the extra 1 is the list's closing NUL.
    ASSERT_EQ(SKF_EnumApplication(dev_, nullptr, &size), SAR_OK);
    EXPECT_EQ(size, sizeof kApp + 1);
    // A fresh application has default PINs that hold their retry counts.
    ULONG max = 0, left = 0;
    BOOL isDefault = FALSE;
    // app is the handle that the successful create returned.
    ASSERT_EQ(SKF_GetPINInfo(app, USER_TYPE, &max, &left, &isDefault), SAR_OK);
    EXPECT_EQ(max, 6u);
    EXPECT_EQ(left, 6u);
    EXPECT_TRUE(isDefault);
}

TEST_F(SkfToken, UnsupportedAuthenticationAlgorithm) {
    DevicePlan plan = Plan(kDevice, false);
    plan.authAlg = SGD_SSF33_ECB;
    Connect(plan);
    BYTE key[16] = {};
    HANDLE h = nullptr;
    // With SSF33 as the plan's algorithm, both a session key and device authentication report "not
    // supported yet" instead of failing on the data.
    EXPECT_EQ(SKF_SetSymmKey(dev_, key, SGD_SSF33_ECB, &h), SAR_NOTSUPPORTYETERR);
    EXPECT_EQ(Authenticate(kAuthKey), SAR_NOTSUPPORTYETERR);
}

// ---- PINs ----

TEST_F(SkfToken, PinRetryCounterAndLock) {
    DevicePlan plan = Plan();
    // Three tries, which the step table below walks through.
    plan.pinRetries = 3;
    Connect(plan);
    HAPPLICATION app = OpenApp();
    // 40 characters is outside the accepted PIN length; like the empty PIN, it is refused without
    // costing a try.
    const std::string tooLong(40, '1');
    // Trace: a wrong PIN leaves 2, the length errors leave 2, another wrong PIN leaves 1, the
    // right PIN resets to 3, then wrong PINs count 2, 1 and finally lock at 0, after which even
    // the right PIN stays locked.
    struct Step {
        const char* pin;
        ULONG rc;
        ULONG left;
    } steps[] = {
        {"000000", SAR_PIN_INCORRECT, 2},
        {"", SAR_PIN_LEN_RANGE, 2},  // an empty PIN costs no try
        {tooLong.c_str(), SAR_PIN_LEN_RANGE, 2},
        {"111111", SAR_PIN_INCORRECT, 1},
        {kUserPin, SAR_OK, 3},  // the right PIN restores the tries
        {"1", SAR_PIN_INCORRECT, 2},
        {"2", SAR_PIN_INCORRECT, 1},
        {"3", SAR_PIN_LOCKED, 0},
        {kUserPin, SAR_PIN_LOCKED, 0},  // locked for good
    };
    for (const Step& s : steps) {
        // 99 is a sentinel, so the table also proves the remaining count is written on failure.
        ULONG left = 99;
        EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, Str(s.pin), &left), s.rc) << s.pin;
        EXPECT_EQ(left, s.left) << s.pin;
    }
    // The counter is in the state file.
    TokenState state;
    // Reloading the state file shows the count persisted at 0; index 0 is the only device and the
    // only application in this file.
    ASSERT_TRUE(StateStore(file_.path()).Load(&state, nullptr));
    EXPECT_EQ(state.devices[0].applications[0].userPin.remaining, 0u);
    // 7 is neither the user nor the admin type, so it is refused before the PIN is checked.
    EXPECT_EQ(SKF_VerifyPIN(app, 7, Str(kUserPin), nullptr), SAR_USER_TYPE_INVALID);

    // The administrator PIN unblocks it, with a try counter of its own.
    ULONG left = 0;
    // The wrong admin PIN costs one of the admin's own three tries, leaving 2.
    EXPECT_EQ(SKF_UnblockPIN(app, Str("wrong"), Str("654321"), &left), SAR_PIN_INCORRECT);
    EXPECT_EQ(left, 2u);
    // The correct admin PIN sets the user PIN to 654321 and resets the user counter, which the
    // next verify reports as 3.
    ASSERT_EQ(SKF_UnblockPIN(app, Str(kAdminPin), Str("654321"), &left), SAR_OK);
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, Str("654321"), &left), SAR_OK);
    EXPECT_EQ(left, 3u);
    // The correct admin PIN brings the admin counter from 2 back to 3.
    EXPECT_EQ(SKF_VerifyPIN(app, ADMIN_TYPE, Str(kAdminPin), &left), SAR_OK);
    EXPECT_EQ(left, 3u);
}

TEST_F(SkfToken, ChangePin) {
    Connect();
    HAPPLICATION app = OpenApp();
    ULONG left = 0;
    // The wrong old PIN costs a try: the default six drop to 5.
    EXPECT_EQ(SKF_ChangePIN(app, USER_TYPE, Str("999999"), Str("246810"), &left),
              SAR_PIN_INCORRECT);
    EXPECT_EQ(left, 5u);
    // An empty new PIN is refused on length even with the right old PIN.
    EXPECT_EQ(SKF_ChangePIN(app, USER_TYPE, Str(kUserPin), Str(""), &left), SAR_PIN_LEN_RANGE);
    // A successful change resets the counter to 6.
    ASSERT_EQ(SKF_ChangePIN(app, USER_TYPE, Str(kUserPin), Str("246810"), &left), SAR_OK);
    EXPECT_EQ(left, 6u);
    // The old PIN no longer works, and this costs a try; the next, correct verify resets it again.
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, Str(kUserPin), &left), SAR_PIN_INCORRECT);
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, Str("246810"), &left), SAR_OK);
    ULONG max = 0;
    BOOL isDefault = TRUE;
    ASSERT_EQ(SKF_GetPINInfo(app, USER_TYPE, &max, &left, &isDefault), SAR_OK);
    // Initialized TRUE so the check shows the call cleared it after the change.
    EXPECT_FALSE(isDefault);
}

// The log-in is kept beyond the application and device handles. Only ZrClearCachePin or a wrong
// PIN ends it.
TEST_F(SkfToken, LogInOutlivesClosingButNotClearing) {
    Connect();
    HAPPLICATION app = LoggedIn();
    ASSERT_EQ(SKF_CloseApplication(app), SAR_OK);
    ASSERT_EQ(SKF_DisConnectDev(dev_), SAR_OK);
    // Reconnecting into dev_ keeps TearDown responsible for closing this connection.
    ASSERT_EQ(SKF_ConnectDev(Str(kDevice), &dev_), SAR_OK);
    app = OpenApp();
    HCONTAINER c = nullptr;
    EXPECT_EQ(SKF_CreateContainer(app, Str("after"), &c), SAR_OK) << "still logged in";

    // Drops the cached log-in for this application.
    ASSERT_EQ(ZrClearCachePin(app), SAR_OK);
    EXPECT_EQ(SKF_CreateContainer(app, Str("cleared"), &c), SAR_USER_NOT_LOGGED_IN);
    app = LoggedIn();
    ULONG left = 0;
    // A wrong PIN ends the log-in, not just leaving the log-in state as it was.
    EXPECT_EQ(SKF_VerifyPIN(app, USER_TYPE, Str("000000"), &left), SAR_PIN_INCORRECT);
    EXPECT_EQ(SKF_CreateContainer(app, Str("wrong"), &c), SAR_USER_NOT_LOGGED_IN)
        << "a wrong PIN ends the log-in";
}

// ---- Containers ----

TEST_F(SkfToken, Containers) {
    Connect();
    HAPPLICATION app = OpenApp();
    HCONTAINER c = nullptr;
    // Creating a container needs the user log-in.
    EXPECT_EQ(SKF_CreateContainer(app, Str("c1"), &c), SAR_USER_NOT_LOGGED_IN);
    app = LoggedIn();
    c = NewContainer(app, "c1");
    // Duplicate names are refused, and so is an empty name.
    EXPECT_EQ(SKF_CreateContainer(app, Str("c1"), &c), SAR_FILE_ALREADY_EXIST);
    NewContainer(app, "c2");
    EXPECT_EQ(SKF_CreateContainer(app, Str(""), &c), SAR_NAMELENERR);

    std::vector<char> list(64);
    ULONG size = 64;
    ASSERT_EQ(SKF_EnumContainer(app, list.data(), &size), SAR_OK);
    // Names are listed in creation order, each with its NUL, followed by the closing NUL.
    EXPECT_EQ(Names(list, size), std::string("c1\0c2\0\0", 7));

    ASSERT_EQ(SKF_OpenContainer(app, Str("c1"), &c), SAR_OK);
    ULONG type = 9;
    ASSERT_EQ(SKF_GetContainerType(c, &type), SAR_OK);
    // A container without keys reports type 0; after an SM2 pair is generated it reports 2.
    EXPECT_EQ(type, 0u);
    // A failed export leaves the caller's length alone.
    ULONG length = 0;
    EXPECT_EQ(SKF_ExportCertificate(c, FALSE, nullptr, &length), SAR_CERTNOTFOUNTERR);
    EXPECT_EQ(length, 0u);

    // Five DER bytes, a SEQUENCE holding INTEGER 1, are enough here: the import accepts them as
    // they are.
    BYTE cert[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    ASSERT_EQ(SKF_ImportCertificate(c, FALSE, cert, sizeof cert), SAR_OK);
    // A null buffer returns the stored length.
    ASSERT_EQ(SKF_ExportCertificate(c, FALSE, nullptr, &length), SAR_OK);
    EXPECT_EQ(length, sizeof cert);
    BYTE out[8];
    length = 2;
    // The buffer that is too small is refused, and the needed length is still reported.
    EXPECT_EQ(SKF_ExportCertificate(c, FALSE, out, &length), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, sizeof cert);
    length = sizeof out;
    ASSERT_EQ(SKF_ExportCertificate(c, FALSE, out, &length), SAR_OK);
    EXPECT_EQ(0, std::memcmp(out, cert, sizeof cert));
    // Only the FALSE slot was filled, so the TRUE slot still has no certificate.
    EXPECT_EQ(SKF_ExportCertificate(c, TRUE, nullptr, &length), SAR_CERTNOTFOUNTERR);

    // Deleting the container also invalidates the handle opened on it.
    ASSERT_EQ(SKF_DeleteContainer(app, Str("c1")), SAR_OK);
    EXPECT_EQ(SKF_GetContainerType(c, &type), SAR_INVALIDHANDLEERR);
    EXPECT_EQ(SKF_OpenContainer(app, Str("c1"), &c), SAR_FILE_NOT_EXIST);
    EXPECT_EQ(SKF_DeleteContainer(app, Str("c1")), SAR_FILE_NOT_EXIST);

    // c2 is still there, so n1 to n(kMaxContainers-1) bring the count to exactly kMaxContainers,
    // and the next create is refused.
    for (size_t i = 1; i < kMaxContainers; ++i)
        NewContainer(app, ("n" + std::to_string(i)).c_str());
    EXPECT_EQ(SKF_CreateContainer(app, Str("full"), &c), SAR_REACH_MAX_CONTAINER_COUNT);
}

// ---- Signatures ----

TEST_F(SkfToken, Sm2SignatureOverZAndMessageVerifiesWithOpenssl) {
    Connect();
    HAPPLICATION app = LoggedIn();
    HCONTAINER c = NewContainer(app, "sm2");
    ECCPUBLICKEYBLOB pub;
    // Generates the container's signing pair, which makes the container type 2.
    ASSERT_EQ(SKF_GenECCKeyPair(c, SGD_SM2_1, &pub), SAR_OK);
    ULONG type = 0;
    ASSERT_EQ(SKF_GetContainerType(c, &type), SAR_OK);
    EXPECT_EQ(type, 2u);
    ECCPUBLICKEYBLOB exported;
    ULONG length = sizeof exported;
    // TRUE exports the signing key, which must match the blob returned by generation byte for
    // byte.
    ASSERT_EQ(SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&exported), &length), SAR_OK);
    EXPECT_EQ(length, sizeof exported);
    EXPECT_EQ(0, std::memcmp(&exported, &pub, sizeof pub));
    RSAPUBLICKEYBLOB rsa;
    // A container that already holds SM2 keys refuses an RSA pair.
    EXPECT_EQ(SKF_GenRSAKeyPair(c, 1024, &rsa), SAR_KEYINFOTYPEERR) << "an SM2 container";

    const std::string pem = WritePem(Tmp("pub.pem"), EccKey(pub).get());
    const std::string message = "message to sign";
    zr::test::WriteFile(Tmp("data"), message);
    // A null id lets the token use its default identity, which openssl is given as distid
    // 1234567812345678; the second case passes the same explicit ID to both sides.
    struct Case {
        const char* id;  // NULL: the default identity
        const char* distid;
    } cases[] = {{nullptr, "1234567812345678"}, {"ALICE123@YAHOO.COM", "ALICE123@YAHOO.COM"}};
    for (const Case& k : cases) {
        HANDLE hash = nullptr;
        // Given a public key, the hash covers Z, derived from the identity and the key, and then
        // the message. openssl computes the same value with -sm3 and the distid option.
        ASSERT_EQ(SKF_DigestInit(dev_, SGD_SM3, &pub, reinterpret_cast<BYTE*>(Str(k.id)),
                                 k.id ? static_cast<ULONG>(std::strlen(k.id)) : 0, &hash),
                  SAR_OK);
        BYTE digest[32];
        length = sizeof digest;
        ASSERT_EQ(SKF_Digest(hash, reinterpret_cast<BYTE*>(Str(message.c_str())),
                             static_cast<ULONG>(message.size()), digest, &length),
                  SAR_OK);
        EXPECT_EQ(SKF_CloseHandle(hash), SAR_OK);
        ECCSIGNATUREBLOB sig;
        // Signs the 32-byte digest with the signing key; the signature is then converted to DER
        // for openssl.
        ASSERT_EQ(SKF_ECCSignData(c, digest, 32, &sig), SAR_OK);
        zr::test::WriteFile(Tmp("sig"), SignatureDer(sig));
        const auto v = zr::test::Run({"openssl", "dgst", "-sm3", "-verify", pem, "-sigopt",
                                      std::string("distid:") + k.distid, "-signature", Tmp("sig"),
                                      Tmp("data")});
        EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    }
    ECCSIGNATUREBLOB sig;
    BYTE shortDigest[20] = {};
    // Only 32-byte digests are accepted.
    EXPECT_EQ(SKF_ECCSignData(c, shortDigest, 20, &sig), SAR_INDATALENERR);
    // Once the cached log-in is cleared, signing needs the user log-in again.
    ASSERT_EQ(ZrClearCachePin(app), SAR_OK);
    BYTE digest[32] = {};
    EXPECT_EQ(SKF_ECCSignData(c, digest, 32, &sig), SAR_USER_NOT_LOGGED_IN);
}

TEST_F(SkfToken, RsaSignaturesVerifyWithOpenssl) {
    Connect();
    HAPPLICATION app = LoggedIn();
    HCONTAINER c = NewContainer(app, "rsa");
    RSAPUBLICKEYBLOB pub;
    // A 512-bit modulus is refused, and the container still accepts a 1024-bit pair afterwards.
    EXPECT_EQ(SKF_GenRSAKeyPair(c, 512, &pub), SAR_RSAMODULUSLENERR);
    ASSERT_EQ(SKF_GenRSAKeyPair(c, 1024, &pub), SAR_OK);
    EXPECT_EQ(ULONG(pub.BitLen), 1024u);
    EXPECT_EQ(ULONG(pub.AlgID), ULONG{SGD_RSA});
    const std::string pem = WritePem(Tmp("rsa.pem"), RsaKey(pub).get());
    const std::string message = "message to sign";
    zr::test::WriteFile(Tmp("data"), message);

    // A DigestInfo signed as given.
    Bytes info = DigestInfoPrefix(SGD_SHA1);
    Digest sha1;
    Bytes digest;
    // The SHA-1 digest is appended to its DigestInfo prefix; RSASignData pads and signs that block
    // as it is, which is what openssl -sha1 -verify expects.
    ASSERT_TRUE(sha1.Init(SGD_SHA1) && sha1.Update(ByteView(message)) && sha1.Final(&digest));
    info.insert(info.end(), digest.begin(), digest.end());
    BYTE sig[256];
    ULONG length = 0;
    // A null output buffer asks for the signature size: 1024 / 8 = 128.
    ASSERT_EQ(SKF_RSASignData(c, info.data(), static_cast<ULONG>(info.size()), nullptr, &length),
              SAR_OK);
    EXPECT_EQ(length, 128u);
    ASSERT_EQ(SKF_RSASignData(c, info.data(), static_cast<ULONG>(info.size()), sig, &length),
              SAR_OK);
    zr::test::WriteFile(Tmp("sig"), Bytes(sig, sig + length));
    auto v = zr::test::Run(
        {"openssl", "dgst", "-sha1", "-verify", pem, "-signature", Tmp("sig"), Tmp("data")});
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    // With a 1024-bit key, PKCS#1 v1.5 signing needs at least 11 bytes of padding, so at most 128
    // - 11 = 117 bytes fit; 118 is one too many.
    BYTE tooLong[118] = {};
    length = sizeof sig;
    EXPECT_EQ(SKF_RSASignData(c, tooLong, sizeof tooLong, sig, &length), SAR_INDATALENERR);

    // A digest finished on a hash handle.
    HANDLE hash = nullptr;
    // No public key is given, so this is a plain SHA-256 hash.
    ASSERT_EQ(SKF_DigestInit(dev_, SGD_SHA256, nullptr, nullptr, 0, &hash), SAR_OK);
    BYTE d[32];
    length = sizeof d;
    ASSERT_EQ(SKF_Digest(hash, reinterpret_cast<BYTE*>(Str(message.c_str())),
                         static_cast<ULONG>(message.size()), d, &length),
              SAR_OK);
    length = sizeof sig;
    // Flag 1 signs the finished hash with the signing key. openssl accepts the result against
    // SHA-256 over the message, so the token supplies the DigestInfo for this hash.
    ASSERT_EQ(SKF_RSASignHash(c, 1, hash, sig, &length), SAR_OK);
    zr::test::WriteFile(Tmp("sig"), Bytes(sig, sig + length));
    v = zr::test::Run(
        {"openssl", "dgst", "-sha256", "-verify", pem, "-signature", Tmp("sig"), Tmp("data")});
    EXPECT_EQ(v.exitCode, 0) << v.out << v.err;
    EXPECT_EQ(SKF_RSASignHash(c, 0, hash, sig, &length), SAR_KEYNOTFOUNTERR)
        << "no encryption pair";
}

// ---- Encryption and key import ----

TEST_F(SkfToken, Sm2CiphertextsInteroperateWithOpenssl) {
    DevicePlan plan = Plan();
    // The third field, set true, gives the container an encryption pair that the FALSE export
    // below returns; the import tests set it false, and the same export fails there until a pair
    // is imported.
    plan.containers = {{"pair", "sm2", true, false, "", ""}};
    Connect(plan);
    HAPPLICATION app = LoggedIn();
    HCONTAINER c = nullptr;
    ASSERT_EQ(SKF_OpenContainer(app, Str("pair"), &c), SAR_OK);
    ECCPUBLICKEYBLOB encPub;
    ULONG length = sizeof encPub;
    ASSERT_EQ(SKF_ExportPublicKey(c, FALSE, reinterpret_cast<BYTE*>(&encPub), &length), SAR_OK);

    // openssl encrypts, the token's encryption key decrypts.
    const std::string message = "a secret for the encryption key";
    zr::test::WriteFile(Tmp("plain"), message);
    // openssl writes the SM2 ciphertext as DER, which is converted into the token's blob layout
    // below.
    const auto enc = zr::test::Run({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey",
                                    WritePem(Tmp("enc.pem"), EccKey(encPub).get()), "-in",
                                    Tmp("plain"), "-out", Tmp("cipher")});
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    std::vector<uint8_t> blob = CipherBlobFromDer(zr::test::ReadFileBytes(Tmp("cipher")));
    auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob.data());
    BYTE plain[64];
    length = sizeof plain;
    // Flag 0 decrypts with the encryption key. Flag 1 selects the container's other key, with
    // which the ciphertext is rejected as bad input.
    ASSERT_EQ(SKF_ECCDecrypt(c, 0, cipher, plain, &length), SAR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), length), message);
    length = sizeof plain;
    EXPECT_EQ(SKF_ECCDecrypt(c, 1, cipher, plain, &length), SAR_INDATAERR) << "the other key";

    // The token encrypts to an openssl key, openssl decrypts.
    ASSERT_EQ(
        zr::test::Run({"openssl", "genpkey", "-algorithm", "SM2", "-out", Tmp("k.pem")}).exitCode,
        0);
    // Reads the openssl private key back only to take its public point.
    zr::BioPtr bio(BIO_new_file(Tmp("k.pem").c_str(), "r"));
    zr::EvpPkeyPtr outside(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
    Sm2Point point;
    ASSERT_TRUE(Sm2PublicOf(outside.get(), &point));
    // Zero-initialised so the leading half of each coordinate field stays zero.
    ECCPUBLICKEYBLOB outsidePub = {};
    outsidePub.BitLen = 256;
    std::memcpy(outsidePub.XCoordinate + 32, point.x.data(), 32);
    std::memcpy(outsidePub.YCoordinate + 32, point.y.data(), 32);
    // Room for the blob header plus a ciphertext as long as the message.
    std::vector<uint8_t> out(sizeof(ECCCIPHERBLOB) + message.size());
    auto* outBlob = reinterpret_cast<ECCCIPHERBLOB*>(out.data());
    ASSERT_EQ(SKF_ExtECCEncrypt(dev_, &outsidePub, reinterpret_cast<BYTE*>(Str(message.c_str())),
                                static_cast<ULONG>(message.size()), outBlob),
              SAR_OK);
    // The ciphertext's length equals the plaintext length.
    EXPECT_EQ(ULONG(outBlob->CipherLen), message.size());
    // Converted back to DER so openssl can decrypt it and print the plaintext, which is compared
    // with the message.
    zr::test::WriteFile(Tmp("cipher2"), DerFromCipherBlob(outBlob));
    const auto dec = zr::test::Run(
        {"openssl", "pkeyutl", "-decrypt", "-inkey", Tmp("k.pem"), "-in", Tmp("cipher2")});
    ASSERT_EQ(dec.exitCode, 0) << dec.err;
    EXPECT_EQ(dec.out, message);
}

TEST_F(SkfToken, ImportsAnSm2EncryptionPairUnderASessionKey) {
    DevicePlan plan = Plan();
    // No encryption pair to start with; one is imported below.
    plan.containers = {{"pair", "sm2", false, false, "", ""}};
    Connect(plan);
    HAPPLICATION app = LoggedIn();
    HCONTAINER c = nullptr;
    ASSERT_EQ(SKF_OpenContainer(app, Str("pair"), &c), SAR_OK);
    ECCPUBLICKEYBLOB signPub;
    ULONG length = sizeof signPub;
    ASSERT_EQ(SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&signPub), &length), SAR_OK);

    zr::EvpPkeyPtr encKey = GenerateSm2();
    Sm2Point encPoint;
    ASSERT_TRUE(Sm2PublicOf(encKey.get(), &encPoint));
    BIGNUM* d = nullptr;
    // The private scalar d is taken out and left-padded to 32 bytes for the envelope.
    ASSERT_EQ(EVP_PKEY_get_bn_param(encKey.get(), "priv", &d), 1);
    BYTE dBytes[32];
    BN_bn2binpad(d, dBytes, 32);
    BN_free(d);
    BYTE session[16];
    ASSERT_TRUE(RandomBytes(session, 16));

    // The extra 16 bytes follow the envelope's trailing cipher blob and hold the wrapped session
    // key.
    std::vector<uint8_t> buffer(sizeof(ENVELOPEDKEYBLOB) + 16, 0);
    auto* env = reinterpret_cast<ENVELOPEDKEYBLOB*>(buffer.data());
    env->Version = 1;
    env->ulSymmAlgID = SGD_SM4_ECB;
    env->ulBits = 256;
    zr::SecureBytes encrypted;
    // d, exactly two SM4 blocks, is encrypted under the session key with ECB, so no padding is
    // needed. It goes into the last 32 bytes of the encrypted-key field.
    ASSERT_TRUE(
        Sm4Crypt(SGD_SM4_ECB, ByteView(session, 16), {}, true, ByteView(dBytes, 32), &encrypted));
    std::memcpy(env->cbEncryptedPriKey + 32, encrypted.data(), 32);
    env->PubKey.BitLen = 256;
    std::memcpy(env->PubKey.XCoordinate + 32, encPoint.x.data(), 32);
    std::memcpy(env->PubKey.YCoordinate + 32, encPoint.y.data(), 32);
    // The session key is wrapped to the container's signing key, so the container can recover it
    // with the signing private key during import.
    ASSERT_EQ(SKF_ExtECCEncrypt(dev_, &signPub, session, 16, &env->ECCCipherBlob), SAR_OK);

    // A public key that does not belong to the private key is refused.
    env->PubKey.YCoordinate[63] ^= 1;
    // Flipping the last bit of Y moves the point off the curve; the next line restores it.
    EXPECT_EQ(SKF_ImportECCKeyPair(c, env), SAR_INDATAERR) << "not on the curve";
    env->PubKey.YCoordinate[63] ^= 1;
    // The signing key is a valid point but does not match d, so the import is refused. The
    // following export shows that failed imports store nothing.
    std::memcpy(env->PubKey.XCoordinate + 32, signPub.XCoordinate + 32, 32);
    std::memcpy(env->PubKey.YCoordinate + 32, signPub.YCoordinate + 32, 32);
    EXPECT_EQ(SKF_ImportECCKeyPair(c, env), SAR_INDATAERR);
    ECCPUBLICKEYBLOB exported;
    length = sizeof exported;
    EXPECT_EQ(SKF_ExportPublicKey(c, FALSE, reinterpret_cast<BYTE*>(&exported), &length),
              SAR_KEYNOTFOUNTERR);

    std::memcpy(env->PubKey.XCoordinate + 32, encPoint.x.data(), 32);
    std::memcpy(env->PubKey.YCoordinate + 32, encPoint.y.data(), 32);
    ASSERT_EQ(SKF_ImportECCKeyPair(c, env), SAR_OK);
    length = sizeof exported;
    ASSERT_EQ(SKF_ExportPublicKey(c, FALSE, reinterpret_cast<BYTE*>(&exported), &length), SAR_OK);
    // The stored encryption key is the point given in the envelope.
    EXPECT_EQ(0, std::memcmp(&exported, &env->PubKey, sizeof exported));

    // A session key wrapped to the new pair opens SM4-CBC data made by openssl.
    std::vector<uint8_t> wrapped(sizeof(ECCCIPHERBLOB) + 16);
    auto* wrappedBlob = reinterpret_cast<ECCCIPHERBLOB*>(wrapped.data());
    // Wraps the same session key again, this time to the newly imported encryption key.
    ASSERT_EQ(SKF_ExtECCEncrypt(dev_, &exported, session, 16, wrappedBlob), SAR_OK);
    HANDLE key = nullptr;
    // The length is the blob's fixed header plus the 16 cipher bytes; the handle is an SM4-CBC
    // session key.
    ASSERT_EQ(
        SKF_ImportSessionKey(c, SGD_SM4_CBC, wrapped.data(), ECC_CIPHER_BLOB_HEADER_LEN + 16, &key),
        SAR_OK);
    const std::string message = "enveloped content";
    zr::test::WriteFile(Tmp("content"), message);
    const BYTE iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    // openssl enc pads with PKCS#7, so the 17-byte message becomes 32 bytes; PaddingType 1 has the
    // token strip that padding.
    const auto sm4 = zr::test::Run(
        {"openssl", "enc", "-sm4-cbc", "-K", zr::test::ToHex(Bytes(session, session + 16)), "-iv",
         zr::test::ToHex(Bytes(iv, iv + 16)), "-in", Tmp("content"), "-out", Tmp("content.enc")});
    ASSERT_EQ(sm4.exitCode, 0) << sm4.err;
    Bytes content = zr::test::ReadFileBytes(Tmp("content.enc"));
    BLOCKCIPHERPARAM param = {};
    std::memcpy(param.IV, iv, 16);
    param.IVLen = 16;
    param.PaddingType = 1;
    ASSERT_EQ(SKF_DecryptInit(key, param), SAR_OK);
    BYTE plain[64];
    length = sizeof plain;
    ASSERT_EQ(SKF_Decrypt(key, content.data(), static_cast<ULONG>(content.size()), plain, &length),
              SAR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), length), message);
    EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
    // A closed handle is gone, so closing it again is refused.
    EXPECT_EQ(SKF_CloseHandle(key), SAR_INVALIDHANDLEERR);
}

TEST_F(SkfToken, ImportsAnRsaEncryptionPairUnderASessionKey) {
    DevicePlan plan = Plan();
    plan.containers = {{"pair", "rsa1024", false, false, "", ""}};
    Connect(plan);
    HAPPLICATION app = LoggedIn();
    HCONTAINER c = nullptr;
    ASSERT_EQ(SKF_OpenContainer(app, Str("pair"), &c), SAR_OK);
    RSAPUBLICKEYBLOB signPub;
    ULONG length = sizeof signPub;
    ASSERT_EQ(SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&signPub), &length), SAR_OK);
    // The export fills the whole RSA public key blob.
    EXPECT_EQ(length, sizeof signPub);

    // The session key is padded by hand (PKCS#1 type 2) and sent through the
    // raw public operation, as the device layer does.
    BYTE session[16];
    ASSERT_TRUE(RandomBytes(session, 16));
    // The layout is 0x00 0x02, 109 random bytes at indices 2 to 110, a zero at 111, and the 16
    // session bytes at 112 to 127.
    Bytes block(128, 0);
    block[1] = 2;
    ASSERT_TRUE(RandomBytes(block.data() + 2, 128 - 3 - 16));
    // Setting the low bit keeps every random byte nonzero, because a zero byte would end the
    // padding early.
    for (size_t i = 2; i < 128 - 17; ++i) block[i] |= 1;
    std::memcpy(block.data() + 128 - 16, session, 16);
    BYTE wrapped[128];
    length = sizeof wrapped;
    // A raw RSA operation with the signing public key; the container later unwraps the session key
    // with its signing private key.
    ASSERT_EQ(SKF_ExtRSAPubKeyOperation(dev_, &signPub, block.data(), 128, wrapped, &length),
              SAR_OK);
    ASSERT_EQ(length, 128u);

    // The RSAPrivateKey, encrypted with the session key through the token.
    zr::EvpPkeyPtr encKey = GenerateRsa(1024);
    uint8_t* der = nullptr;
    // For an RSA key, i2d_PrivateKey gives the DER RSAPrivateKey that the import expects.
    const int derLength = i2d_PrivateKey(encKey.get(), &der);
    ASSERT_GT(derLength, 0);
    HANDLE key = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(dev_, session, SGD_SM4_ECB, &key), SAR_OK);
    BLOCKCIPHERPARAM param = {};
    // A zeroed parameter block means no IV and no padding, so the last partial block is
    // zero-filled, which is why the length is a multiple of 16.
    ASSERT_EQ(SKF_EncryptInit(key, param), SAR_OK);
    std::vector<BYTE> encrypted(derLength + 16);
    length = static_cast<ULONG>(encrypted.size());
    ASSERT_EQ(SKF_Encrypt(key, der, static_cast<ULONG>(derLength), encrypted.data(), &length),
              SAR_OK);
    EXPECT_EQ(length % 16, 0u);
    // Wipes the plaintext private key DER before freeing it.
    OPENSSL_clear_free(der, static_cast<size_t>(derLength));

    ASSERT_EQ(SKF_ImportRSAKeyPair(c, SGD_SM4_ECB, wrapped, 128, encrypted.data(), length), SAR_OK);

    // Data encrypted by openssl to the imported pair decrypts on the token.
    RSAPUBLICKEYBLOB encPub;
    ULONG pubLength = sizeof encPub;
    ASSERT_EQ(SKF_ExportPublicKey(c, FALSE, reinterpret_cast<BYTE*>(&encPub), &pubLength), SAR_OK);
    zr::test::WriteFile(Tmp("plain"), std::string("rsa secret"));
    // openssl's default RSA padding is PKCS#1 v1.5, and the token's decryption accepts it.
    const auto enc = zr::test::Run({"openssl", "pkeyutl", "-encrypt", "-pubin", "-inkey",
                                    WritePem(Tmp("enc.pem"), RsaKey(encPub).get()), "-in",
                                    Tmp("plain"), "-out", Tmp("cipher")});
    ASSERT_EQ(enc.exitCode, 0) << enc.err;
    Bytes cipher = zr::test::ReadFileBytes(Tmp("cipher"));
    BYTE plain[128];
    length = sizeof plain;
    // Flag 0 decrypts with the imported encryption key.
    ASSERT_EQ(
        SKF_RSADecrypt(c, 0, cipher.data(), static_cast<ULONG>(cipher.size()), plain, &length),
        SAR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), length), "rsa secret");
    length = sizeof plain;
    EXPECT_EQ(
        SKF_RSADecrypt(c, 1, cipher.data(), static_cast<ULONG>(cipher.size()), plain, &length),
        SAR_RSADECERR)
        << "the signing key cannot open it";
}

TEST_F(SkfToken, SessionKeyCiphers) {
    Connect(Plan(kDevice, false));
    // The standard's SM4 example through the one-shot call.
    std::vector<uint8_t> kat = zr::test::Hex("0123456789ABCDEFFEDCBA9876543210");
    HANDLE key = nullptr;
    // The key and the plaintext are the same 16 bytes.
    ASSERT_EQ(SKF_SetSymmKey(dev_, kat.data(), SGD_SM4_ECB, &key), SAR_OK);
    BYTE out[64];
    ULONG length = sizeof out;
    // Encrypting before EncryptInit is refused.
    EXPECT_EQ(SKF_Encrypt(key, kat.data(), 16, out, &length), SAR_NOTINITIALIZEERR);
    BLOCKCIPHERPARAM param = {};
    // ECB uses no IV, and PaddingType 0 means no padding.
    ASSERT_EQ(SKF_EncryptInit(key, param), SAR_OK);
    ASSERT_EQ(SKF_Encrypt(key, kat.data(), 16, out, &length), SAR_OK);
    EXPECT_EQ(zr::test::ToHex(Bytes(out, out + length)), "681EDF34D206965E86B3E94F536E4246");
    // Without padding a short last block is filled with zeros.
    length = 0;
    // Without padding, 5 bytes round up to one 16-byte block; a null output buffer only reports
    // the size.
    ASSERT_EQ(SKF_Encrypt(key, kat.data(), 5, nullptr, &length), SAR_OK);
    EXPECT_EQ(length, 16u);

    // CBC with padding, one-shot and streamed, both ways.
    BYTE iv[16] = {9};
    // The IV is 9 followed by fifteen zeros.
    std::memcpy(param.IV, iv, 16);
    param.IVLen = 16;
    param.PaddingType = 1;
    ASSERT_EQ(SKF_SetSymmKey(dev_, kat.data(), SGD_SM4_CBC, &key), SAR_OK);
    // An 8-byte IV is refused for SM4-CBC; 16 is required.
    param.IVLen = 8;
    EXPECT_EQ(SKF_EncryptInit(key, param), SAR_INVALIDPARAMERR);
    param.IVLen = 16;
    ASSERT_EQ(SKF_EncryptInit(key, param), SAR_OK);
    const std::string text = "twenty-one characters";
    BYTE* in = reinterpret_cast<BYTE*>(Str(text.c_str()));
    length = 8;
    // 21 bytes with PKCS padding fill two blocks, so 32 bytes are needed, and 8 is too few.
    EXPECT_EQ(SKF_Encrypt(key, in, 21, out, &length), SAR_BUFFER_TOO_SMALL);
    EXPECT_EQ(length, 32u);
    ASSERT_EQ(SKF_Encrypt(key, in, 21, out, &length), SAR_OK);
    const Bytes oneShot(out, out + length);

    // Initializing again restarts the chain from the IV, so the streamed run must reproduce the
    // one-shot output.
    ASSERT_EQ(SKF_EncryptInit(key, param), SAR_OK);
    length = sizeof out;
    ASSERT_EQ(SKF_EncryptUpdate(key, in, 10, out, &length), SAR_OK);
    Bytes streamed(out, out + length);
    length = sizeof out;
    ASSERT_EQ(SKF_EncryptUpdate(key, in + 10, 11, out, &length), SAR_OK);
    streamed.insert(streamed.end(), out, out + length);
    length = sizeof out;
    // Final emits whatever is still buffered, including the padded last block; the concatenation
    // must equal the one-shot output.
    ASSERT_EQ(SKF_EncryptFinal(key, out, &length), SAR_OK);
    streamed.insert(streamed.end(), out, out + length);
    EXPECT_EQ(streamed, oneShot);

    // Decryption restarts from the same IV.
    ASSERT_EQ(SKF_DecryptInit(key, param), SAR_OK);
    length = sizeof out;
    ASSERT_EQ(SKF_Decrypt(key, streamed.data(), 32, out, &length), SAR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), text);
    // Corrupting a byte of the last ciphertext block scrambles the whole decrypted last block, so
    // its padding check fails.
    streamed[31] ^= 0x55;
    length = sizeof out;
    EXPECT_EQ(SKF_Decrypt(key, streamed.data(), 32, out, &length), SAR_DECRYPTPADERR);
    EXPECT_EQ(SKF_CloseHandle(key), SAR_OK);
}

}  // namespace
