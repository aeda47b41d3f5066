// The device connection against the software token loaded by name:
// provider loading, connecting, device authentication and the key
// application.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "ZrError.h"
#include "certservice/device/ZrDeviceError.h"
#include "certservice/device/extras/CZrExampleSkf.h"
#include "platform/softtoken/SoftTokenStore.h"
#include "tests/platform/softtoken/TokenTestSupport.h"

namespace {

using namespace zr::softtoken;
using namespace zr::softtoken::test;

// A bare file name. The fixture points ZR_LIBRARY_DIR at the token's build directory before
// loading it, and an empty directory leaves the provider unloaded.
constexpr char kProvider[] = "PrynoxCspV2.dll";

// Lifts the non-public connection steps, the function table and the library handle into reach of
// the tests.
class SkfProbe : public CZrExampleSkf {
public:
    using CZrExampleSkf::AuthenticateDevice;
    using CZrExampleSkf::ConnectDeviceById;
    using CZrExampleSkf::ConnectFirstDevice;
    using CZrExampleSkf::OpenOrCreateApplication;
    const SkfFunctionTable& Table() const { return m_table; }
    void* Library() const { return m_hProvider; }
};

// The SKF entry points take char* even for input text; this lets literals be passed to them.
char* Str(const char* s) {
    return const_cast<char*>(s);
}

// Sets or unsets an environment variable for one scope. The destructor restores the earlier value,
// or the variable's absence.
class EnvOverride {
public:
    EnvOverride(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is captured before Set overwrites it; otherwise nothing would be left to
        // restore.
        if (const char* old = std::getenv(name)) old_ = old;
        Set(value);
    }
    ~EnvOverride() { Set(old_); }

private:
    void Set(const std::optional<std::string>& v) {
        if (v) {
            setenv(name_, v->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    const char* name_;
    std::optional<std::string> old_;
};

class DeviceConnection : public ::testing::Test {
protected:
    void SetUp() override { Load(ZR_TOKEN_DIR); }

    void Load(const char* dir) {
        // emplace first destroys an existing override, restoring the original value, and then
        // captures that original again. A second Load therefore still restores the environment the
        // test started with.
        libraryDir_.emplace("ZR_LIBRARY_DIR", std::string(dir));
        ASSERT_EQ(device_.SetProvider(kProvider), ZR_OK);
        ASSERT_TRUE(device_.ProviderLoaded());
        // Sets the 16-byte device authentication key and the 8-character administrator PIN that
        // creating an application needs.
        ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kDeviceAuthKey, kAuthKey, 16), ZR_OK);
        ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kAdminPin, kAdminPin, 8), ZR_OK);
    }

    TokenState State() const {
        TokenState state;
        // Reads the state the token persisted to its file, independent of what the device object
        // reports.
        EXPECT_TRUE(StateStore(file_.path()).Load(&state, nullptr));
        return state;
    }

    bool HasApplication(const char* deviceName) const {
        TokenState state = State();
        Device* d = state.FindDevice(deviceName);
        return d != nullptr && d->FindApplication(kApp) != nullptr;
    }

    const SkfFunctionTable& T() const { return device_.Table(); }

    TokenStateFile file_;
    std::optional<EnvOverride> libraryDir_;
    // Members are destroyed in reverse order: the device first, then the environment is restored,
    // then the state file.
    SkfProbe device_;
};

// ---- Provider ----

TEST_F(DeviceConnection, ProviderIsLoadedOnceAndResolvedByName) {
    void* library = device_.Library();
    ASSERT_NE(library, nullptr);
    EXPECT_NE(T().SKF_EnumDev, nullptr);
    EXPECT_NE(T().SKF_ConnectDev, nullptr);
    EXPECT_NE(T().ZrClearCachePin, nullptr);
    EXPECT_NE(T().SKF_RSASignHash, nullptr);
    // An entry the library does not export stays null instead of failing the load.
    EXPECT_EQ(T().SKF_Transmit, nullptr) << "the token has no such entry";

    // A second SetProvider keeps the library and refills the table.
    ASSERT_EQ(device_.SetProvider("Other.dll"), ZR_OK);
    EXPECT_EQ(device_.Library(), library);
    EXPECT_NE(T().SKF_EnumDev, nullptr);

    device_.UnloadProvider();
    EXPECT_FALSE(device_.ProviderLoaded());
    // Unloading also clears the table, so no stale pointer into the freed library remains.
    EXPECT_EQ(T().SKF_EnumDev, nullptr) << "no entry points into a freed library";
    // Without a provider, ConnectDevice answers ZR_ERR_INVALID_PARAM rather than a device error.
    EXPECT_EQ(device_.ConnectDevice(), ZR_ERR_INVALID_PARAM);
    ASSERT_EQ(device_.SetProvider(kProvider), ZR_OK);
    EXPECT_TRUE(device_.ProviderLoaded());
}

