// The operations no request reaches, against the software token: test
// certificates from the CA library, PFX import, raw signing, encryption and
// decryption, the serial number; outputs checked with the openssl command.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZrError.h"
#include "base/OsslPtr.h"
#include "certservice/device/extras/TestCertSupport.h"
#include "crypto/pkcs7/wrapchip.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/certservice/device/KeyDeviceTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zr::keyops::test {
namespace {

using zr::test::FixturePath;
using zr::test::ReadFileBytes;
using zr::test::TempDir;
using zr::test::WriteFile;

constexpr uint32_t kHashSha1 = 0x80000002u, kHashSha256 = 0x80000003u, kHashSm3 = 0x80000006u;

class KeyOpsTest : public KeyDeviceTest {
protected:
    void SetUp() override {
        setenv("ZR_CA_STORE", ZR_TEST_CA_STORE, 1);
        KeyDeviceTest::SetUp();
        AddDevice(kDevice, {});
        LogIn();
        // As the log-in adapter does after a log-in.
        ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, kUserPin, 6), ZR_OK);
    }

    std::string CertPem(const std::vector<uint8_t>& der, const std::string& name) {
        return CertPemIn(dir_, der, name);
    }
    std::string VerifyUnder(const std::string& certPem, int32_t caIndex) {
        return VerifyUnderCa(dir_, certPem, caIndex);
    }
    std::string PubPem(const std::string& certPem, const std::string& name) {
        const auto r = zr::test::Run({"openssl", "x509", "-in", certPem, "-noout", "-pubkey"});
        WriteFile(dir_.Join(name), r.out);
        return dir_.Join(name);
    }

    TempDir dir_;
};

std::string Serial(const std::string& certPem) {
    return zr::test::Run({"openssl", "x509", "-in", certPem, "-noout", "-serial"}).out;
}

