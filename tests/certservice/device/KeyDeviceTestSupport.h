// The key-device object over the software token in this process: a fresh
// token state per test, devices made from plans, and access to what the
// operations keep to themselves.
#pragma once

#include <gtest/gtest.h>

#include <openssl/x509.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/OsslPtr.h"
#include "certservice/device/extras/CZrExampleSkf.h"
#include "platform/softtoken/SoftTokenStore.h"
#include "tests/platform/softtoken/TokenTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zr::keyops::test {

using softtoken::ContainerPlan;
using softtoken::DevicePlan;
using softtoken::TokenState;
using softtoken::test::kDevice;
using softtoken::test::kOtherDevice;
using softtoken::test::kUserPin;

class KeyProbe : public CZrExampleSkf {
public:
    using CZrExampleSkf::FindEntryByDn;
    using CZrExampleSkf::OpenOrCreateApplication;
    const SkfFunctionTable& Table() const { return m_table; }
    ZrList* CertList() const { return m_pCertList; }
    std::string CachedPin() const { return Credential(kUserPin); }
};

// A container with a signing key of `kind` ("" none, "sm2", "rsa1024",
// "rsa2048"), self-signed certificates when `certs`, expiring at
// `notAfter` (YYYYMMDDHHMMSSZ, default in ten years).
ContainerPlan Box(const std::string& name, const std::string& kind = "", bool certs = false,
                  const std::string& notAfter = "", bool encKey = false);

class KeyDeviceTest : public ::testing::Test {
protected:
    void SetUp() override;

    // Adds a present device with the application and these containers.
    void AddDevice(const std::string& name, const std::vector<ContainerPlan>& containers,
                   uint32_t pinRetries = 6);
    // Logs the user in on the device (through the object).
    void LogIn(const char* deviceName = kDevice);
    TokenState State() const;
    // The container names of the device's application, in order.
    std::vector<std::string> ContainerNames(const char* deviceName = kDevice) const;
    // The signing (or encryption) certificate as stored on the token.
    std::vector<uint8_t> StoredCert(const std::string& container, bool signing = true,
                                    const char* deviceName = kDevice) const;
    // Changes the container as stored on the token.
    void ChangeContainer(const std::string& container,
                         const std::function<void(softtoken::Container&)>& change,
                         const char* deviceName = kDevice);

    // Starts over with a token without devices.
    void FreshToken();
    const std::string& StatePath() const { return file_->path(); }

    std::optional<softtoken::test::TokenStateFile> file_{std::in_place};
    KeyProbe device_;
};

X509Ptr DecodeCert(const std::vector<uint8_t>& der);
// A copy of the certificate whose notAfter zone letter is broken, so that
// its expiry no longer reads as a time (the rest still decodes).
std::vector<uint8_t> WithBrokenExpiry(const std::vector<uint8_t>& der);

// The openssl command's side of the operations' checks, in a temporary
// folder: a DER certificate as PEM; the output of `openssl verify` under CA
// caIndex of the CA library's store ("<file>: OK" when it verifies).
std::string CertPemIn(const zr::test::TempDir& dir, const std::vector<uint8_t>& der,
                      const std::string& name);
std::string VerifyUnderCa(const zr::test::TempDir& dir, const std::string& certPem,
                          int32_t caIndex);
// A PFX (ee.pfx, password "pfx-pass") with the fixture's RSA-2048 key and a
// version 3 certificate "C=CN,O=Test,CN=PFX User" for it under the fixture's
// root; the certificate's PEM path, or empty on failure.
std::string MakeEePfx(const zr::test::TempDir& dir);

}  // namespace zr::keyops::test