TEST_F(DeviceConnection, MissingProviderLibrary) {
    device_.UnloadProvider();
    zr::test::TempDir empty;
    EnvOverride dir("ZR_LIBRARY_DIR", empty.path());
    // SetProvider reports success even when the library is missing. The failure shows only in
    // ProviderLoaded and in the next operation.
    EXPECT_EQ(device_.SetProvider(kProvider), ZR_OK);
    EXPECT_FALSE(device_.ProviderLoaded());
    EXPECT_EQ(device_.ConnectDevice(), ZR_ERR_INVALID_PARAM);
}

// ---- Connecting ----

TEST_F(DeviceConnection, ConnectsTheFirstPresentDevice) {
    // No device at all: the empty first name does not connect.
    EXPECT_EQ(device_.ConnectDevice(), uint32_t{SAR_DEVICE_REMOVED});
    DevicePlan absent = Plan(kDevice);
    absent.present = false;
    AddDevice(file_.path(), absent);
    // A listed device that is not present still gives SAR_DEVICE_REMOVED.
    EXPECT_EQ(device_.ConnectDevice(), uint32_t{SAR_DEVICE_REMOVED});

    DevicePlan present = Plan(kOtherDevice);
    present.serial = "SECOND";
    AddDevice(file_.path(), present);
    EXPECT_EQ(device_.ConnectDevice(), ZR_OK);
    DEVHANDLE h = nullptr;
    ASSERT_EQ(device_.ConnectFirstDevice(&h), ZR_OK);
    DEVINFO info;
    ASSERT_EQ(T().SKF_GetDevInfo(h, &info), SAR_OK);
    // The serial SECOND shows that the present device was chosen over the absent one listed before
    // it.
    EXPECT_STREQ(info.SerialNumber, "SECOND");
    EXPECT_EQ(T().SKF_DisConnectDev(h), SAR_OK);
}

TEST_F(DeviceConnection, ConnectsByIdentifier) {
    AddDevice(file_.path(), Plan(kDevice));
    DevicePlan absent = Plan(kOtherDevice);
    absent.present = false;
    AddDevice(file_.path(), absent);
    struct Case {
        const char* id;
        uint32_t rc;
        bool connected;
    } cases[] = {
        {kDevice, ZR_OK, true},
        {kOtherDevice, SAR_DEVICE_REMOVED, false},
        {"ZRTESTDEVICE00", ZR_DEV_ERR_NOT_PRESENT, false},    // 14 characters: not connected
        {"ZRTESTDEVICE0011", ZR_DEV_ERR_NOT_PRESENT, false},  // 16 characters
        {"ZRTESTDEVICE999", SAR_DEVICE_REMOVED, false},
        {nullptr, SAR_INVALIDPARAMERR, false},
    };
    // A 14- or 16-character name is refused before the token is asked, with
    // ZR_DEV_ERR_NOT_PRESENT. An unknown 15-character name does reach the token and gets
    // SAR_DEVICE_REMOVED.
    for (const Case& c : cases) {
        DEVHANDLE h = nullptr;
        EXPECT_EQ(device_.ConnectDeviceById(c.id, &h), c.rc) << (c.id ? c.id : "NULL");
        EXPECT_EQ(h != nullptr, c.connected) << (c.id ? c.id : "NULL");
        if (h != nullptr) {
            EXPECT_EQ(T().SKF_DisConnectDev(h), SAR_OK);
        }
    }
}

TEST_F(DeviceConnection, ConnectDeviceLeavesNothingConnected) {
    AddDevice(file_.path(), Plan(kDevice));
    // The token numbers its handles one after the other.
    DEVHANDLE before = nullptr;
    ASSERT_EQ(T().SKF_ConnectDev(Str(kDevice), &before), SAR_OK);
    ASSERT_EQ(T().SKF_DisConnectDev(before), SAR_OK);
    ASSERT_EQ(device_.ConnectDevice(), ZR_OK);
    DEVHANDLE after = nullptr;
    ASSERT_EQ(T().SKF_ConnectDev(Str(kDevice), &after), SAR_OK);
    const auto id = [](DEVHANDLE h) { return reinterpret_cast<uintptr_t>(h); };
    // Handles come out numbered one after another: if the first connection was k, ConnectDevice
    // used k + 1, so this one is k + 2.
    ASSERT_EQ(id(after), id(before) + 2);
    EXPECT_EQ(T().SKF_DisConnectDev(reinterpret_cast<DEVHANDLE>(id(before) + 1)),
              SAR_INVALIDHANDLEERR)
        << "the operation's own connection is closed already";
    EXPECT_EQ(T().SKF_DisConnectDev(after), SAR_OK);
}

