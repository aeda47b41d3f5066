// Log-in, PIN change, forgetting the log-in, and the clean-up of the
// containers, against the software token.
#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZrError.h"
#include "certservice/device/ZrDeviceError.h"
#include "tests/certservice/device/KeyDeviceTestSupport.h"

namespace zr::keyops::test {
namespace {

using Names = std::vector<std::string>;

// Adds two probes to the key-device fixture: the user PIN's remaining tries, read from the token
// state file, and a signing call that stands in for "logged in".
class PinTest : public KeyDeviceTest {
protected:
    // Takes a fresh snapshot of the state on each call, so it sees what the device object wrote.
    // Neither lookup is checked, so the device and the test application must both exist.
    uint32_t RemainingTries(const char* deviceName = kDevice) const {
        TokenState state = State();
        return state.FindDevice(deviceName)
            ->FindApplication(softtoken::test::kApp)
            ->userPin.remaining;
    }
    // Signs "x" with key type 2 and counts only ZR_OK as logged in. A missing device or SM2
    // container also reads as false, so callers add an SM2 container with a signing certificate
    // first.
    bool LoggedIn(const char* deviceName = kDevice) {
        uint8_t signature[kSignatureSize];
        uint32_t signatureLength = sizeof signature;
        // 8192 bytes of room, so a short certificate buffer never makes the probe fail.
        std::vector<uint8_t> cert(8192);
        uint32_t certLength = static_cast<uint32_t>(cert.size());
        return device_.EXSignDataByID(deviceName, "x", 2, signature, &signatureLength, cert.data(),
                                      &certLength) == ZR_OK;
    }
};

TEST_F(PinTest, LoginDownToTheLock) {
    // Three tries, so three wrong PINs in a row reach the lock: 3 → 2, back to 3 on the right PIN,
    // then 2, 1, 0.
    AddDevice(kDevice, {Box("Sm2", "sm2", true)}, 3);
    struct Case {
        const char* pin;
        uint32_t rc;
        int32_t tries;
    } const cases[] = {
        {"000000", SAR_PIN_INCORRECT, 2},
        {kUserPin, ZR_OK, 3},  // a right PIN restores the count
        {"000000", SAR_PIN_INCORRECT, 2},
        {"111111", SAR_PIN_INCORRECT, 1},
        {"222222", SAR_PIN_LOCKED, 0},
        {kUserPin, SAR_PIN_LOCKED, 0},  // locked for the right PIN as well
    };
    for (const Case& c : cases) {
        // The -7 sentinel shows whether Login wrote the count; every row expects it written.
        int32_t tries = -7;
        EXPECT_EQ(device_.Login(c.pin, &tries), c.rc) << c.pin;
        EXPECT_EQ(tries, c.tries) << c.pin;
        // The returned count must match the counter stored on the token, not just the value handed
        // back.
        EXPECT_EQ(RemainingTries(), uint32_t(c.tries)) << c.pin;
    }
    // Row two logged in, but the wrong PINs after it ended that log-in.
    EXPECT_FALSE(LoggedIn()) << "a wrong PIN ends the log-in";
}

TEST_F(PinTest, LoginChecks) {
    // An empty PIN is refused before any device is looked at.
    int32_t tries = -7;
    // An empty or null PIN is refused as bad input, while the right PIN with no device added
    // reaches the device lookup. None of the three calls writes tries.
    EXPECT_EQ(device_.Login("", &tries), ZR_DEV_ERR_BAD_INPUT);
    EXPECT_EQ(device_.Login(nullptr, &tries), ZR_DEV_ERR_BAD_INPUT);
    EXPECT_EQ(device_.Login(kUserPin, &tries), uint32_t{SAR_DEVICE_REMOVED});
    EXPECT_EQ(tries, -7);

    AddDevice(kDevice, {Box("Sm2", "sm2", true)});
    // An unknown ID is reported as removed and does not log in on the device that does exist.
    EXPECT_EQ(device_.EXLoginByID("ZRTESTDEVICE999", kUserPin, &tries),
              uint32_t{SAR_DEVICE_REMOVED});
    EXPECT_FALSE(LoggedIn());
    EXPECT_EQ(device_.EXLoginByID(kDevice, kUserPin, &tries), ZR_OK);
    // Without a count argument, AddDevice gives six tries, and a successful log-in reports them.
    EXPECT_EQ(tries, 6);
    EXPECT_TRUE(LoggedIn());
}

TEST_F(PinTest, LoginCreatesTheApplicationOnAFreshKey) {
    // Adds a device planned without the application.
    softtoken::test::AddDevice(StatePath(), softtoken::test::Plan(kDevice, false));
    int32_t tries = -7;
    ASSERT_EQ(device_.Login("13572468", &tries), ZR_OK);
    // Creating the application verifies nothing, so tries keeps its sentinel.
    EXPECT_EQ(tries, -7) << "no PIN was verified";
    TokenState state = State();
    ASSERT_NE(state.FindDevice(kDevice)->FindApplication(softtoken::test::kApp), nullptr);
    // The entered PIN is the new application's administrator PIN.
    DEVHANDLE h = nullptr;
    // Goes straight through the SKF table, bypassing the object, to check the PIN the creation
    // set.
    ASSERT_EQ(device_.Table().SKF_ConnectDev(const_cast<char*>(kDevice), &h), SAR_OK);
    HAPPLICATION app = nullptr;
    ASSERT_EQ(
        device_.Table().SKF_OpenApplication(h, const_cast<char*>(softtoken::test::kApp), &app),
        SAR_OK);
    ULONG left = 0;
    EXPECT_EQ(device_.Table().SKF_VerifyPIN(app, ADMIN_TYPE, const_cast<char*>("13572468"), &left),
              SAR_OK);
    // Disconnects so the raw handle is not left open.
    device_.Table().SKF_DisConnectDev(h);
}

TEST_F(PinTest, ChangePin) {
    AddDevice(kDevice, {Box("Sm2", "sm2", true)});
    // A second device without the application, for the SAR_APPLICATION_NOT_EXISTS row.
    softtoken::test::AddDevice(StatePath(), softtoken::test::Plan(kOtherDevice, false));
    // Caches kUserPin as after a log-in, so cachedAfter can follow each change.
    ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, kUserPin, 6), ZR_OK);
    struct Case {
        const char* device;
        const char* oldPin;
        const char* newPin;
        uint32_t rc;
        int32_t tries;
        const char* cachedAfter;
    } const cases[] = {
        {kDevice, "000000", "654321", SAR_PIN_INCORRECT, 5, kUserPin},
        // The cached log-in follows the change of its own PIN.
        {kDevice, kUserPin, "654321", ZR_OK, 6, "654321"},
        // A key without the application: authenticated, nothing created.
        {kOtherDevice, "654321", "111111", SAR_APPLICATION_NOT_EXISTS, -7, "654321"},
        {"ZRTESTDEVICE999", "654321", "111111", SAR_DEVICE_REMOVED, -7, "654321"},
        // The old PIN is gone; refused on the device of the cached log-in,
        // it ends that log-in.
        {kDevice, kUserPin, "111111", SAR_PIN_INCORRECT, 5, ""},
    };
    // The rows depend on their order: each row's PINs assume the changes made by the rows before.
    // Row one's wrong PIN leaves 5; row five finds kUserPin no longer valid and empties the cache.
    for (const Case& c : cases) {
        int32_t tries = -7;
        EXPECT_EQ(device_.EXChangePinByID(c.device, c.oldPin, c.newPin, &tries), c.rc)
            << c.device << " " << c.oldPin;
        EXPECT_EQ(tries, c.tries) << c.device << " " << c.oldPin;
        EXPECT_EQ(device_.CachedPin(), c.cachedAfter) << c.device << " " << c.oldPin;
    }
    TokenState state = State();
    // The refused change on the second device created no application there.
    EXPECT_EQ(state.FindDevice(kOtherDevice)->FindApplication(softtoken::test::kApp), nullptr);

