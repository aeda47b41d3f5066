// The CryptoAPI device client over the in-process RSA provider: containers,
// test certificates, PFX import, signatures and ciphertexts checked with the
// openssl command (the provider's numbers are little-endian).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ZrError.h"
#include "certservice/device/extras/CZrExampleCsp.h"
#include "certservice/device/extras/ZrExampleFactory.h"
#include "platform/cryptoprov/CryptoProvider.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/certservice/device/KeyDeviceTestSupport.h"
#include "tests/support/TestSupport.h"

namespace zr::keyops::test {
namespace {

namespace prov = zr::platform::cryptoprov;
using zr::test::ReadFileBytes;
using zr::test::TempDir;
using zr::test::WriteFile;

constexpr char kProvider[] = "Zr Test RSA Provider";
constexpr uint32_t kSha1 = 0x80000002u;
constexpr char kSingleDn[] = "CN=RSA1024_Single_Sign,OU=Quorvanta,O=Quorvanta";
constexpr char kDoubleDn[] = "CN=RSA1024Double_Sign,OU=Quorvanta,O=Quorvanta";

class CspTest : public ::testing::Test {
protected:
    // SetUp resets the providers before selecting this one, so the first listing in a test sees a
    // count of 0, as ProviderNameContainersAndFactory checks; TearDown resets them again so
    // containers made here do not reach the next test.
    void SetUp() override {
        // The last argument 1 replaces any ZR_CA_STORE already inherited from the environment.
        setenv("ZR_CA_STORE", ZR_TEST_CA_STORE, 1);
        prov::ResetProviders();
        ASSERT_EQ(csp_.SetProvider(kProvider), ZR_OK);
    }
    void TearDown() override { prov::ResetProviders(); }

    // Reads the DER certificate stored on the key of the given spec: 2 for the signing certificate
    // and 1 for the exchange certificate, as the tests below name them. A failed open or key
    // lookup yields an empty vector rather than an assertion.
    std::vector<uint8_t> Cert(const std::string& container, uint32_t spec) {
        prov::Context* ctx = nullptr;
        std::vector<uint8_t> der;
        if (prov::AcquireContext(container.c_str(), kProvider, 0, &ctx) != prov::kOk) return der;
        prov::Key* key = nullptr;
        if (prov::GetUserKey(ctx, spec, &key) == prov::kOk) {
            prov::GetKeyParam(key, prov::kKeyParamCertificate, &der);
        }
        prov::DestroyKey(key);
        prov::ReleaseContext(ctx);
        return der;
    }
    // Returns only standard output; a caller that needs the exit code calls zr::test::Run itself,
    // as the double-certificate test does.
    std::string Run(const std::vector<std::string>& argv) { return zr::test::Run(argv).out; }
    // Takes its argument by value and reverses that copy. The provider writes numbers
    // little-endian and openssl reads them big-endian, so each signature or ciphertext passing
    // between them goes through here: {0x01, 0x02, 0x03} becomes {0x03, 0x02, 0x01}.
    std::vector<uint8_t> Reversed(std::vector<uint8_t> v) {
        std::reverse(v.begin(), v.end());
        return v;
    }