// ---- Device authentication ----

TEST_F(DeviceConnection, DeviceAuthentication) {
    struct Case {
        const char* name;
        const char* key;
        uint32_t alg;
        uint32_t rc;
    } cases[] = {
        {"ZRTESTDEVAUTH01", kAuthKey, SGD_SM4_ECB, ZR_OK},
        {"ZRTESTDEVAUTH02", "fedcba9876543210", SGD_SM4_ECB, SAR_FAIL},
        {"ZRTESTDEVAUTH03", "", SGD_SM4_ECB, SAR_FAIL},
        {"ZRTESTDEVAUTH04", kAuthKey, SGD_SSF33_ECB, ZR_DEV_ERR_AUTH_ALG},
    };
    // Each row adds a device under its own name, so no authentication state carries over between
    // rows. The key credential is replaced before each connection.
    for (const Case& c : cases) {
        DevicePlan plan = Plan(c.name, false);
        plan.authAlg = c.alg;
        AddDevice(file_.path(), plan);
        ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kDeviceAuthKey, c.key,
                                        static_cast<int32_t>(std::strlen(c.key))),
                  ZR_OK);
        DEVHANDLE h = nullptr;
        ASSERT_EQ(device_.ConnectDeviceById(c.name, &h), ZR_OK);
        // A wrong key or an empty key fails inside the token with SAR_FAIL. SSF33 is refused by
        // the device code itself, with ZR_DEV_ERR_AUTH_ALG.
        EXPECT_EQ(device_.AuthenticateDevice(h), c.rc) << c.name;
        EXPECT_EQ(T().SKF_DisConnectDev(h), SAR_OK);
    }
}

// ---- The key application ----

TEST_F(DeviceConnection, CreatesTheApplicationOnAFreshKey) {
    AddDevice(file_.path(), Plan(kDevice, false));
    // Nobody logged in yet: the cached user PIN is empty.
    DEVHANDLE h = nullptr;
    ASSERT_EQ(device_.ConnectFirstDevice(&h), ZR_OK);
    HAPPLICATION app = nullptr;
    ASSERT_EQ(device_.OpenOrCreateApplication(h, &app), ZR_OK);
    ASSERT_NE(app, nullptr);
    ASSERT_TRUE(HasApplication(kDevice));
    TokenState state = State();
    const Application& created = *state.FindDevice(kDevice)->FindApplication(kApp);
    // A created application allows 6 tries for each PIN and gets file rights 0xFF.
    EXPECT_EQ(created.userPin.maxRetries, 6u);
    EXPECT_EQ(created.adminPin.maxRetries, 6u);
    EXPECT_EQ(created.fileRights, 0xFFu);
    ULONG left = 0;
    EXPECT_EQ(T().SKF_VerifyPIN(app, ADMIN_TYPE, Str(kAdminPin), &left), SAR_OK)
        << "the administrator PIN is the credential's";
    // The user PIN it was created with is the empty cached one.
    EXPECT_EQ(T().SKF_VerifyPIN(app, USER_TYPE, Str(""), &left), SAR_OK);
    EXPECT_EQ(T().SKF_CloseApplication(app), SAR_OK);

    // The next time it is opened; with no PIN cached the user is not
    // logged in, and no PIN is tried.
    ASSERT_EQ(device_.OpenOrCreateApplication(h, &app), uint32_t{SAR_USER_NOT_LOGGED_IN});
    EXPECT_EQ(T().SKF_CloseApplication(app), SAR_OK);
    EXPECT_EQ(T().SKF_DisConnectDev(h), SAR_OK);
}

TEST_F(DeviceConnection, NoApplicationWithoutDeviceAuthentication) {
    DevicePlan ssf33 = Plan(kOtherDevice, false);
    ssf33.authAlg = SGD_SSF33_ECB;
    AddDevice(file_.path(), Plan(kDevice, false));
    AddDevice(file_.path(), ssf33);
    struct Case {
        const char* device;
        const char* key;
        uint32_t rc;
    } cases[] = {
        {kDevice, "fedcba9876543210", SAR_FAIL},
        {kOtherDevice, kAuthKey, ZR_DEV_ERR_AUTH_ALG},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kDeviceAuthKey, c.key, 16), ZR_OK);
        DEVHANDLE h = nullptr;
        ASSERT_EQ(device_.ConnectDeviceById(c.device, &h), ZR_OK);
        HAPPLICATION app = nullptr;
        // A failed device authentication creates nothing: app stays null, and the token file holds
        // no application.
        EXPECT_EQ(device_.OpenOrCreateApplication(h, &app), c.rc) << c.device;
        EXPECT_EQ(app, nullptr);
        EXPECT_FALSE(HasApplication(c.device)) << c.device;
        EXPECT_EQ(T().SKF_DisConnectDev(h), SAR_OK);
    }
}