    int32_t tries = 0;
    // After the change the old PIN is refused. The new one logs in and restores all six tries
    // despite the wrong attempts before.
    EXPECT_EQ(device_.EXLoginByID(kDevice, kUserPin, &tries), uint32_t{SAR_PIN_INCORRECT});
    EXPECT_EQ(device_.EXLoginByID(kDevice, "654321", &tries), ZR_OK);
    EXPECT_EQ(RemainingTries(), 6u);
}

// The PIN changed behind the object's back (the token tool, or a second
// service on the same state file): operations that carry no PIN end with
// "not logged in" and never try the cached PIN, which is forgotten.
TEST_F(PinTest, PinChangedElsewhereCostsNoTry) {
    AddDevice(kDevice, {Box("Sm2", "sm2", true)});
    LogIn();
    ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, kUserPin, 6), ZR_OK);
    ASSERT_TRUE(LoggedIn());
    // The token tool uses the admin PIN to set a new user PIN directly in the state file, so the
    // object's cached kUserPin no longer matches the token.
    const zr::test::CommandResult r = zr::test::Run(
        {softtoken::test::ToolPath(), "--state", StatePath(), "unblock", "--device", kDevice,
         "--admin-pin", softtoken::test::kAdminPin, "--new-user-pin", "11112222"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Sixteen calls in all, more than the six tries. If any call sent the cached PIN, the count
    // would fall, so six remaining proves none did.
    for (int i = 0; i < 8; ++i) {
        std::vector<char> text(kTmpPubKeyTextSize, 0);
        EXPECT_EQ(device_.EXTmpPubKeyByID(kDevice, text.data()), uint32_t{SAR_USER_NOT_LOGGED_IN})
            << i;
        EXPECT_EQ(device_.EXGetCertReqByID(kDevice, 2, "0000000000000009", "CN=x", 1, 128,
                                           0u /* ignored */, 1, text.data()),
                  uint32_t{SAR_USER_NOT_LOGGED_IN})
            << i;
    }
    EXPECT_EQ(RemainingTries(), 6u);
    EXPECT_EQ(device_.CachedPin(), "");
    int32_t tries = -7;
    // The PIN set by the tool still works, so the token was never locked.
    EXPECT_EQ(device_.EXLoginByID(kDevice, "11112222", &tries), ZR_OK);
    EXPECT_EQ(RemainingTries(), 6u);
}

// A cached PIN that no log-in here verified (set alone) is tried once;
// refused, it is forgotten, and no later operation tries it again: one try
// spent in all.
TEST_F(PinTest, UnverifiedCachedPinIsTriedOnce) {
    AddDevice(kDevice, {Box("Sm2", "sm2", true)});
    // Caches a wrong PIN with no log-in behind it.
    ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, "000000", 6), ZR_OK);
    // Three calls, but the count drops by one only: 6 − 1 = 5.
    for (int i = 0; i < 3; ++i) {
        std::vector<char> text(kTmpPubKeyTextSize, 0);
        EXPECT_EQ(device_.EXTmpPubKeyByID(kDevice, text.data()), uint32_t{SAR_USER_NOT_LOGGED_IN})
            << i;
    }
    EXPECT_EQ(device_.CachedPin(), "");
    EXPECT_EQ(RemainingTries(), 5u);
}