    CZrExampleCsp csp_;
    TempDir dir_;
};

TEST_F(CspTest, ProviderNameContainersAndFactory) {
    EXPECT_EQ(csp_.SetProvider(std::string(259, 'p').c_str()), ZR_OK);
    EXPECT_EQ(csp_.SetProvider(std::string(260, 'p').c_str()), ZR_ERR_INVALID_PARAM);
    ASSERT_EQ(csp_.SetProvider(kProvider), ZR_OK);
    uint32_t ids[4];
    uint32_t count = 4;
    EXPECT_EQ(csp_.EnumCerts(ids, &count), ZR_OK);
    EXPECT_EQ(count, 0u);

    // A container with a key but no certificate is deleted by the listing.
    prov::Context* ctx = nullptr;
    // kNewKeyset creates the container. The key flags carry the bit length in their upper 16 bits:
    // 1024u << 16 is 0x04000000.
    ASSERT_EQ(prov::AcquireContext("keys only", kProvider, prov::kNewKeyset, &ctx), prov::kOk);
    prov::Key* key = nullptr;
    ASSERT_EQ(prov::GenerateKey(ctx, prov::kAlgRsaSign, 1024u << 16, &key), prov::kOk);
    prov::DestroyKey(key);
    prov::ReleaseContext(ctx);
    count = 4;
    EXPECT_EQ(csp_.EnumCerts(ids, &count), ZR_OK);
    EXPECT_EQ(count, 0u);
    // Reopening without kNewKeyset now fails, which shows the listing deleted the keys-only
    // container rather than skipping it.
    EXPECT_EQ(prov::AcquireContext("keys only", kProvider, 0, &ctx), prov::kNteBadKeyset);

    IZrExample* object = nullptr;
    // Kind 0 passed to the factory comes back from GetType; the object is released through its
    // pointer's address.
    ASSERT_EQ(CreateExampleObject(0, &object), ZR_OK);
    int32_t kind = -1;
    EXPECT_EQ(object->GetType(&kind), ZR_OK);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(ReleaseExampleObject(&object), ZR_OK);
}

// A single test certificate: issued by the CA library under the RSA-1024 CA
// (openssl verifies it), the signature openssl verifies once turned
// big-endian, and Verify agrees.
TEST_F(CspTest, SingleTestCertificateSignsAsOpensslVerifies) {
    // The 128 matches the 128-byte signature asserted below, while 64 is refused at the end of the
    // test; the last argument 0 asks for a single certificate.
    ASSERT_EQ(csp_.CreateTestCert(1, 128, kSha1, 0), ZR_OK);
    const std::string pem = CertPemIn(dir_, Cert("ExampleContainerRsa1024", 2), "sign");
    EXPECT_EQ(VerifyUnderCa(dir_, pem, 0), pem + ": OK\n");
    const std::string text = "signed by the provider";
    uint8_t sig[256];
    // Passed in as the room in sig and set by Sign to the signature's length.
    uint32_t sigLen = sizeof sig;
    ASSERT_EQ(csp_.Sign(kSingleDn, kSha1, 0, reinterpret_cast<const uint8_t*>(text.data()),
                        static_cast<uint32_t>(text.size()), sig, &sigLen),
              ZR_OK);
    ASSERT_EQ(sigLen, 128u);
    WriteFile(dir_.Join("sig"), Reversed({sig, sig + sigLen}));
    WriteFile(dir_.Join("data"), text);
    WriteFile(dir_.Join("pub.pem"), Run({"openssl", "x509", "-in", pem, "-noout", "-pubkey"}));
    EXPECT_EQ(Run({"openssl", "dgst", "-sha1", "-verify", dir_.Join("pub.pem"), "-signature",
                   dir_.Join("sig"), dir_.Join("data")}),
              "Verified OK\n");
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto n = static_cast<uint32_t>(text.size());
    EXPECT_EQ(csp_.Verify(kSingleDn, kSha1, bytes, n, sig, sigLen), ZR_OK);
    // After one bit is flipped, Verify passes on the provider's own bad-signature code rather than
    // a ZR_ code.
    sig[5] ^= 1;
    EXPECT_EQ(csp_.Verify(kSingleDn, kSha1, bytes, n, sig, sigLen), prov::kNteBadSignature);
    EXPECT_EQ(csp_.Verify(kSingleDn, 0x80000009u, bytes, n, sig, sigLen), ZR_ERR_BAD_DATA);
    EXPECT_EQ(csp_.Sign("CN=nobody", kSha1, 0, bytes, n, sig, &sigLen), ZR_ERR_NOT_FOUND);
    EXPECT_EQ(csp_.CreateTestCert(1, 64, kSha1, 0), ZR_ERR_INVALID_PARAM);
}

// A double test certificate: the exchange key pair comes sealed from the CA
// side; it decrypts what openssl encrypts to the encryption certificate.
TEST_F(CspTest, DoubleTestCertificateDecryptsWhatOpensslEncrypts) {
    // The last argument 1 makes a signing and an exchange certificate, so the listing below finds
    // two.
    ASSERT_EQ(csp_.CreateTestCert(1, 128, kSha1, 1), ZR_OK);
    // The listing keeps to the caller's room: one slot for two certificates
    // is told that two are needed, and the slot after it stays untouched.
    uint32_t ids[2] = {0, 0xA5A5A5A5u};
    uint32_t count = 1;
    EXPECT_EQ(csp_.EnumCerts(ids, &count), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ids[1], 0xA5A5A5A5u);
    const std::string enc = CertPemIn(dir_, Cert("ExampleContainerRsa1024", 1), "enc");
    EXPECT_EQ(VerifyUnderCa(dir_, enc, 0), enc + ": OK\n");
    const std::string secret = "0123456789abcdef";
    WriteFile(dir_.Join("plain"), secret);
    // Without a padding option, openssl pkeyutl uses PKCS#1 v1.5, so at most 128 - 11 = 117 bytes
    // fit under this 1024-bit key.
    ASSERT_EQ(zr::test::Run({"openssl", "pkeyutl", "-encrypt", "-certin", "-inkey", enc, "-in",
                             dir_.Join("plain"), "-out", dir_.Join("cipher")})
                  .exitCode,
              0);
    // openssl writes big-endian, so the bytes are reversed before Decrypt, which is given the
    // modulus length of 128 explicitly.
    const auto cipher = Reversed(ReadFileBytes(dir_.Join("cipher")));
    uint8_t out[256];
    uint32_t outLen = sizeof out;
    ASSERT_EQ(csp_.Decrypt(kDoubleDn, cipher.data(), 128, out, &outLen), ZR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLen), secret);