TEST_F(DeviceConnection, OpensTheApplicationWithTheCachedPin) {
    AddDevice(file_.path(), Plan(kDevice));
    DEVHANDLE h = nullptr;
    ASSERT_EQ(device_.ConnectFirstDevice(&h), ZR_OK);
    // A PIN handed in (not verified by a log-in here) is tried once.
    struct Case {
        const char* name;
        const char* cachedPin;  // null: the cache as the case before left it
        uint32_t rc;
        uint32_t triesLeft;
    } cases[] = {
        {"no log-in yet: no try is lost", "", SAR_USER_NOT_LOGGED_IN, 6},
        {"a wrong PIN is tried once", "000000", SAR_USER_NOT_LOGGED_IN, 5},
        {"and then forgotten", nullptr, SAR_USER_NOT_LOGGED_IN, 5},
        {"the right PIN", kUserPin, ZR_OK, 6},
        {"then the key's log-in holds", nullptr, ZR_OK, 6},
    };
    int round = 0;
    for (const Case& c : cases) {
        // A null row keeps whatever the previous row left. The third row shows the wrong PIN was
        // dropped from the cache after its one try, because the tries stay at 5.
        if (c.cachedPin != nullptr) {
            ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, c.cachedPin,
                                            static_cast<int32_t>(std::strlen(c.cachedPin))),
                      ZR_OK);
        }
        HAPPLICATION app = nullptr;
        EXPECT_EQ(device_.OpenOrCreateApplication(h, &app), c.rc) << c.name;
        // The application stays open for the caller, also when the PIN fails.
        ASSERT_NE(app, nullptr);
        // The remaining tries are read from the token file, so a lost try is seen even though the
        // call itself only reports not logged in.
        EXPECT_EQ(State().FindDevice(kDevice)->FindApplication(kApp)->userPin.remaining,
                  c.triesLeft)
            << c.name;
        HCONTAINER container = nullptr;
        // A fresh container name each round means creation can fail only for lack of a log-in,
        // never because the name already exists.
        const std::string name = "c" + std::to_string(round++);
        EXPECT_EQ(T().SKF_CreateContainer(app, Str(name.c_str()), &container),
                  c.rc == ZR_OK ? SAR_OK : SAR_USER_NOT_LOGGED_IN)
            << c.name;
        EXPECT_EQ(T().SKF_CloseApplication(app), SAR_OK);
    }
    EXPECT_EQ(T().SKF_DisConnectDev(h), SAR_OK);
}

// ---- A provider without some entry points ----

TEST_F(DeviceConnection, ProviderWithoutSomeEntryPoints) {
    device_.UnloadProvider();
    // Reloads from the partial token's directory. emplace in Load restores, then re-points,
    // ZR_LIBRARY_DIR.
    Load(ZR_PARTIAL_TOKEN_DIR);
    EXPECT_EQ(T().SKF_DevAuth, nullptr);
    EXPECT_EQ(T().SKF_DisConnectDev, nullptr);
    ASSERT_NE(T().SKF_EnumDev, nullptr);

    AddDevice(file_.path(), Plan(kDevice, false));
    AddDevice(file_.path(), Plan(kOtherDevice));
    // ConnectDevice works even without SKF_DevAuth and SKF_DisConnectDev.
    EXPECT_EQ(device_.ConnectDevice(), ZR_OK);

    // Creating the application needs SKF_DevAuth, which is not there.
    DEVHANDLE h = nullptr;
    ASSERT_EQ(device_.ConnectDeviceById(kDevice, &h), ZR_OK);
    HAPPLICATION app = nullptr;
    // With SKF_DevAuth missing, creation is refused with ZR_ERR_INVALID_PARAM before anything is
    // written to the token.
    EXPECT_EQ(device_.OpenOrCreateApplication(h, &app), ZR_ERR_INVALID_PARAM);
    EXPECT_FALSE(HasApplication(kDevice));

    // An existing application opens as usual.
    ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, kUserPin, 6), ZR_OK);
    ASSERT_EQ(device_.ConnectDeviceById(kOtherDevice, &h), ZR_OK);
    // Opening an application that already exists needs no device authentication, only the cached
    // user PIN.
    EXPECT_EQ(device_.OpenOrCreateApplication(h, &app), ZR_OK);
}

}  // namespace