// The cached log-in holds on the key it was made on: another key is never
// sent its PIN, not even one whose PIN it is.
TEST_F(PinTest, CachedLogInStaysOnItsKey) {
    AddDevice(kDevice, {Box("Sm2", "sm2", true)});
    AddDevice(kOtherDevice, {Box("Sm2", "sm2", true)});
    LogIn(kDevice);
    ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, kUserPin, 6), ZR_OK);
    std::vector<char> text(kTmpPubKeyTextSize, 0);
    // The other device was never logged in here, so it is refused, while the device of the log-in
    // signs with the cache intact.
    EXPECT_EQ(device_.EXTmpPubKeyByID(kOtherDevice, text.data()), uint32_t{SAR_USER_NOT_LOGGED_IN});
    EXPECT_EQ(device_.EXTmpPubKeyByID(kDevice, text.data()), ZR_OK);
    EXPECT_EQ(device_.CachedPin(), kUserPin);
}

TEST_F(PinTest, ClearCachePinForgetsTheLogIn) {
    AddDevice(kDevice, {Box("Sm2", "sm2", true)});
    LogIn();
    ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, kUserPin, 6), ZR_OK);
    ASSERT_TRUE(LoggedIn());

    // Ends the log-in on the key and empties the cached PIN.
    EXPECT_EQ(device_.ClearCachePin(), ZR_OK);
    EXPECT_FALSE(LoggedIn()) << "the key forgot the log-in";
    EXPECT_EQ(device_.CachedPin(), "") << "and so did the object";
    // Nothing logs the user in again behind the page's back.
    DEVHANDLE h = nullptr;
    ASSERT_EQ(device_.Table().SKF_ConnectDev(const_cast<char*>(kDevice), &h), SAR_OK);
    HAPPLICATION app = nullptr;
    // Opening the application on a raw handle now fails, so nothing re-logs-in from a cached PIN.
    EXPECT_NE(device_.OpenOrCreateApplication(h, &app), ZR_OK);
    device_.Table().SKF_DisConnectDev(h);
    EXPECT_FALSE(LoggedIn());
}

