/*
 * Tests the RegCertFile and UnRegCert actions and the ZrCertRegister and ZrCertUnregister calls
 * against store folders under the system root. Each action is built from one XML element by Script
 * and run with Do(nullptr). The results are then checked on disk by Stored, which requires every
 * stored .der file to be named by the SHA-1 fingerprint openssl reads from it. Stored then maps
 * each file back to a fixture certificate by its bytes. Unregistering depends on the .keyprov
 * property file kept beside a certificate, so the tests write, corrupt and remove those files to
 * see which certificates stay.
 */
#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionRegCertFile.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionUnRegCert.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_CertStore.h"
#include "ZrError.h"
#include "platform/certstore/CertStore.h"
#include "platform/sysroot/SysRoot.h"
#include "tests/Modules/ZrSetupAPI/actions2/ActionsFixture.h"

namespace zr::test {
namespace {

using namespace zr::setup;
namespace fs = std::filesystem;

// The fixture names Stored can report; a stored file whose bytes match none of them is still
// checked for its name but is not reported.
const char* const kCerts[] = {"rsa-a", "rsa-b", "sm2-a", "sm2-b"};

// Reads the file anew on each call, so Stored rereads all four fixtures for every stored file.
std::vector<uint8_t> Cert(const std::string& name) {
    return ReadFileBytes(FixturePath("certstore/" + name + ".crt.der"));
}

// The SHA-1 fingerprint openssl reads from a stored file, as lower-case hex.
std::string OpensslSha1(const std::string& file) {
    // openssl prints a line such as "SHA1 Fingerprint=AB:0C:..."; the hex after the '=' is what
    // the store's file names must match.
    const CommandResult r =
        Run({"openssl", "x509", "-inform", "DER", "-noout", "-fingerprint", "-sha1", "-in", file});
    EXPECT_EQ(r.exitCode, 0) << file << r.err;
    std::string hex;
    const size_t eq = r.out.find('=');
    // Starts after the first '=' and keeps only hex digits in lower case, so "SHA1
    // Fingerprint=AB:0C\n" gives "ab0c". With no '=', the loop starts at the end and returns an
    // empty string, which then fails the name check in Stored.
    for (size_t i = eq == std::string::npos ? r.out.size() : eq + 1; i < r.out.size(); ++i) {
        const char c = r.out[i];
        if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::tolower(c));
    }
    return hex;
}

// Locates and reads the store folders of the fixture's system root.
class CertStore : public FreshRoot {
protected:
    // For example, Store("CurrentUser", "MY") is SystemRoot() + "/certstores/CurrentUser/MY". The
    // expectations use upper-case store names because StoreName="root" is expected to land in
    // ROOT.
    std::string Store(const std::string& location, const std::string& name) const {
        return platform::SystemRoot() + "/certstores/" + location + "/" + name;
    }
    // The certificates of a store folder: each file's name must be the
    // fingerprint openssl reads from it. Returns the fixture names found.
    std::set<std::string> Stored(const std::string& folder) const {
        std::set<std::string> found;
        // A missing folder counts as an empty store rather than an error.
        if (!fs::exists(folder)) return found;
        for (const auto& e : fs::directory_iterator(folder)) {
            // Skips .keyprov property files and anything else that is not a certificate.
            if (e.path().extension() != ".der") continue;
            // openssl reads each distinct file once; the name must be its
            // fingerprint.
            const auto bytes = ReadFileBytes(e.path().string());
            // Caches one openssl run per distinct byte content, which is why the cache is mutable
            // inside this const method.
            auto known = fingerprints_.find(bytes);
            if (known == fingerprints_.end()) {
                known = fingerprints_.emplace(bytes, OpensslSha1(e.path().string())).first;
            }
            // Fails if the stem differs from the fingerprint in any way, including upper-case hex.
            EXPECT_EQ(known->second, e.path().stem().string());
            for (const char* c : kCerts) {
                if (bytes == Cert(c)) found.insert(c);
            }
        }
        return found;
    }
    mutable std::map<std::vector<uint8_t>, std::string> fingerprints_;
    // Takes a Windows path, maps it to the host through Host and creates the parent folders first,
    // because WriteFile writes only the file itself.
    void WriteCertFile(const std::string& winPath, const std::vector<uint8_t>& bytes) {
        const std::string host = Host(winPath);
        fs::create_directories(fs::path(host).parent_path());
        WriteFile(host, bytes);
    }
};

TEST_F(CertStore, RegCertFileStoresByThumbprint) {
    WriteCertFile("C:\\Pkg\\rsa-a.cer", Cert("rsa-a"));
    WriteCertFile("C:\\Pkg\\sm2-a.cer", Cert("sm2-a"));
    // The empty file and the PEM text below exercise the rejection of input that is not DER.
    WriteCertFile("C:\\Pkg\\empty.cer", {});
    const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
    WriteCertFile("C:\\Pkg\\pem.cer", std::vector<uint8_t>(pem.begin(), pem.end()));
    // The cases run in order on one root. After the first and fifth cases, the user's MY holds
    // only rsa-a, so every failing case expects exactly that store to be unchanged.
    const struct {
        const char* name;
        const char* attrs;
        uint32_t rc;
        const char* location;
        const char* store;
        const char* cert;
    } cases[] = {
        {"no StoreName: the user's MY", "Src=\"C:\\Pkg\\rsa-a.cer\"", ZR_OK, "CurrentUser", "MY",
         "rsa-a"},
        {"root is the machine's ROOT", "Src=\"C:\\Pkg\\sm2-a.cer\" StoreName=\"root\"", ZR_OK,
         "LocalMachine", "ROOT", "sm2-a"},
        {"Ca is the machine's CA", "Src=\"C:\\Pkg\\rsa-a.cer\" StoreName=\"Ca\"", ZR_OK,
         "LocalMachine", "CA", "rsa-a"},
        {"another name is the user's", "Src=\"C:\\Pkg\\sm2-a.cer\" StoreName=\"Vendor\"", ZR_OK,
         "CurrentUser", "VENDOR", "sm2-a"},
        {"added again replaces", "Src=\"C:\\Pkg\\rsa-a.cer\" StoreName=\"my\"", ZR_OK,
         "CurrentUser", "MY", "rsa-a"},
        {"empty file", "Src=\"C:\\Pkg\\empty.cer\"", ZR_ERR_BAD_DATA, "CurrentUser", "MY", "rsa-a"},
        {"PEM is not DER", "Src=\"C:\\Pkg\\pem.cer\"", platform::kCryptErrBadCertificate,
         "CurrentUser", "MY", "rsa-a"},
        {"missing file", "Src=\"C:\\Pkg\\none.cer\"", 2u, "CurrentUser", "MY", "rsa-a"},
        {"store name with a separator", "Src=\"C:\\Pkg\\rsa-a.cer\" StoreName=\"..\\MY\"", 87u,
         "CurrentUser", "MY", "rsa-a"},
        {"empty StoreName", "Src=\"C:\\Pkg\\rsa-a.cer\" StoreName=\"\"", ZR_ERR_INVALID_PARAM,
         "CurrentUser", "MY", "rsa-a"},
    };
    for (const auto& c : cases) {
        // The second argument is the text table, left empty because Do needs no description.
        Script s(std::string("<RegCertFile ") + c.attrs + "/>", "");
        EXPECT_EQ(CZrActionRegCertFile(s.Action()).Do(nullptr), c.rc) << c.name;
        EXPECT_EQ(Stored(Store(c.location, c.store)), std::set<std::string>{c.cert}) << c.name;
    }
    // Counts every entry of the folder, not only .der files, so a .keyprov written without a
    // provider would raise the count to two.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(Store("CurrentUser", "MY"))) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u) << "no key-provider property without a provider";
}

TEST_F(CertStore, UnRegCertByAlgorithmKeySpecAndProvider) {
    struct Registered {
        const char* cert;
        uint32_t keySpec;
        const char16_t* provider;
        const char16_t* container;
    };
    // Two certificates of each algorithm, one with each key spec. rsa-a and sm2-a share a provider
    // and container, and sm2-b alone has another provider, so each case below removes a different
    // subset.
    const Registered registered[] = {
        {"rsa-a", platform::kAtKeyExchange, u"Vexmira CSP", u"c1"},
        {"rsa-b", platform::kAtSignature, u"Vexmira CSP", u"c2"},
        {"sm2-a", platform::kAtKeyExchange, u"Vexmira CSP", u"c1"},
        {"sm2-b", platform::kAtSignature, u"Other CSP", u"c2"},
    };
    // Worked example for the first case: SM2 with both key specs removes only sm2-a, because
    // sm2-b's provider differs. The lower-case CspName still matches, so provider names compare
    // without case, and CntName "C1" matches "c1" the same way. Lists may be separated by '|', ','
    // or a space. CertType words do compare with case: "rsa sm2" matches nothing, yet Do still
    // returns ZR_OK.
    const struct {
        const char* name;
        const char* attrs;
        std::set<std::string> left;
    } cases[] = {
        {"SM2 of one provider, both key specs",
         "CertType=\"SM2\" KeySpec=\"AT_KEYEXCHANGE|AT_SIGNATURE\" CspName=\"vexmira csp\"",
         {"rsa-a", "rsa-b", "sm2-b"}},
        {"signature keys of any algorithm and provider",
         "CertType=\"RSA,SM2\" KeySpec=\"AT_SIGNATURE\"",
         {"rsa-a", "sm2-a"}},
        {"one container",
         "CertType=\"RSA SM2\" KeySpec=\"KEYEXCHANGE SIGNATURE\" CntName=\"C1\"",
         {"rsa-b", "sm2-b"}},
        {"RSA exchange keys",
         "CertType=\"RSA\" KeySpec=\"KEYEXCHANGE\"",
         {"rsa-b", "sm2-a", "sm2-b"}},
        {"words are case-sensitive",
         "CertType=\"rsa sm2\" KeySpec=\"KEYEXCHANGE SIGNATURE\"",
         {"rsa-a", "rsa-b", "sm2-a", "sm2-b"}},
        {"another provider",
         "CertType=\"RSA SM2\" KeySpec=\"KEYEXCHANGE SIGNATURE\" CspName=\"X\"",
         {"rsa-a", "rsa-b", "sm2-a", "sm2-b"}},
    };
    const std::string my = Store("CurrentUser", "MY");
    for (const auto& c : cases) {
        // Empties MY and registers all four again before each case, so no case depends on an
        // earlier one.
        fs::remove_all(my);
        for (const auto& r : registered) {
            const auto der = Cert(r.cert);
            ASSERT_EQ(ZrCertRegister(der.data(), static_cast<uint32_t>(der.size()), r.keySpec,
                                     r.provider, r.container, u"MY"),
                      ZR_OK);
        }
        Script s(std::string("<UnRegCert StoreName=\"MY\" ") + c.attrs + "/>", "");
        EXPECT_EQ(CZrActionUnRegCert(s.Action()).Do(nullptr), ZR_OK) << c.name;
        EXPECT_EQ(Stored(my), c.left) << c.name;
    }

    // The last case removed nothing, so sm2-b is still stored. Its property file is named by the
    // same thumbprint as the certificate and records the container, provider and key spec it was
    // registered with.
    const auto der = Cert("sm2-b");
    const std::string base = my + "/" + platform::CertThumbprint(der.data(), der.size());
    EXPECT_EQ(ReadFileText(base + ".keyprov"),
              "Container=c2\nProvider=Other CSP\nProvType=1\nFlags=0\nKeySpec=2\n");
}

TEST_F(CertStore, WhatIsNeverDeletedAndFailedDeletes) {
    const std::string my = Store("CurrentUser", "MY");
    const auto rsa = Cert("rsa-a");
    const auto sm2 = Cert("sm2-a");
    const auto other = Cert("rsa-b");
    // A null store name here and an empty one on the next call both land in the user's MY, as the
    // later Stored(my) checks show.
    ASSERT_EQ(ZrCertRegister(rsa.data(), static_cast<uint32_t>(rsa.size()), 2, u"P", u"c", nullptr),
              ZR_OK);
    ASSERT_EQ(ZrCertRegister(sm2.data(), static_cast<uint32_t>(sm2.size()), 2, u"P", u"c", u""),
              ZR_OK);
    // Registered with no provider or container, so rsa-b has no property file and no unregister
    // call below can match it.
    ASSERT_EQ(ZrCertRegister(other.data(), static_cast<uint32_t>(other.size()), 0, nullptr, nullptr,
                             u"MY"),
              ZR_OK);
    const std::string sm2Prop =
        my + "/" + platform::CertThumbprint(sm2.data(), sm2.size()) + ".keyprov";
    const auto all = std::set<std::string>{"rsa-a", "sm2-a", "rsa-b"};

    // A deletion that fails is reported once; the pass ends.
    platform::FailCertDeletesForTesting(5);
    EXPECT_EQ(
        ZrCertUnregister(kCertAlgRsa | kCertAlgSm2, kCertSpecSignature, nullptr, nullptr, u"MY"),
        5u);
    // Resets the failure before the checks, so later unregister calls delete normally.
    platform::FailCertDeletesForTesting(0);
    EXPECT_EQ(Stored(my), all);

    // A property that cannot be read, or an empty one, keeps the certificate.
    for (const char* prop : {"garbage", ""}) {
        // Overwrites sm2-a's property file, first with unparsable text and then with nothing. An
        // SM2 unregister must keep the certificate in both cases.
        WriteFile(sm2Prop, std::string(prop));
        EXPECT_EQ(ZrCertUnregister(kCertAlgSm2, kCertSpecSignature, nullptr, nullptr, u"MY"),
                  ZR_OK);
        EXPECT_EQ(Stored(my), all) << prop;
    }
    // The one with a readable property goes.
    EXPECT_EQ(ZrCertUnregister(kCertAlgRsa | kCertAlgSm2, 3, nullptr, nullptr, u"MY"), ZR_OK);
    EXPECT_EQ(Stored(my), std::set<std::string>({"rsa-b", "sm2-a"})) << "rsa-a went";
    // Without a property a certificate stays.
    fs::remove(sm2Prop);
    EXPECT_EQ(ZrCertUnregister(kCertAlgRsa | kCertAlgSm2, 3, nullptr, nullptr, u"MY"), ZR_OK);
    EXPECT_EQ(Stored(my), std::set<std::string>({"rsa-b", "sm2-a"}));
    // A store name with a slash fails to open and returns 87 instead of ZR_OK.
    EXPECT_EQ(ZrCertUnregister(1, 3, nullptr, nullptr, u"a/b"), 87u) << "a store that cannot open";
}

// With the template "$[src] $[store]", RegCertFile fills in its Src and the default store MY.
// UnRegCert fills $[src] with its CertType and $[store] with its StoreName.
TEST_F(CertStore, Descriptions) {
    const struct {
        std::string element;
        const char* attrs;
        const char* text;
    } cases[] = {
        {"RegCertFile", "Src=\"C:\\a.cer\"", "C:\\a.cer MY"},
        {"UnRegCert", "StoreName=\"ROOT\" CertType=\"SM2\" KeySpec=\"AT_SIGNATURE\"", "SM2 ROOT"},
    };
    for (const auto& c : cases) {
        Script s("<" + c.element + " " + c.attrs + "/>",
                 "<" + c.element + "><en_us>$[src] $[store]</en_us></" + c.element + ">");
        CZrString text;
        const uint32_t rc =
            c.element == "RegCertFile"
                ? CZrActionRegCertFile(s.Action()).GetDescription(s.Texts(), nullptr, &text)
                : CZrActionUnRegCert(s.Action()).GetDescription(s.Texts(), nullptr, &text);
        EXPECT_EQ(rc, ZR_OK) << c.element;
        EXPECT_EQ(Utf8(text), c.text) << c.element;
    }
    // CertType is required by Do: an UnRegCert with only KeySpec fails on the missing attribute.
    Script s("<UnRegCert StoreName=\"MY\" KeySpec=\"AT_SIGNATURE\"/>", "");
    EXPECT_EQ(CZrActionUnRegCert(s.Action()).Do(nullptr), ZR_ERR_XML_NO_ATTRIBUTE);
}

}  // namespace
}  // namespace zr::test