// Single-mode test certificates: a key pair on the key, a certificate from
// the CA library that openssl verifies under the CA of the key size, a new
// random serial each time; then raw signatures that openssl verifies.
TEST_F(KeyOpsTest, SingleTestCertificatesSignAsOpensslVerifies) {
    const struct {
        int32_t keyLength;
        uint32_t hashId;
        int32_t caIndex;
        const char* container;
        const char* dn;
        std::vector<std::string> dgst;  // openssl dgst options
    } cases[] = {
        {32,
         kHashSm3,
         2,
         "ExampleContainerSM2",
         "CN=SM2_Single_Sign,OU=Quorvanta,O=Quorvanta",
         {"-sm3", "-sigopt", "distid:1234567812345678"}},
        {128,
         kHashSha1,
         0,
         "ExampleContainerRsa1024",
         "CN=RSA1024_Single_Sign,OU=Quorvanta,O=Quorvanta",
         {"-sha1"}},
        {256,
         kHashSha256,
         1,
         "ExampleContainerRsa2048",
         "CN=RSA2048_Single_Sign,OU=Quorvanta,O=Quorvanta",
         {"-sha256"}},
    };
    const std::string text = "raw signature over these bytes";
    WriteFile(dir_.Join("data"), text);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dn);
        ASSERT_EQ(device_.CreateTestCert(1, c.keyLength, c.hashId, 0), ZR_OK);
        const std::string first = CertPem(StoredCert(c.container), "first");
        EXPECT_EQ(VerifyUnder(first, c.caIndex), first + ": OK\n");
        EXPECT_NE(zr::test::Run({"openssl", "x509", "-in", first, "-noout", "-subject"})
                      .out.find("CN = " + std::string(c.dn + 3, std::strchr(c.dn, ',') - c.dn - 3)),
                  std::string::npos);
        // Again: the same container, a fresh key and another serial.
        ASSERT_EQ(device_.CreateTestCert(1, c.keyLength, c.hashId, 0), ZR_OK);
        const std::string second = CertPem(StoredCert(c.container), "second");
        EXPECT_NE(Serial(first), Serial(second));
        const std::vector<std::string> names = ContainerNames();
        EXPECT_EQ(std::count(names.begin(), names.end(), c.container), 1);

        for (int32_t mode : {0, 1}) {
            if (c.keyLength == 32 && mode == 1) continue;
            uint8_t sig[512];
            uint32_t sigLen = sizeof sig;
            ASSERT_EQ(
                device_.Sign(c.dn, c.hashId, mode, reinterpret_cast<const uint8_t*>(text.data()),
                             static_cast<uint32_t>(text.size()), sig, &sigLen),
                ZR_OK)
                << mode;
            std::vector<uint8_t> sigFile(sig, sig + sigLen);
            if (c.keyLength == 32) {
                ASSERT_EQ(sigLen, 64u);
                EcdsaSigPtr rs(ECDSA_SIG_new());
                ECDSA_SIG_set0(rs.get(), BN_bin2bn(sig, 32, nullptr),
                               BN_bin2bn(sig + 32, 32, nullptr));
                unsigned char* der = nullptr;
                const int n = i2d_ECDSA_SIG(rs.get(), &der);
                sigFile.assign(der, der + n);
                OPENSSL_free(der);
            } else {
                EXPECT_EQ(sigLen, static_cast<uint32_t>(c.keyLength));
            }
            WriteFile(dir_.Join("sig"), sigFile);
            std::vector<std::string> argv = {"openssl", "dgst"};
            argv.insert(argv.end(), c.dgst.begin(), c.dgst.end());
            for (const std::string& a :
                 {std::string("-verify"), PubPem(second, "pub.pem"), std::string("-signature"),
                  dir_.Join("sig"), dir_.Join("data")}) {
                argv.push_back(a);
            }
            EXPECT_EQ(zr::test::Run(argv).out, "Verified OK\n") << mode;
        }
    }
    // An SM2 key signs no hash handle; an unknown subject has no key.
    uint8_t sig[64];
    uint32_t sigLen = sizeof sig;
    EXPECT_EQ(device_.Sign(cases[0].dn, kHashSm3, 1, sig, 1, sig, &sigLen), 0xE0616A81u);
    EXPECT_EQ(device_.Sign("CN=nobody", kHashSm3, 0, sig, 1, sig, &sigLen), ZR_ERR_NOT_FOUND);
    EXPECT_EQ(device_.Sign(cases[0].dn, kHashSm3, 0, nullptr, 1, sig, &sigLen),
              ZR_ERR_INVALID_PARAM);
    sigLen = 63;
    EXPECT_EQ(device_.Sign(cases[0].dn, kHashSm3, 0, sig, 1, sig, &sigLen),
              ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(device_.CreateTestCert(1, 64, kHashSm3, 0), ZR_ERR_INVALID_PARAM);
}

// The raw x || y || hash || cipher form of an SM2 ciphertext that openssl
// wrote (DER, C1 C3 C2 inside).
std::vector<uint8_t> RawFromOpensslSm2(const std::vector<uint8_t>& der) {
    auto c1c2c3 = gm::sm2_ciphertext_from_der(der);  // 04 x y C2 C3
    if (!c1c2c3 || c1c2c3->size() < 97) return {};
    const size_t l = c1c2c3->size() - 97;
    std::vector<uint8_t> raw(c1c2c3->begin() + 1, c1c2c3->begin() + 65);
    raw.insert(raw.end(), c1c2c3->end() - 32, c1c2c3->end());
    raw.insert(raw.end(), c1c2c3->begin() + 65, c1c2c3->begin() + 65 + static_cast<long>(l));
    return raw;
}

