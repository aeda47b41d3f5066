/*
 * Test fixture for the key-device object over the software token: each test owns a token state
 * file, and SetUp loads the provider and sets the device authentication key and admin PIN. Tests
 * then add devices from plans, log in, and read or change the state through StateStore, which
 * reloads the file on every call and so sees what the object last wrote. The free helpers decode
 * and damage certificates and run, through the openssl command, the checks the operations make.
 */
#include "tests/certservice/device/KeyDeviceTestSupport.h"

#include <algorithm>
#include <cstdlib>

#include "ZrError.h"
#include "ZrServer/ZrServer.h"

namespace zr::keyops::test {

// Copies the arguments into a plan; the empty defaults mean no key and no certificates.
ContainerPlan Box(const std::string& name, const std::string& kind, bool certs,
                  const std::string& notAfter, bool encKey) {
    ContainerPlan plan;
    plan.name = name;
    plan.keyKind = kind;
    plan.certs = certs;
    plan.notAfter = notAfter;
    plan.encKey = encKey;
    return plan;
}

// The library directory variable is set, overwriting any inherited value, before the provider is
// chosen. The auth key is passed as 16 bytes and the admin PIN as 8. The first failing ASSERT ends
// SetUp.
void KeyDeviceTest::SetUp() {
    setenv("ZR_LIBRARY_DIR", ZR_TOKEN_DIR, 1);
    ASSERT_EQ(device_.SetProvider("PrynoxCspV2.dll"), ZR_OK);
    ASSERT_TRUE(device_.ProviderLoaded());
    ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kDeviceAuthKey, softtoken::test::kAuthKey, 16),
              ZR_OK);
    ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kAdminPin, softtoken::test::kAdminPin, 8),
              ZR_OK);
}

// Starts from the token test plan for name, so every field but containers and PIN retries keeps
// that plan's value; the device is written straight into the state file.
void KeyDeviceTest::AddDevice(const std::string& name, const std::vector<ContainerPlan>& containers,
                              uint32_t pinRetries) {
    DevicePlan plan = softtoken::test::Plan(name);
    plan.containers = containers;
    plan.pinRetries = pinRetries;
    softtoken::test::AddDevice(StatePath(), plan);
}

void KeyDeviceTest::LogIn(const char* deviceName) {
    // The starting -7 is not checked afterwards; only the return code is.
    int32_t tries = -7;
    ASSERT_EQ(device_.EXLoginByID(deviceName, kUserPin, &tries), ZR_OK) << deviceName;
}

// The old file object is destroyed before a new one is built in its place, so StatePath then names
// a state without devices; device_ keeps its provider and credentials.
void KeyDeviceTest::FreshToken() {
    file_.reset();
    file_.emplace();
}

// Reads the file anew on each call; if loading fails, the expectation fails and a default
// TokenState comes back.
TokenState KeyDeviceTest::State() const {
    TokenState state;
    std::string error;
    EXPECT_TRUE(softtoken::StateStore(StatePath()).Load(&state, &error)) << error;
    return state;
}

// Empty when the device or the test application is missing.
std::vector<std::string> KeyDeviceTest::ContainerNames(const char* deviceName) const {
    TokenState state = State();
    std::vector<std::string> names;
    softtoken::Device* d = state.FindDevice(deviceName);
    softtoken::Application* app = d ? d->FindApplication(softtoken::test::kApp) : nullptr;
    if (app == nullptr) return names;
    for (const softtoken::Container& c : app->containers) names.push_back(c.name);
    return names;
}

// A copy of the chosen certificate's bytes, or empty when the device, application or container is
// missing.
std::vector<uint8_t> KeyDeviceTest::StoredCert(const std::string& container, bool signing,
                                               const char* deviceName) const {
    TokenState state = State();
    softtoken::Device* d = state.FindDevice(deviceName);
    softtoken::Application* app = d ? d->FindApplication(softtoken::test::kApp) : nullptr;
    softtoken::Container* c = app ? app->FindContainer(container) : nullptr;
    if (c == nullptr) return {};
    return signing ? c->sign.cert : c->enc.cert;
}

// The change runs inside StateStore::Update, and setting changed makes the store write the state
// back. A missing container returns SAR_FILE_NOT_EXIST, and the fatal assertion then leaves only
// this helper, not the test.
void KeyDeviceTest::ChangeContainer(const std::string& container,
                                    const std::function<void(softtoken::Container&)>& change,
                                    const char* deviceName) {
    std::string error;
    const uint32_t rc = softtoken::StateStore(StatePath())
                            .Update(
                                [&](TokenState& state, bool* changed) -> uint32_t {
                                    softtoken::Device* d = state.FindDevice(deviceName);
                                    softtoken::Application* app =
                                        d ? d->FindApplication(softtoken::test::kApp) : nullptr;
                                    softtoken::Container* c =
                                        app ? app->FindContainer(container) : nullptr;
                                    if (c == nullptr) return SAR_FILE_NOT_EXIST;
                                    change(*c);
                                    *changed = true;
                                    return SAR_OK;
                                },
                                nullptr, &error);
    ASSERT_EQ(rc, uint32_t{SAR_OK}) << error;
}