TEST_F(PinTest, ClearCachePinWithoutAKeyStillForgetsTheCachedPin) {
    ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, kUserPin, 6), ZR_OK);
    // With no device present the call reports it removed, yet still empties the cached PIN.
    EXPECT_EQ(device_.ClearCachePin(), uint32_t{SAR_DEVICE_REMOVED});
    EXPECT_EQ(device_.CachedPin(), "");
}

// ---- Clean-up ----

TEST_F(PinTest, DeleteEmptyContainerKeepsAnythingWithAKeyOrCertificate) {
    AddDevice(kDevice, {Box("Empty"), Box("KeyOnly", "sm2"), Box("SignCert", "rsa1024", true),
                        Box("Full", "sm2", true, "", true), Box("EncCertOnly"), Box("Empty2")});
    const std::vector<uint8_t> encCert = StoredCert("Full", false);
    // EncCertOnly gets Full's encryption certificate: a certificate without a key, which must
    // survive.
    ChangeContainer("EncCertOnly", [&](softtoken::Container& c) { c.enc.cert = encCert; });
    // Deleting needs the user logged in.
    EXPECT_EQ(device_.DeleteEmptyContainer(), uint32_t{SAR_USER_NOT_LOGGED_IN});
    // Refused without a log-in, with all six containers still in place.
    EXPECT_EQ(ContainerNames().size(), 6u);

    LogIn();
    EXPECT_EQ(device_.DeleteEmptyContainer(), ZR_OK);
    // Only Empty and Empty2 go; the rest keep their order.
    EXPECT_EQ(ContainerNames(), (Names{"KeyOnly", "SignCert", "Full", "EncCertOnly"}));
    // A second run with nothing left to delete still succeeds.
    EXPECT_EQ(device_.DeleteEmptyContainer(), ZR_OK);

    FreshToken();
    AddDevice(kDevice, {});
    LogIn();
    // On a device with no containers, this call reports ZR_DEV_ERR_NO_CONTAINER. DeleteOldCert
    // instead reports bad input in that case.
    EXPECT_EQ(device_.DeleteEmptyContainer(), ZR_DEV_ERR_NO_CONTAINER);
}

