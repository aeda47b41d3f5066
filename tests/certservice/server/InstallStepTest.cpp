// The service's own installation step: settings and TLS credentials made on
// the installing machine, kept while good, renewed when due, and taken away
// with this machine's CA at uninstall. openssl checks the credentials.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "certservice/server/InstallStep.h"
#include "certservice/server/LocalTlsCredentials.h"
#include "certservice/server/ServiceFolder.h"
#include "certservice/server/ServiceSettings.h"
#include "platform/certstore/CertStore.h"
#include "platform/registry/Registry.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

using platform::RegView;
// The machine-wide registry root that the uninstall test creates and checks the vendor's and
// products' keys under.
constexpr uint32_t kHklm = platform::kHkeyLocalMachine;

// Each test gets a temporary folder named by ZR_SYSROOT and a temporary service folder, and
// installs into the latter through InstallServiceFiles.
class InstallStep : public ::testing::Test {
protected:
    // Set before each test body, so every certificate-store and registry call in the test runs
    // with ZR_SYSROOT pointing at this test's own temporary folder.
    void SetUp() override { setenv("ZR_SYSROOT", root_.path().c_str(), 1); }

    std::string File(const char* name) const { return ServiceFile(folder_.path(), name); }
    // Only the permission bits are kept, so a file of mode 0100600 gives 0600. A file that cannot
    // be stat'ed gives 0, which the uninstall test reads as "gone".
    unsigned Mode(const char* name) const {
        struct stat st {};
        return stat(File(name).c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
    }
    // Uses EXPECT, not ASSERT, so a failed Open or List is reported but still returns the list
    // gathered so far, possibly empty.
    std::vector<std::string> RootThumbprints() {
        platform::CertStore root;
        EXPECT_EQ(root.Open(platform::CertStoreLocation::kLocalMachine, "ROOT"), 0u);
        std::vector<platform::StoredCert> certs;
        EXPECT_EQ(root.List(&certs), 0u);
        std::vector<std::string> out;
        for (const auto& c : certs) out.push_back(c.thumbprint);
        return out;
    }
    // Puts the installed CA into LocalMachine ROOT and returns its thumbprint, so a test can later
    // check for it or delete it.
    std::string AddCaToRoot() {
        const std::vector<uint8_t> der = ReadFileBytes(File(kCaCertFileName));
        platform::CertStore root;
        EXPECT_EQ(root.Open(platform::CertStoreLocation::kLocalMachine, "ROOT"), 0u);
        EXPECT_EQ(root.Add(der.data(), der.size(), nullptr), 0u);
        return platform::CertThumbprint(der.data(), der.size());
    }
    // Writes credentials lasting `days` into the folder, as a previous install would have left
    // them. The ASSERT here returns from this helper only, not from the test.
    void WriteCredentials(int days) {
        LocalTlsCredentials c;
        std::string error;
        ASSERT_TRUE(MakeLocalTlsCredentials(days, &c, &error)) << error;
        WriteFile(File(kServerPemFileName), std::string(c.serverPem.data(), c.serverPem.size()));
        WriteFile(File(kChainPemFileName), c.chainPem);
        WriteFile(File(kCaCertFileName), c.caDer);
    }
    void Install() {
        std::string error;
        ASSERT_TRUE(InstallServiceFiles(folder_.path(), &error)) << error;
    }

    TempDir root_;
    TempDir folder_;
};

TEST_F(InstallStep, MakesPrivateSettingsAndCredentialsThatOpensslAccepts) {
    // Under a umask that takes nothing away, each file gets the mode of its
    // rule: secrets the owner's alone, the certificates readable by all.
    const mode_t umaskBefore = umask(0);
    Install();
    umask(umaskBefore);
    const struct {
        const char* name;
        unsigned mode;
    } kModes[] = {{kSettingsFileName, 0600},
                  {kServerPemFileName, 0600},
                  {kChainPemFileName, 0644},
                  {kCaCertFileName, 0644}};
    for (const auto& f : kModes) EXPECT_EQ(Mode(f.name), f.mode) << f.name;
    ServiceSettings settings;
    std::string error;
    ASSERT_TRUE(LoadServiceSettings(File(kSettingsFileName), &settings, &error)) << error;
    EXPECT_EQ(settings.deviceAuthKey.size(), 16u);
    EXPECT_EQ(settings.adminPin.size(), 32u);
    EXPECT_TRUE(settings.allowedOrigins.empty());

    // Converted to PEM with -text, so caPem holds the readable dump followed by the PEM block. The
    // -text dump is what the feature strings below are searched in.
    const std::string caPem = folder_.Join("ca-only.pem");
    CommandResult r = zr::test::Run({"openssl", "x509", "-inform", "DER", "-in",
                                     File(kCaCertFileName), "-out", caPem, "-text"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::string text = ReadFileText(caPem);
    for (const char* what : {"CA:TRUE, pathlen:0", "IP:127.0.0.1/255.255.255.255", "DNS:localhost",
                             "Certificate Sign"}) {
        EXPECT_NE(text.find(what), std::string::npos) << what;
    }
    // The server certificate must verify against the CA alone, for TLS server use, once for the IP
    // name and once for the host name.
    for (const std::vector<std::string>& name :
         {std::vector<std::string>{"-verify_ip", "127.0.0.1"},
          std::vector<std::string>{"-verify_hostname", "localhost"}}) {
        std::vector<std::string> argv = {"openssl", "verify",   "-CAfile",
                                         caPem,     "-purpose", "sslserver"};
        argv.insert(argv.end(), name.begin(), name.end());
        argv.push_back(File(kServerPemFileName));
        r = zr::test::Run(argv);
        EXPECT_EQ(r.exitCode, 0) << name[1] << ": " << r.out << r.err;
    }
    // The chain file sends the server certificate, then the CA.
    const std::string chain = ReadFileText(File(kChainPemFileName));
    // The PEM block alone, cut from the -text output, so it can be compared with the chain's tail.
    const std::string caBlock = text.substr(text.find("-----BEGIN CERTIFICATE-----"));
    // Searching from 1 skips the first block's header at 0. The second header must start exactly
    // where the CA block begins, so the chain is the server certificate and then the CA, with
    // nothing after it.
    EXPECT_EQ(chain.find("-----BEGIN CERTIFICATE-----", 1), chain.size() - caBlock.size());
    EXPECT_EQ(chain.substr(chain.size() - caBlock.size()), caBlock);

    // Another machine's credentials are its own.
    TempDir other;
    // A second install into a fresh folder must draw new secrets and a new CA.
    ASSERT_TRUE(InstallServiceFiles(other.path(), &error)) << error;
    EXPECT_NE(ReadFileText(ServiceFile(other.path(), kSettingsFileName)),
              ReadFileText(File(kSettingsFileName)));
    EXPECT_NE(ReadFileBytes(ServiceFile(other.path(), kCaCertFileName)),
              ReadFileBytes(File(kCaCertFileName)));
}

// A repair keeps what is good; credentials near their end or unreadable
// are made anew, and the CA they replace leaves the root store.
TEST_F(InstallStep, KeepsWhatIsGoodAndRenewsWhatIsNot) {
    const struct {
        const char* name;
        // For the damaged case, good credentials are written first and then only the server PEM is
        // spoiled, so the CA file stays readable.
        int days;  // credentials in place before the install; 0: damaged
        bool expectRenewed;
    } cases[] = {
        {"good for years", kCredentialDays, false},
        {"ending within the renewal window", kRenewWithinDays - 1, true},
        {"server key damaged", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(File(kSettingsFileName), std::string("DeviceAuthKey = 1\nAdminPin = 2\n"));
        WriteCredentials(c.days != 0 ? c.days : kCredentialDays);
        if (c.days == 0) WriteFile(File(kServerPemFileName), std::string("damaged"));
        // The old CA is put into ROOT before the install, so a renewal can be seen taking it out.
        const std::string oldCa = AddCaToRoot();
        const std::vector<uint8_t> oldDer = ReadFileBytes(File(kCaCertFileName));
        Install();
        // The settings file is kept unchanged in every case, even when credentials are renewed.
        EXPECT_EQ(ReadFileText(File(kSettingsFileName)), "DeviceAuthKey = 1\nAdminPin = 2\n");
        EXPECT_EQ(ReadFileBytes(File(kCaCertFileName)) != oldDer, c.expectRenewed);
        const std::vector<std::string> inRoot = RootThumbprints();
        // ROOT is empty exactly when the CA was replaced; a kept CA stays in ROOT.
        EXPECT_EQ(inRoot.empty(), c.expectRenewed) << "the replaced CA leaves ROOT";
        int days = 0;
        std::string error;
        const std::vector<uint8_t> der = ReadFileBytes(File(kCaCertFileName));
        EXPECT_TRUE(
            CheckLocalTlsCredentials(ReadFileText(File(kServerPemFileName)), der, &days, &error))
            << error;
        // Whatever the case, the credentials left in place must last beyond the renewal window.
        EXPECT_GT(days, kRenewWithinDays);
        // Removes the kept CA so the next case starts with an empty ROOT. Without this, its inRoot
        // check would fail.
        if (!inRoot.empty()) {
            platform::CertStore root;
            ASSERT_EQ(root.Open(platform::CertStoreLocation::kLocalMachine, "ROOT"), 0u);
            root.Delete(oldCa);
        }
    }
}

// Uninstall takes this machine's CA out of ROOT and the files away; the
// vendor's key goes only when no other product of the vendor is in it.
TEST_F(InstallStep, UninstallLeavesOnlyOtherProducts) {
    for (const bool otherProduct : {false, true}) {
        SCOPED_TRACE(otherProduct ? "another product of the vendor" : "no other product");
        Install();
        AddCaToRoot();
        // Creates the product's key with its whole path and then deletes just that key, so the
        // keys above it remain for uninstall to judge.
        ASSERT_EQ(platform::RegCreateKeyPath(kHklm, kProductRegKey, RegView::k32), 0u);
        ASSERT_EQ(platform::RegDeleteKeyOnly(kHklm, kProductRegKey, RegView::k32), 0u);
        if (otherProduct) {
            ASSERT_EQ(platform::RegCreateKeyPath(kHklm, "SOFTWARE\\Vexmira\\Other", RegView::k32),
                      0u);
        }
        std::string error;
        ASSERT_TRUE(UninstallServiceFiles(folder_.path(), &error)) << error;
        EXPECT_TRUE(RootThumbprints().empty());
        for (const char* f :
             {kSettingsFileName, kServerPemFileName, kChainPemFileName, kCaCertFileName}) {
            EXPECT_EQ(Mode(f), 0u) << f << " is left";
        }
        // RegKeyExists returns 0 when the key is there. The vendor's key must survive only in the
        // pass with another product.
        EXPECT_EQ(platform::RegKeyExists(kHklm, kVendorRegKey, RegView::k32) == 0, otherProduct);
        // Both passes share the fixture, so the keys are removed here for the next pass to start
        // clean.
        platform::RegDeleteKeyOnly(kHklm, "SOFTWARE\\Vexmira\\Other", RegView::k32);
        platform::RegDeleteKeyOnly(kHklm, kVendorRegKey, RegView::k32);
        // A second uninstall finds nothing to do and is no failure.
        EXPECT_TRUE(UninstallServiceFiles(folder_.path(), &error)) << error;
    }
}

}  // namespace
}  // namespace zr::test