// d2i_X509 advances p over the parsed bytes; the result is null when der is not a certificate.
X509Ptr DecodeCert(const std::vector<uint8_t>& der) {
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Finds the first bytes equal to the notAfter text and overwrites its last character, the zone
// letter, with X, so ...Z becomes ...X. The length stays the same, so the DER framing still
// decodes, but the time no longer parses.
std::vector<uint8_t> WithBrokenExpiry(const std::vector<uint8_t>& der) {
    const X509Ptr cert = DecodeCert(der);
    const ASN1_TIME* notAfter = X509_get0_notAfter(cert.get());
    const std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(notAfter)),
                           static_cast<size_t>(ASN1_STRING_length(notAfter)));
    std::vector<uint8_t> broken = der;
    const auto at = std::search(broken.begin(), broken.end(), text.begin(), text.end());
    EXPECT_NE(at, broken.end());
    if (at != broken.end()) at[static_cast<long>(text.size()) - 1] = 'X';
    return broken;
}

// Writes name.der and converts it to name.pem in dir; the PEM path comes back even when openssl
// fails.
std::string CertPemIn(const zr::test::TempDir& dir, const std::vector<uint8_t>& der,
                      const std::string& name) {
    zr::test::WriteFile(dir.Join(name + ".der"), der);
    const auto r = zr::test::Run({"openssl", "x509", "-inform", "DER", "-in",
                                  dir.Join(name + ".der"), "-out", dir.Join(name + ".pem")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return dir.Join(name + ".pem");
}

// The CA certificate is fetched between ZrServerInit and ZrServerRelease into a
// ZR_SERVER_CERT_CAPACITY buffer and cut to the reported length, so a failed fetch leaves it
// empty. Index 2 alone adds the distid option that IssuerSupport passes for SM2. Only standard
// output comes back, so a failed check shows as text without OK.
std::string VerifyUnderCa(const zr::test::TempDir& dir, const std::string& certPem,
                          int32_t caIndex) {
    std::vector<uint8_t> der(ZR_SERVER_CERT_CAPACITY);
    uint32_t len = 0;
    EXPECT_EQ(ZrServerInit(), ZR_OK);
    EXPECT_EQ(ZrGetCaCertViaIndex(caIndex, der.data(), &len), ZR_OK);
    ZrServerRelease();
    der.resize(len);
    std::vector<std::string> argv = {"openssl", "verify", "-CAfile",
                                     CertPemIn(dir, der, "ca" + std::to_string(caIndex))};
    if (caIndex == 2) argv.insert(argv.end(), {"-vfyopt", "distid:1234567812345678"});
    argv.push_back(certPem);
    return zr::test::Run(argv).out;
}

// Three openssl runs, each needing the previous one's file: a request from the fixture key, a
// certificate signed by the fixture root with the keyUsage extension file, and a PKCS#12 holding
// the key, the certificate and the root. The first failure ends the loop and returns an empty
// path.
std::string MakeEePfx(const zr::test::TempDir& dir) {
    const std::string eeKey = zr::test::FixturePath("pfx/ee.key.pem");
    const std::string root = zr::test::FixturePath("pfx/root");
    const std::string eeCrt = dir.Join("ee.crt.pem");
    zr::test::WriteFile(dir.Join("ext"),
                        std::string("keyUsage=keyEncipherment,digitalSignature\n"));
    for (const std::vector<std::string>& argv : std::vector<std::vector<std::string>>{
             {"openssl", "req", "-new", "-key", eeKey, "-subj", "/C=CN/O=Test/CN=PFX User", "-out",
              dir.Join("ee.req")},
             {"openssl", "x509", "-req", "-in", dir.Join("ee.req"), "-CA", root + ".crt.pem",
              "-CAkey", root + ".key.pem", "-set_serial", "9", "-days", "30", "-extfile",
              dir.Join("ext"), "-out", eeCrt},
             {"openssl", "pkcs12", "-export", "-inkey", eeKey, "-in", eeCrt, "-certfile",
              root + ".crt.pem", "-passout", "pass:pfx-pass", "-out", dir.Join("ee.pfx")}}) {
        const auto r = zr::test::Run(argv);
        EXPECT_EQ(r.exitCode, 0) << argv[1] << ": " << r.err;
        if (r.exitCode != 0) return {};
    }
    return eeCrt;
}

}  // namespace zr::keyops::test