    uint8_t sealed[256];
    uint32_t sealedLen = sizeof sealed;
    ASSERT_EQ(csp_.Encrypt(kDoubleDn, reinterpret_cast<const uint8_t*>(secret.data()), 16, sealed,
                           &sealedLen),
              ZR_OK);
    ASSERT_EQ(sealedLen, 128u);
    outLen = sizeof out;
    ASSERT_EQ(csp_.Decrypt(kDoubleDn, sealed, sealedLen, out, &outLen), ZR_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), outLen), secret);

    // A payload of 118 bytes is one over the 117-byte limit; the failed call also sets len to 0.
    std::vector<uint8_t> big(118, 1);
    uint32_t len = sizeof out;
    EXPECT_EQ(csp_.Encrypt(kDoubleDn, big.data(), 118, out, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(len, 0u);
    len = sizeof out;
    // A 100-byte input is not the 128-byte modulus length, so Decrypt refuses it.
    EXPECT_EQ(csp_.Decrypt(kDoubleDn, big.data(), 100, out, &len), ZR_ERR_INVALID_PARAM);
}

// A PFX's key pair becomes the exchange key of the RSA-2048 container:
// openssl decrypts with the file's key what it encrypts.
TEST_F(CspTest, PfxImportedKeyEncryptsForTheFilesKey) {
    // Writes ee.pfx into dir_; an empty result means the fixture could not be made.
    const std::string eeCrt = MakeEePfx(dir_);
    ASSERT_FALSE(eeCrt.empty());
    // The library reads Windows paths of the system root.
    const zr::test::RootDir root;
    // CopyIn returns the path of the copy inside the root, which is the form the library reads.
    ASSERT_EQ(csp_.ImportPfx(root.CopyIn(dir_.Join("ee.pfx")).c_str(), "pfx-pass"), ZR_OK);
    // The imported certificate's DN is how Encrypt finds the key it now holds.
    const char* dn = "C=CN,O=Test,CN=PFX User";
    const std::string text = "to the PFX holder";
    uint8_t sealed[256];
    uint32_t sealedLen = sizeof sealed;
    ASSERT_EQ(csp_.Encrypt(dn, reinterpret_cast<const uint8_t*>(text.data()),
                           static_cast<uint32_t>(text.size()), sealed, &sealedLen),
              ZR_OK);
    // Reversed to big-endian so that openssl, using the fixture's private key, recovers exactly
    // the text.
    WriteFile(dir_.Join("sealed"), Reversed({sealed, sealed + sealedLen}));
    EXPECT_EQ(Run({"openssl", "pkeyutl", "-decrypt", "-inkey",
                   zr::test::FixturePath("pfx/ee.key.pem"), "-in", dir_.Join("sealed")}),
              text);
    EXPECT_EQ(csp_.ImportPfx(nullptr, "x"), ZR_ERR_INVALID_PARAM);
}

// Public key blobs by length, header and bit length; import blobs by size.
TEST(CspBlobs, PublicKeyBlobsAndImportBlobs) {
    // The 148 bytes are an 8-byte header, 12 bytes of fields and a 128-byte modulus (8 + 12 +
    // 128). "RSA1" sits at offset 8 and the bit length at offset 12 in little-endian, so byte 13 =
    // 0x04 gives 0x0400 = 1024. The exponent is at offset 16, where bytes 16 and 18 = 1 give
    // 0x00010001. The modulus runs from offset 20 to 147.
    std::vector<uint8_t> rsa(148, 0);
    rsa[0] = 6;
    rsa[1] = 2;
    rsa[5] = 0xA4;
    std::memcpy(rsa.data() + 8, "RSA1", 4);
    rsa[13] = 0x04;  // 1024
    rsa[16] = 1;
    rsa[18] = 1;  // 65537
    rsa[20] = 0x33;
    rsa[147] = 0xC1;
    ZrAsymKey key{};
    ASSERT_EQ(CZrExampleCsp::CspPublicKeyBlobToRecord(rsa.data(), rsa.size(), &key), ZR_OK);
    EXPECT_EQ(key.type, ZR_KEY_RSA);
    EXPECT_EQ(key.len, 128u);
    // The record holds numbers big-endian: exponent 65537 becomes the 3 bytes 01 00 01, and the
    // modulus's last blob byte (0xC1 at 147) becomes n[0] while its first (0x33 at 20) becomes
    // n[127].
    EXPECT_EQ(key.rsa.eLen, 3u);
    EXPECT_EQ(key.rsa.e[0], 1);
    EXPECT_EQ(key.rsa.n[0], 0xC1);
    EXPECT_EQ(key.rsa.n[127], 0x33);
    auto bad = rsa;
    // A 2048-bit key needs a 256-byte modulus that 148 bytes cannot hold, so this is bad data; one
    // byte short of 148 is a length error instead.
    bad[13] = 0x08;  // 2048 in a 148-byte blob
    EXPECT_EQ(CZrExampleCsp::CspPublicKeyBlobToRecord(bad.data(), bad.size(), &key),
              ZR_ERR_BAD_DATA);
    EXPECT_EQ(CZrExampleCsp::CspPublicKeyBlobToRecord(rsa.data(), 147, &key), ZR_ERR_BAD_LENGTH);

    // The 140 bytes are a 12-byte lead, then X in 64 bytes at offset 12 and Y in 64 bytes at
    // offset 76. Byte 9 = 1 gives a bit length of 0x100 = 256. Bytes 4-5 carry the same value
    // KeyAlgorithmForSize returns below.
    std::vector<uint8_t> sm2(140, 0);
    sm2[0] = 6;
    sm2[1] = 2;
    sm2[4] = 0x00;
    sm2[5] = 0x3E;
    sm2[9] = 1;  // 256
    sm2[12] = 0xAA;
    sm2[76] = 0xBB;
    ASSERT_EQ(CZrExampleCsp::CspPublicKeyBlobToRecord(sm2.data(), sm2.size(), &key), ZR_OK);
    EXPECT_EQ(key.type, ZR_KEY_SM2);
    // Each coordinate's little-endian field is reversed into 32 big-endian bytes, so the lowest
    // byte at offset 12 or 76 ends up at index 31.
    EXPECT_EQ(key.sm2.X[31], 0xAA);
    EXPECT_EQ(key.sm2.Y[31], 0xBB);

    // A DER OCTET STRING (tag 0x04, length 2, contents AB CD) followed by one stray byte.
    const uint8_t data[] = {0x04, 0x02, 0xAB, 0xCD, 0xEE};
    std::vector<uint8_t> blob;
    ASSERT_EQ(CZrExampleCsp::BuildKeyImportBlob(1024, data, sizeof data, &blob), ZR_OK);
    // For 1024, all 5 input bytes follow a 24-byte header, and byte 20 reads 24.
    EXPECT_EQ(blob.size(), 24u + 5);
    EXPECT_EQ(blob[20], 24);
    ASSERT_EQ(CZrExampleCsp::BuildKeyImportBlob(256, data, sizeof data, &blob), ZR_OK);
    // For 256, only the two content bytes follow a 20-byte header; the stray 0xEE beyond the
    // declared length is dropped.
    EXPECT_EQ(blob.size(), 20u + 2);  // the OCTET STRING's contents only
    EXPECT_EQ(blob[20], 0xAB);
    EXPECT_EQ(CZrExampleCsp::BuildKeyImportBlob(512, data, sizeof data, &blob),
              ZR_ERR_INVALID_PARAM);
    uint32_t alg = 0;
    EXPECT_EQ(CZrExampleCsp::KeyAlgorithmForSize(32, 2, &alg), ZR_OK);
    EXPECT_EQ(alg, 0x3E00u);
    EXPECT_EQ(CZrExampleCsp::KeyAlgorithmForSize(48, 1, &alg), ZR_ERR_BAD_DATA);
    EXPECT_EQ(CZrExampleCsp::HashIdToCalg(0x80000007u, &alg), ZR_OK);
    EXPECT_EQ(alg, 0x8008u);
}

}  // namespace
}  // namespace zr::keyops::test