// Double-mode test certificates: the encryption key pair made by the CA
// side arrives sealed to the signing key and decrypts what openssl encrypts
// to the encryption certificate; Encrypt and Decrypt round-trip.
TEST_F(KeyOpsTest, DoubleTestCertificatesDecryptWhatOpensslEncrypts) {
    const struct {
        int32_t keyLength;
        uint32_t hashId;
        const char* container;
        const char* dn;
    } cases[] = {
        {32, kHashSm3, "ExampleContainerSM2", "CN=SM2Double_Sign,OU=Quorvanta,O=Quorvanta"},
        {128, kHashSha1, "ExampleContainerRsa1024",
         "CN=RSA1024Double_Sign,OU=Quorvanta,O=Quorvanta"},
    };
    const std::string secret = "session key 0123";
    WriteFile(dir_.Join("plain"), secret);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dn);
        ASSERT_EQ(device_.CreateTestCert(1, c.keyLength, c.hashId, 1), ZR_OK);
        const std::string encPem = CertPem(StoredCert(c.container, false), "enc");
        EXPECT_EQ(VerifyUnder(encPem, c.keyLength == 32 ? 2 : 0), encPem + ": OK\n");
        ASSERT_EQ(zr::test::Run({"openssl", "pkeyutl", "-encrypt", "-certin", "-inkey", encPem,
                                 "-in", dir_.Join("plain"), "-out", dir_.Join("cipher")})
                      .exitCode,
                  0);
        std::vector<uint8_t> cipher = ReadFileBytes(dir_.Join("cipher"));
        if (c.keyLength == 32) cipher = RawFromOpensslSm2(cipher);
        ASSERT_FALSE(cipher.empty());
        uint8_t out[512];
        uint32_t outLen = sizeof out;
        ASSERT_EQ(device_.Decrypt(c.dn, cipher.data(), static_cast<uint32_t>(cipher.size()), out,
                                  &outLen),
                  ZR_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLen), secret);

        uint8_t sealed[512];
        uint32_t sealedLen = sizeof sealed;
        ASSERT_EQ(device_.Encrypt(c.dn, reinterpret_cast<const uint8_t*>(secret.data()),
                                  static_cast<uint32_t>(secret.size()), sealed, &sealedLen),
                  ZR_OK);
        EXPECT_EQ(sealedLen, c.keyLength == 32 ? secret.size() + 96 : 128u);
        outLen = sizeof out;
        ASSERT_EQ(device_.Decrypt(c.dn, sealed, sealedLen, out, &outLen), ZR_OK);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLen), secret);
    }
    // RSA-1024 takes at most 117 bytes and decrypts exactly 128.
    std::vector<uint8_t> big(118, 1);
    uint32_t len = 512;
    uint8_t out[512];
    EXPECT_EQ(device_.Encrypt(cases[1].dn, big.data(), 118, out, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(len, 0u);
    len = sizeof out;
    EXPECT_EQ(device_.Decrypt(cases[1].dn, big.data(), 100, out, &len), ZR_ERR_INVALID_PARAM);
    len = sizeof out;
    EXPECT_EQ(device_.Decrypt(cases[0].dn, big.data(), 96, out, &len), ZR_ERR_INVALID_PARAM);
    len = 16;  // room below the 112 bytes of the SM2 ciphertext
    EXPECT_EQ(device_.Encrypt(cases[0].dn, big.data(), 16, out, &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 112u);
}

// A listed certificate whose key is of a size these operations do not use
// (RSA-3072 here) is refused, not answered as done with nothing written.
TEST_F(KeyOpsTest, ListedKeyOfAnotherSizeIsRefused) {
    ASSERT_EQ(device_.CreateTestCert(1, 128, kHashSha1, 0), ZR_OK);
    ASSERT_EQ(zr::test::Run({"openssl", "req", "-x509", "-newkey", "rsa:3072", "-nodes", "-keyout",
                             dir_.Join("long.key"), "-subj", "/C=CN/O=Test/CN=Long Key", "-days",
                             "30", "-outform", "DER", "-out", dir_.Join("long.der")})
                  .exitCode,
              0);
    const std::vector<uint8_t> longCert = ReadFileBytes(dir_.Join("long.der"));
    ChangeContainer("ExampleContainerRsa1024",
                    [&](softtoken::Container& c) { c.enc.cert = longCert; });
    const char* dn = "C=CN,O=Test,CN=Long Key";
    const std::vector<uint8_t> data(64, 7);
    uint8_t out[512];
    std::memset(out, 0xA5, sizeof out);
    uint32_t len = sizeof out;
    EXPECT_EQ(device_.Encrypt(dn, data.data(), 16, out, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(len, 0u);
    len = sizeof out;
    EXPECT_EQ(device_.Decrypt(dn, data.data(), 64, out, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(len, 0u);
    EXPECT_TRUE(std::all_of(out, out + sizeof out, [](uint8_t b) { return b == 0xA5; }));
}

// A PFX's RSA key pair and certificate become the encryption pair of the
// container for their size: openssl decrypts with the PFX's key what the
// key encrypts, and the key decrypts what openssl encrypts.
TEST_F(KeyOpsTest, PfxImportedKeyDecryptsAndEncryptsAsTheFilesKey) {
    const std::string eeCrt = MakeEePfx(dir_);
    ASSERT_FALSE(eeCrt.empty());
    // The library reads Windows paths of the system root.
    const zr::test::RootDir root;
    const std::string pfx = root.CopyIn(dir_.Join("ee.pfx"));
    ASSERT_EQ(device_.ImportPfx(pfx.c_str(), "pfx-pass"), ZR_OK);
    const std::vector<uint8_t> stored = StoredCert("ExampleContainerRsa2048", false);
    const std::string storedPem = CertPem(stored, "stored");
    EXPECT_EQ(zr::test::Run({"openssl", "x509", "-in", storedPem, "-noout", "-fingerprint"}).out,
              zr::test::Run({"openssl", "x509", "-in", eeCrt, "-noout", "-fingerprint"}).out);
    const char* dn = "C=CN,O=Test,CN=PFX User";
    const std::string text = "to the PFX holder";
    uint8_t sealed[256];
    uint32_t sealedLen = sizeof sealed;
    ASSERT_EQ(device_.Encrypt(dn, reinterpret_cast<const uint8_t*>(text.data()),
                              static_cast<uint32_t>(text.size()), sealed, &sealedLen),
              ZR_OK);
    WriteFile(dir_.Join("sealed"), std::vector<uint8_t>(sealed, sealed + sealedLen));
    EXPECT_EQ(zr::test::Run({"openssl", "pkeyutl", "-decrypt", "-inkey",
                             FixturePath("pfx/ee.key.pem"), "-in", dir_.Join("sealed")})
                  .out,
              text);

    WriteFile(dir_.Join("plain"), text);
    ASSERT_EQ(zr::test::Run({"openssl", "pkeyutl", "-encrypt", "-certin", "-inkey", eeCrt, "-in",
                             dir_.Join("plain"), "-out", dir_.Join("cipher")})
                  .exitCode,
              0);
    const auto cipher = ReadFileBytes(dir_.Join("cipher"));
    uint8_t out[256];
    uint32_t outLen = sizeof out;
    ASSERT_EQ(
        device_.Decrypt(dn, cipher.data(), static_cast<uint32_t>(cipher.size()), out, &outLen),
        ZR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLen), text);

    EXPECT_EQ(device_.ImportPfx(nullptr, "x"), ZR_ERR_INVALID_PARAM);
    EXPECT_NE(device_.ImportPfx(pfx.c_str(), "wrong"), ZR_OK);
}

// The serial number goes after the caller's text, within its room.
TEST_F(KeyOpsTest, SerialNumberAppended) {
    char text[64] = "serial: ";
    uint32_t len = sizeof text;
    ASSERT_EQ(device_.GetSerialNumber(text, &len), ZR_OK);
    EXPECT_GT(len, 8u);
    EXPECT_EQ(std::strlen(text), len);
    EXPECT_EQ(std::string(text).rfind("serial: ", 0), 0u);
    char small[10] = "serial: ";
    len = sizeof small;
    EXPECT_EQ(device_.GetSerialNumber(small, &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "serial: ");
}

}  // namespace
}  // namespace zr::keyops::test