TEST_F(PinTest, DeleteOldCertKeepsTheLatestExpiry) {
    // For example, A 2030, B 2035 and C 2032 leave B alone. In the third row, C's time is one
    // second past the signed 32-bit limit, and B in 2050 still wins. In row four the Empty
    // container goes too. In row five the key without a certificate fails the call and nothing is
    // deleted.
    struct Case {
        const char* name;
        std::vector<ContainerPlan> containers;
        uint32_t rc;
        Names left;
    } const cases[] = {
        {"three expiries",
         {Box("A", "sm2", true, "20300101000000Z"), Box("B", "sm2", true, "20350101000000Z"),
          Box("C", "rsa1024", true, "20320101000000Z")},
         ZR_OK,
         {"B"}},
        {"equal expiries: the first listed stays",
         {Box("A", "sm2", true, "20350101000000Z"), Box("B", "sm2", true, "20350101000000Z")},
         ZR_OK,
         {"A"}},
        {"past 2038 and 2049: all 64 bits count",
         {Box("A", "sm2", true, "20491231235959Z"), Box("B", "sm2", true, "20500101000000Z"),
          Box("C", "sm2", true, "20380119031408Z")},
         ZR_OK,
         {"B"}},
        {"no encryption certificate is no reason to delete a key",
         {Box("Empty"), Box("KeyOnly", "sm2"), Box("A", "sm2", true, "20300101000000Z"),
          Box("B", "sm2", true, "20310101000000Z", true)},
         ZR_OK,
         {"KeyOnly", "B"}},
        {"a key without a certificate last: its failure stands",
         {Box("A", "sm2", true, "20300101000000Z"), Box("KeyOnly", "rsa1024")},
         SAR_CERTNOTFOUNTERR,
         {"A", "KeyOnly"}},
        {"no containers", {}, ZR_DEV_ERR_BAD_INPUT, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row starts from a fresh token, so no containers carry over.
        FreshToken();
        AddDevice(kDevice, c.containers);
        LogIn();
        EXPECT_EQ(device_.DeleteOldCert(), c.rc);
        EXPECT_EQ(ContainerNames(), c.left);
    }
}

TEST_F(PinTest, DeleteOldCertKeepsACertificateItCannotRead) {
    AddDevice(kDevice, {Box("A", "sm2", true, "20300101000000Z"),
                        Box("Unreadable", "sm2", true, "20400101000000Z"),
                        Box("B", "sm2", true, "20310101000000Z")});
    // Unreadable holds the latest date but cannot be decoded. A (2030) is still deleted, B (2031)
    // stays as the latest readable, and the decode error is returned.
    ChangeContainer("Unreadable",
                    [&](softtoken::Container& c) { c.sign.cert = WithBrokenExpiry(c.sign.cert); });
    AddDevice(kOtherDevice,
              {Box("A", "sm2", true, "20300101000000Z"), Box("B", "sm2", true, "20310101000000Z")});
    LogIn();
    // Both devices are logged in, so the other device's untouched containers come from the call's
    // scope, not from a missing log-in.
    LogIn(kOtherDevice);
    EXPECT_EQ(device_.DeleteOldCert(), ZR_DEV_ERR_CERT_DECODE);
    EXPECT_EQ(ContainerNames(), (Names{"Unreadable", "B"}));
    // Only the device named is tidied.
    EXPECT_EQ(ContainerNames(kOtherDevice), (Names{"A", "B"}));
    // By ID on the other device: A goes and B stays.
    EXPECT_EQ(device_.EXDeleteOldCertByID(kOtherDevice), ZR_OK);
    EXPECT_EQ(ContainerNames(kOtherDevice), Names{"B"});
    EXPECT_EQ(device_.EXDeleteOldCertByID("ZRTESTDEVICE999"), uint32_t{SAR_DEVICE_REMOVED});
}

}  // namespace
}  // namespace zr::keyops::test
