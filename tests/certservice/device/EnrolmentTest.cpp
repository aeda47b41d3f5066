// Enrolment and envelopes on the software token: requests checked by
// openssl req -verify, certificates from a test CA made with openssl, the
// encryption key pair sealed as an issuer does (pkeyutl, enc), and PKCS#7
// envelopes opened on the key.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "ZrError.h"
#include "certservice/device/EnrolSupport.h"
#include "certservice/device/ZrDeviceError.h"
#include "certservice/device/extras/CZrExampleSkf.h"
#include "crypto/objects/gm_objects.h"
#include "crypto/pkcs7/gm_envelope.h"
#include "crypto/pkcs7/gm_pkcs7.h"
#include "platform/tovalink/Tovalink.h"
#include "tests/certservice/device/IssuerSupport.h"
#include "tests/platform/softtoken/TokenTestSupport.h"

namespace {

using namespace zr::softtoken;
using namespace zr::softtoken::test;
using zr::test::Bytes;
using zr::test::TestCa;

constexpr char kProvider[] = "PrynoxCspV2.dll";
// Passed to openssl as -vfyopt when checking SM2 requests and as -sigopt when making SM2
// certificates, so openssl uses the same signer identity as the token.
constexpr char kDistId[] = "distid:1234567812345678";

// SKF functions take char* names; this lets string literals be passed without copying.
char* Str(const char* s) {
    return const_cast<char*>(s);
}

// Exposes the protected function table of CZrExampleSkf. Tests can then call SKF functions of the
// same loaded provider directly, next to the wrapper methods under test.
class SkfProbe : public CZrExampleSkf {
public:
    const SkfFunctionTable& Table() const { return m_table; }
};

// Snapshot of one container; each blob stays empty when its export failed, including when the
// container holds no such certificate or key.
struct ContainerView {
    bool exists = false;
    ULONG type = 0;
    Bytes signCert, encCert;
    Bytes signPublic, encPublic;  // the raw public-key blobs
};

class Enrolment : public ::testing::Test {
protected:
    // ZR_LIBRARY_DIR must point at the test token directory before SetProvider runs, so it is set
    // first and the old value is kept. The device auth key is 16 bytes, the admin PIN 8, and the
    // user PIN its own length.
    void SetUp() override {
        if (const char* old = std::getenv("ZR_LIBRARY_DIR")) oldLibraryDir_ = old;
        setenv("ZR_LIBRARY_DIR", ZR_TOKEN_DIR, 1);
        ASSERT_EQ(device_.SetProvider(kProvider), ZR_OK);
        ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kDeviceAuthKey, kAuthKey, 16), ZR_OK);
        ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kAdminPin, kAdminPin, 8), ZR_OK);
        ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, kUserPin,
                                        static_cast<int32_t>(std::strlen(kUserPin))),
                  ZR_OK);
    }
    // Restores or removes the variable so later tests see the environment as it was.
    void TearDown() override {
        if (oldLibraryDir_) {
            setenv("ZR_LIBRARY_DIR", oldLibraryDir_->c_str(), 1);
        } else {
            unsetenv("ZR_LIBRARY_DIR");
        }
    }

    // Writes the test device, with these containers, into the state file that file_ owns. Every
    // test calls this or AddDevice before touching device_.
    void AddToken(std::vector<ContainerPlan> containers = {}) {
        DevicePlan plan = Plan(kDevice);
        plan.containers = std::move(containers);
        AddDevice(file_.path(), plan);
    }

    const SkfFunctionTable& T() const { return device_.Table(); }

    // Opens the key application of the device (logged in) for a look.
    HAPPLICATION OpenApp(DEVHANDLE* dev) {
        // Failures here are EXPECTs, not ASSERTs, so a failed step still returns, possibly with a
        // null application. The caller must close the application and disconnect dev.
        EXPECT_EQ(T().SKF_ConnectDev(Str(kDevice), dev), SAR_OK);
        HAPPLICATION app = nullptr;
        EXPECT_EQ(T().SKF_OpenApplication(*dev, Str(kApp), &app), SAR_OK);
        ULONG retries = 0;
        // Verifying the user PIN logs the user in. Envelopes::LogIn relies on that state outliving
        // the handles.
        EXPECT_EQ(T().SKF_VerifyPIN(app, USER_TYPE, Str(kUserPin), &retries), SAR_OK);
        return app;
    }

    // len goes in as the buffer size and comes back as the written length. Any SKF failure,
    // including a missing certificate, gives an empty result.
    static Bytes Export(const SkfFunctionTable& t, HCONTAINER c, BOOL sign, bool publicKey) {
        Bytes out(4096);
        ULONG len = static_cast<ULONG>(out.size());
        const ULONG rc = publicKey ? t.SKF_ExportPublicKey(c, sign, out.data(), &len)
                                   : t.SKF_ExportCertificate(c, sign, out.data(), &len);
        if (rc != SAR_OK) return {};
        out.resize(len);
        return out;
    }

    // Each call connects, logs in and closes again, so no SKF handle stays open between device_
    // calls.
    ContainerView Inspect(const std::string& name) {
        ContainerView v;
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = OpenApp(&dev);
        HCONTAINER c = nullptr;
        // The name is copied because SKF_OpenContainer takes a non-const char*.
        std::string n = name;
        if (T().SKF_OpenContainer(app, n.data(), &c) == SAR_OK) {
            v.exists = true;
            T().SKF_GetContainerType(c, &v.type);
            v.signCert = Export(T(), c, TRUE, false);
            v.encCert = Export(T(), c, FALSE, false);
            v.signPublic = Export(T(), c, TRUE, true);
            v.encPublic = Export(T(), c, FALSE, true);
        }
        T().SKF_CloseApplication(app);
        T().SKF_DisConnectDev(dev);
        return v;
    }

    uint32_t CertReq(int32_t keyType, const char* code, const char* dn, Bytes* request) {
        // The text buffer is filled with 'x' so the tests can see whether GetCertReq wrote
        // anything. On success the Base64 text is turned into DER; on failure *request is left as
        // it was.
        std::vector<char> text(kCertReqTextSize, 'x');
        const uint32_t rc =
            device_.GetCertReq(keyType, code, dn, 1, 128, 0x80000002u, 1, text.data());
        if (rc == ZR_OK) *request = zr::test::FromBase64(text.data());
        return rc;
    }

    std::string TmpPubKey() {
        std::vector<char> text(kTmpPubKeyTextSize, 'x');
        // Each call makes a new temporary key on the device; the Base64 text of its public key is
        // returned.
        EXPECT_EQ(device_.TmpPubKey(text.data()), ZR_OK);
        return text.data();
    }

    // Empty when ZR_LIBRARY_DIR was unset before the test.
    std::optional<std::string> oldLibraryDir_;
    // Holds the token state that AddToken writes the device into.
    TokenStateFile file_;
    SkfProbe device_;
    // Scratch directory for the DER and PEM files handed to openssl.
    zr::test::TempDir dir_;
};

X509_REQ* DecodeRequest(const Bytes& der) {
    const unsigned char* p = der.data();
    // d2i_X509_REQ moves p forward and returns null on bad DER. The caller frees the result.
    return d2i_X509_REQ(nullptr, &p, static_cast<long>(der.size()));
}

std::string SubjectLine(const Bytes& requestDer) {
    X509_REQ* req = DecodeRequest(requestDer);
    if (req == nullptr) return "(no request)";
    char buf[512];
    // X509_NAME_oneline writes /key=value pairs in encoding order, and non-ASCII bytes come out as
    // \xHH escapes, as in the third case. buf caps the line at 511 characters.
    X509_NAME_oneline(X509_REQ_get_subject_name(req), buf, sizeof buf);
    X509_REQ_free(req);
    return buf;
}

// ---- Certificate requests ----

TEST_F(Enrolment, RequestsSignedOnTheKeyVerifyWithOpenssl) {
    AddToken();
    struct Case {
        int32_t keyType;
        const char* code;
        const char* dn;
        const char* subject;  // in encoding order
        ULONG containerType;
    } cases[] = {
        {2, "00112233aabbccdd", "CN=sm2 user,OU=Unit,O=Org", "/CN=sm2 user/OU=Unit/O=Org",
         CONTAINER_TYPE_ECC},
        // RSA: the last pair of the text first; a pair written after ", "
        // and a key in lower case are kept.
        {1, "0011223344556677", "CN=rsa user, OU=Unit,o=Org", "/O=Org/OU=Unit/CN=rsa user",
         CONTAINER_TYPE_RSA},
        {1, "8899aabbccddeeff", "CN=\xe5\xbc\xa0\xe4\xb8\x89,C=CN,X=skipped",
         "/C=CN/CN=\\xE5\\xBC\\xA0\\xE4\\xB8\\x89", CONTAINER_TYPE_RSA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dn);
        Bytes request;
        // A successful request creates a container named by the code, with a new key pair of the
        // given type.
        ASSERT_EQ(CertReq(c.keyType, c.code, c.dn, &request), ZR_OK);
        const std::string path = dir_.Join(std::string(c.code) + ".der");
        zr::test::WriteFile(path, request);
        std::vector<std::string> verify = {"req", "-verify", "-noout", "-inform",
                                           "DER", "-in",     path};
        // SM2 signatures verify only with the signer identity used when signing.
        if (c.keyType == 2) verify.insert(verify.end(), {"-vfyopt", kDistId});
        // openssl req exits 0 also when the signature does not verify.
        const zr::test::CommandResult r = zr::test::Run([&] {
            std::vector<std::string> argv = {"openssl"};
            argv.insert(argv.end(), verify.begin(), verify.end());
            return argv;
        }());
        // Both output streams are joined before searching for the message.
        EXPECT_NE((r.out + r.err).find("verify OK"), std::string::npos) << r.out << r.err;
        EXPECT_EQ(SubjectLine(request), c.subject);

        X509_REQ* req = DecodeRequest(request);
        ASSERT_NE(req, nullptr);
        // SM2 requests carry the key a second time in challengePassword.
        EXPECT_EQ(X509_REQ_get_attr_by_NID(req, NID_pkcs9_challengePassword, -1) >= 0,
                  c.keyType == 2);
        // keyType 2 yields a 256-bit SM2 key and keyType 1 a 2048-bit RSA key.
        EXPECT_EQ(EVP_PKEY_get_bits(X509_REQ_get0_pubkey(req)), c.keyType == 2 ? 256 : 2048);
        X509_REQ_free(req);

        // The request leaves a container of the matching type, but no signing certificate until
        // import.
        const ContainerView v = Inspect(c.code);
        EXPECT_TRUE(v.exists);
        EXPECT_EQ(v.type, c.containerType);
        EXPECT_TRUE(v.signCert.empty());
    }
}

TEST_F(Enrolment, RequestRefusalsAndAnExistingCertificateCode) {
    AddToken();
    Bytes request;
    // A key type of 0 and an empty or null DN are refused as bad input, and none of these creates
    // a container.
    EXPECT_EQ(CertReq(0, "0000000000000001", "CN=a", &request), ZR_DEV_ERR_BAD_INPUT);
    EXPECT_EQ(CertReq(2, "0000000000000001", "", &request), ZR_DEV_ERR_BAD_INPUT);
    EXPECT_EQ(CertReq(2, "0000000000000001", nullptr, &request), ZR_DEV_ERR_BAD_INPUT);
    EXPECT_FALSE(Inspect("0000000000000001").exists);

    ASSERT_EQ(CertReq(2, "0000000000000002", "CN=first", &request), ZR_OK);
    const ContainerView before = Inspect("0000000000000002");
    ASSERT_FALSE(before.signPublic.empty());
    // A second request under an existing code returns the SKF error SAR_FILE_ALREADY_EXIST as is,
    // even for another key type, and keeps the old ECC container and key.
    EXPECT_EQ(CertReq(1, "0000000000000002", "CN=second", &request), SAR_FILE_ALREADY_EXIST);
    const ContainerView after = Inspect("0000000000000002");
    EXPECT_EQ(after.signPublic, before.signPublic) << "the first container stays untouched";
    EXPECT_EQ(after.type, ULONG{CONTAINER_TYPE_ECC});

    // Without the logged-in user PIN nothing is created.
    ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, "000000", 6), ZR_OK);
    // The SKF login error is returned unchanged, and no container is left behind.
    EXPECT_EQ(CertReq(2, "0000000000000003", "CN=x", &request), SAR_USER_NOT_LOGGED_IN);
    EXPECT_FALSE(Inspect("0000000000000003").exists);
}

TEST_F(Enrolment, TemporaryKeyIsFreshEachTime) {
    AddToken();
    const std::string first = TmpPubKey();
    const std::string second = TmpPubKey();
    // Each call gives a new key. The later call replaces the key in RSATmpKey, which is why the
    // container is compared with the second one.
    EXPECT_NE(first, second);
    zr::test::WriteFile(dir_.Join("tmp.der"), zr::test::FromBase64(second));
    const std::string text =
        zr::test::OpenSslCmd({"rsa", "-RSAPublicKey_in", "-pubin", "-inform", "DER", "-in",
                              dir_.Join("tmp.der"), "-noout", "-text"});
    EXPECT_NE(text.find("Public-Key: (1024 bit)"), std::string::npos) << text;
    // The container holds the second key.
    const ContainerView v = Inspect("RSATmpKey");
    // The blob's Modulus field has 256 bytes, right-aligned. A 1024-bit modulus therefore fills
    // only its last 128 bytes.
    ASSERT_EQ(v.signPublic.size(), sizeof(RSAPUBLICKEYBLOB));
    RSAPUBLICKEYBLOB blob;
    std::memcpy(&blob, v.signPublic.data(), sizeof blob);
    const Bytes der = zr::test::FromBase64(second);
    // RSAPublicKey: 30 81 89 02 81 81 00 <128 bytes of n> ...
    ASSERT_GT(der.size(), 7u + 128u);
    // The header is 3 bytes for the SEQUENCE, 3 for the INTEGER and 1 leading zero, so n starts at
    // offset 7.
    EXPECT_EQ(Bytes(der.begin() + 7, der.begin() + 7 + 128),
              Bytes(blob.Modulus + 128, blob.Modulus + 256));

    // A failing step is the result; the text stays as it was.
    ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, "000000", 6), ZR_OK);
    // Still holding 'x' after the failure shows TmpPubKey wrote nothing.
    std::vector<char> untouched(kTmpPubKeyTextSize, 'x');
    EXPECT_EQ(device_.TmpPubKey(untouched.data()), SAR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(untouched[0], 'x');
}

// The external RSA library through its one caller: the DER RSAPublicKey of a
// modulus and exponent is openssl's.
TEST(Tovalink, PublicKeyDerFromItsParts) {
    // The modulus is padded to 128 bytes, and e is 65537 in four bytes with a leading zero.
    // RsaPublicKeyDer must reproduce the fixture's DER byte for byte.
    const Bytes expected = zr::test::ReadFileBytes(zr::test::FixturePath("pki/rsa1024.pub.der"));
    const unsigned char* p = expected.data();
    zr::EvpPkeyPtr key(
        d2i_PublicKey(EVP_PKEY_RSA, nullptr, &p, static_cast<long>(expected.size())));
    ASSERT_TRUE(key);
    BIGNUM* n = nullptr;
    ASSERT_EQ(EVP_PKEY_get_bn_param(key.get(), "n", &n), 1);
    Bytes modulus(128);
    ASSERT_EQ(BN_bn2binpad(n, modulus.data(), 128), 128);
    const uint8_t e[] = {0x00, 0x01, 0x00, 0x01};
    Bytes der;
    ASSERT_EQ(zr::device::RsaPublicKeyDer(modulus, zr::ByteView(e, sizeof e), &der), ZR_OK);
    EXPECT_EQ(der, expected);

    // A null first argument is refused with TOVALINK_ERR_INVALID_PARAM.
    EXPECT_EQ(RSA_setKey(nullptr, n, n, nullptr), TOVALINK_ERR_INVALID_PARAM);
    EXPECT_EQ(zr::device::RsaPublicKeyDer(Bytes(128, 0), zr::ByteView(e, sizeof e), &der),
              TOVALINK_ERR_INVALID_PARAM);
    // The BIGNUM from EVP_PKEY_get_bn_param is owned by the caller.
    BN_free(n);
}

// ---- Import ----

struct Enrolled {
    // The DER certificates the CA issued, and the issuer's encryption private key as PEM.
    Bytes signCert, encCert;
    std::string encKeyPem;
};

class Import : public Enrolment {
protected:
    // Request, certificate, temporary key, sealed encryption pair: all that
    // an issuer sends back, and the import of it.
    Enrolled Enrol(TestCa& ca, const char* code, uint32_t* rc, size_t truncateKeyTo = 0,
                   const std::string& sessionKeyFor = "") {
        Enrolled e;
        Bytes request;
        // Uses the same key-type numbering as CertReq: 2 for SM2, 1 for RSA.
        const int32_t keyType = ca.kind() == TestCa::Kind::Sm2 ? 2 : 1;
        EXPECT_EQ(CertReq(keyType, code, "CN=enrolled,O=Test", &request), ZR_OK);
        e.signCert = ca.IssueForRequest(request);
        // TmpPubKey must run after the request and before sealing. Each call replaces the
        // temporary key, and only the latest one can open the session key.
        const std::string tmp = TmpPubKey();
        const TestCa::Issued enc = ca.IssueNewKeyPair("/CN=enrolled enc/O=Test");
        e.encCert = enc.certDer;
        e.encKeyPem = enc.keyPem;
        const Bytes session = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE,
                               0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
        const std::string sealedSession =
            zr::test::SealSessionKey(sessionKeyFor.empty() ? tmp : sessionKeyFor, session);
        // truncateKeyTo is handed to SealPrivateKey; the short-key test uses it to cut the sealed
        // key to a given length.
        const std::string sealedKey = zr::test::SealPrivateKey(enc.keyPem, session, truncateKeyTo);
        const std::string signText = zr::test::P7CertText(e.signCert);
        const std::string encText = zr::test::P7CertText(e.encCert);
        *rc = device_.ImportSignCert(signText.c_str(), code);
        if (*rc == ZR_OK) {
            *rc = device_.ImportCert(signText.c_str(), encText.c_str(), sealedKey.c_str(),
                                     sealedSession.c_str(), code, keyType);
        }
        return e;
    }
};

TEST_F(Import, FullRoundTripImportsBothCertificatesAndTheEncryptionPair) {
    AddToken();
    for (TestCa::Kind kind : {TestCa::Kind::Sm2, TestCa::Kind::Rsa}) {
        const bool sm2 = kind == TestCa::Kind::Sm2;
        SCOPED_TRACE(sm2 ? "SM2" : "RSA");
        TestCa ca(kind);
        const char* code = sm2 ? "a0a1a2a3a4a5a6a7" : "b0b1b2b3b4b5b6b7";
        uint32_t rc = 0;
        const Enrolled e = Enrol(ca, code, &rc);
        ASSERT_EQ(rc, ZR_OK);
        const ContainerView v = Inspect(code);
        EXPECT_EQ(v.signCert, e.signCert);
        EXPECT_EQ(v.encCert, e.encCert);
        EXPECT_FALSE(v.encPublic.empty());
        // A successful import removes the RSATmpKey container.
        EXPECT_FALSE(Inspect("RSATmpKey").exists);

        // The imported encryption key is the issuer's: it opens what was
        // encrypted to the encryption certificate.
        if (sm2) {
            std::string envelope, plain;
            // The envelope is sealed to the container's encryption certificate. Opening it needs
            // the imported private key, and the output is zero-padded, so 9 bytes including a NUL
            // are compared.
            ASSERT_EQ(device_.P7EncodeData("imported", &envelope), ZR_OK);
            ASSERT_EQ(device_.P7DecodeData(envelope.c_str(), &plain), ZR_OK);
            EXPECT_EQ(plain.substr(0, 9), std::string("imported\0", 9));
        } else {
            zr::test::WriteFile(dir_.Join("enc.der"), e.encCert);
            zr::test::WriteFile(dir_.Join("secret"), std::string("sixteen byte key"));
            zr::test::OpenSslCmd({"x509", "-inform", "DER", "-in", dir_.Join("enc.der"), "-out",
                                  dir_.Join("enc.pem")});
            // openssl encrypts with the public key of the encryption certificate. The token must
            // decrypt with the imported private key to get the same 16 bytes back.
            zr::test::OpenSslCmd({"pkeyutl", "-encrypt", "-certin", "-inkey", dir_.Join("enc.pem"),
                                  "-in", dir_.Join("secret"), "-out", dir_.Join("secret.enc")});
            Bytes cipher = zr::test::ReadFileBytes(dir_.Join("secret.enc"));
            DEVHANDLE dev = nullptr;
            HAPPLICATION app = OpenApp(&dev);
            HCONTAINER c = nullptr;
            ASSERT_EQ(T().SKF_OpenContainer(app, Str(code), &c), SAR_OK);
            Bytes plain(256);
            ULONG plainLen = static_cast<ULONG>(plain.size());
            ASSERT_EQ(T().SKF_RSADecrypt(c, 0, cipher.data(), static_cast<ULONG>(cipher.size()),
                                         plain.data(), &plainLen),
                      SAR_OK);
            EXPECT_EQ(std::string(plain.begin(), plain.begin() + plainLen), "sixteen byte key");
            T().SKF_CloseApplication(app);
            T().SKF_DisConnectDev(dev);
        }

        // The temporary key is gone: a second import cannot decrypt.
        const std::string signText = zr::test::P7CertText(e.signCert);
        // With the temporary key container gone, ImportCert returns SAR_FILE_NOT_EXIST, whatever
        // the dummy "AAAA" inputs would have held.
        EXPECT_EQ(device_.ImportCert(signText.c_str(), signText.c_str(), "AAAA", "AAAA", code,
                                     sm2 ? 2 : 1),
                  SAR_FILE_NOT_EXIST);
    }
}

TEST_F(Import, Refusals) {
    AddToken();
    TestCa ca(TestCa::Kind::Rsa);
    Bytes request;
    // The container exists, so each case below differs from a good import only in its listed
    // input.
    ASSERT_EQ(CertReq(1, "c0c1c2c3c4c5c6c7", "CN=x", &request), ZR_OK);
    const std::string signText = zr::test::P7CertText(ca.IssueForRequest(request));
    struct Case {
        const char* name;
        const char* text;
        const char* code;
        uint32_t rc;
    } cases[] = {
        {"unknown certificate code", signText.c_str(), "ffffffffffffffff", SAR_FILE_NOT_EXIST},
        {"empty code", signText.c_str(), "", ZR_DEV_ERR_BAD_INPUT},
        {"not Base64", "@@@@", "c0c1c2c3c4c5c6c7", ZR_DEV_ERR_BAD_INPUT},
        {"no PKCS#7", "MTIzNA==", "c0c1c2c3c4c5c6c7", ZR_DEV_ERR_BAD_INPUT},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(device_.ImportSignCert(c.text, c.code), c.rc) << c.name;
    }
    // None of the refused imports wrote a signing certificate.
    EXPECT_TRUE(Inspect("c0c1c2c3c4c5c6c7").signCert.empty());
    // An empty sealed private key is refused as bad input.
    EXPECT_EQ(
        device_.ImportCert(signText.c_str(), signText.c_str(), "", "AAAA", "c0c1c2c3c4c5c6c7", 1),
        ZR_DEV_ERR_BAD_INPUT);
}

TEST_F(Import, SessionKeyForAnotherKeyFailsInTheDecryption) {
    AddToken();
    TestCa ca(TestCa::Kind::Rsa);
    // The session key is sealed to this unrelated 1024-bit key, so the token's temporary key
    // cannot open it.
    zr::test::OpenSslCmd({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:1024",
                          "-out", dir_.Join("other.key")});
    zr::test::OpenSslCmd({"rsa", "-in", dir_.Join("other.key"), "-RSAPublicKey_out", "-outform",
                          "DER", "-out", dir_.Join("other.der")});
    const std::string other = zr::test::Base64Of(zr::test::ReadFileBytes(dir_.Join("other.der")));
    uint32_t rc = 0;
    Enrol(ca, "d0d1d2d3d4d5d6d7", &rc, 0, other);
    // The SKF decryption error comes back unchanged. The temporary key container is left in place,
    // and no encryption certificate is written.
    EXPECT_EQ(rc, SAR_RSADECERR);
    const ContainerView v = Inspect("d0d1d2d3d4d5d6d7");
    EXPECT_FALSE(v.signCert.empty()) << "the signing certificate went in first";
    EXPECT_TRUE(v.encCert.empty());
    EXPECT_TRUE(Inspect("RSATmpKey").exists);
}

// The RSA layout is 1152 bytes; a shorter one is refused before a component
// is read.
TEST_F(Import, ShortPrivateKeysAreRefused) {
    AddToken();
    struct Case {
        TestCa::Kind kind;
        const char* code;
        size_t length;
    } cases[] = {
        {TestCa::Kind::Rsa, "e0e1e2e3e4e5e6e7", 1151},
        {TestCa::Kind::Rsa, "e8e9eaebecedeeef", 900},
        {TestCa::Kind::Sm2, "f0f1f2f3f4f5f6f7", 59},
    };
    for (const Case& c : cases) {
        TestCa ca(c.kind);
        uint32_t rc = 0;
        Enrol(ca, c.code, &rc, c.length);
        // Each short length is refused as bad input, with neither the encryption key nor its
        // certificate written.
        EXPECT_EQ(rc, ZR_DEV_ERR_BAD_INPUT) << c.length;
        const ContainerView v = Inspect(c.code);
        EXPECT_TRUE(v.encPublic.empty()) << c.length;
        EXPECT_TRUE(v.encCert.empty()) << c.length;
    }
}

// ---- Envelopes ----

class Envelopes : public Enrolment {
protected:
    // The user logs in once (a Login request); the key keeps the state.
    void LogIn() {
        // Opening the application logs the user in. The login stays after the handles are closed,
        // so later P7DecodeData calls find the user logged in.
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = OpenApp(&dev);
        T().SKF_CloseApplication(app);
        T().SKF_DisConnectDev(dev);
    }
    // Returns whatever P7DecodeData wrote, also on failure, with the code in *rc.
    std::string Decode(const std::string& envelope, uint32_t* rc) {
        std::string out;
        *rc = device_.P7DecodeData(envelope.c_str(), &out);
        return out;
    }
};

// A certificate's subject-key point as an SM2 EVP key is not needed: the
// envelope to another certificate is made by the crypto extension itself.
zr::X509Ptr SelfSignedSm2(const zr::test::TempDir& dir, const std::string& name) {
    // Makes an SM2 key and a self-signed SM3 certificate with the same signer identity. It returns
    // null if the DER does not parse.
    zr::test::OpenSslCmd({"genpkey", "-algorithm", "SM2", "-out", dir.Join(name + ".key")});
    zr::test::OpenSslCmd({"req", "-x509", "-new", "-key", dir.Join(name + ".key"), "-sm3",
                          "-sigopt", kDistId, "-subj", "/CN=" + name, "-days", "30", "-outform",
                          "DER", "-out", dir.Join(name + ".der")});
    const Bytes der = zr::test::ReadFileBytes(dir.Join(name + ".der"));
    const unsigned char* p = der.data();
    return zr::X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

TEST_F(Envelopes, RoundTripOnTheKey) {
    // A certificate code has 16 characters; such containers are chosen.
    AddToken({{"0123456789abcdef", "sm2", true, true, "CN=box,O=Test", ""}});
    std::string first;
    // Sealing needs no login, only opening does.
    ASSERT_EQ(device_.P7EncodeData("x", &first), ZR_OK);
    uint32_t loggedOut = 0;
    Decode(first, &loggedOut);
    EXPECT_EQ(loggedOut, SAR_USER_NOT_LOGGED_IN) << "opening needs the user's log-in";
    LogIn();
    const std::string texts[] = {"x", "hello", "a longer text of several blocks, 48 bytes long",
                                 std::string(3000, 'z')};
    for (const std::string& text : texts) {
        std::string envelope;
        ASSERT_EQ(device_.P7EncodeData(text.c_str(), &envelope), ZR_OK) << text;
        // The envelope text is a single Base64 line with no line breaks.
        EXPECT_EQ(envelope.find_first_of("\r\n"), std::string::npos);
        uint32_t rc = 0;
        const std::string plain = Decode(envelope, &rc);
        ASSERT_EQ(rc, ZR_OK) << text;
        // The content, then zero bytes up to the length of the envelope text.
        ASSERT_EQ(plain.size(), envelope.size());
        EXPECT_EQ(plain.substr(0, text.size()), text);
        EXPECT_EQ(plain.find_first_not_of('\0', text.size()), std::string::npos);
    }
    // Five bytes: one SM4 block of content, a 16-byte content key in the WrapChip.
    std::string envelope;
    ASSERT_EQ(device_.P7EncodeData("12345", &envelope), ZR_OK);
    const std::optional<zr::gm::GmEnvelope> env =
        zr::gm::gm_envelope_decode(zr::test::FromBase64(envelope));
    ASSERT_TRUE(env);
    EXPECT_TRUE(env->gmContentType);
    // The five bytes are padded to one 16-byte SM4 block.
    EXPECT_EQ(env->encryptedContent.size(), 16u);
    EXPECT_EQ(env->wrappedKey.size(), 97u + 16u);
    EXPECT_EQ(env->keyEncryptionOid, "1.2.156.10197.1.301.3");
}

TEST_F(Envelopes, OnlyTheRecipientInfoOfThisKeyIsOpened) {
    AddToken({{"box", "sm2", true, true, "CN=box,O=Test", ""}});
    LogIn();
    std::string ours;
    ASSERT_EQ(device_.P7EncodeData("for this key", &ours), ZR_OK);

    // Sealed to another certificate: refused, not decrypted with the wrong key.
    zr::X509Ptr other = SelfSignedSm2(dir_, "other");
    ASSERT_TRUE(other);
    const std::string text = "for another key";
    std::optional<Bytes> foreign = zr::gm::gm_envelope_encode(
        other.get(), zr::ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(foreign);
    uint32_t rc = 0;
    Decode(zr::test::Base64Of(*foreign), &rc);
    EXPECT_EQ(rc, ZR_DEV_ERR_BAD_INPUT);

    // Our recipient info second, behind one for another certificate.
    const Bytes der = zr::test::FromBase64(ours);
    int gmType = 0;
    zr::Pkcs7Ptr p7(zr::gm::gm_pkcs7_decode(der, &gmType));
    ASSERT_TRUE(p7);
    STACK_OF(PKCS7_RECIP_INFO)* infos = p7->d.enveloped->recipientinfo;
    PKCS7_RECIP_INFO* decoy = static_cast<PKCS7_RECIP_INFO*>(
        ASN1_item_dup(ASN1_ITEM_rptr(PKCS7_RECIP_INFO), sk_PKCS7_RECIP_INFO_value(infos, 0)));
    ASSERT_NE(decoy, nullptr);
    ASSERT_EQ(ASN1_INTEGER_set(decoy->issuer_and_serial->serial, 424242), 1);
    ASSERT_GT(sk_PKCS7_RECIP_INFO_insert(infos, decoy, 0), 0);
    std::optional<Bytes> two = zr::gm::gm_pkcs7_encode(p7.get(), gmType);
    ASSERT_TRUE(two);
    const std::string plain = Decode(zr::test::Base64Of(*two), &rc);
    ASSERT_EQ(rc, ZR_OK);
    // The 12 characters and the first padding zero are compared.
    EXPECT_EQ(plain.substr(0, 13), std::string("for this key\0", 13));
}

TEST_F(Envelopes, RefusedInputsAndKeysWithoutAnEncryptionCertificate) {
    AddToken({{"box", "sm2", true, true, "CN=box,O=Test", ""}});
    // A signed-data PKCS#7 (certificates only) is no envelope.
    zr::test::OpenSslCmd({"genpkey", "-algorithm", "RSA", "-out", dir_.Join("k.pem")});
    zr::test::OpenSslCmd({"req", "-x509", "-new", "-key", dir_.Join("k.pem"), "-subj", "/CN=c",
                          "-out", dir_.Join("c.pem")});
    zr::test::OpenSslCmd({"crl2pkcs7", "-nocrl", "-certfile", dir_.Join("c.pem"), "-outform", "DER",
                          "-out", dir_.Join("c.p7b")});
    const std::string signedData = zr::test::Base64Of(zr::test::ReadFileBytes(dir_.Join("c.p7b")));
    // Signed data, text that is not Base64, and Base64 that is not PKCS#7 are all refused as bad
    // input.
    for (const std::string& input : {signedData, std::string("!!!!"), std::string("MTIz")}) {
        uint32_t rc = 0;
        Decode(input, &rc);
        EXPECT_EQ(rc, ZR_DEV_ERR_BAD_INPUT) << input;
    }
}

TEST_F(Envelopes, ContainerChoice) {
    struct Case {
        const char* name;
        std::vector<ContainerPlan> containers;
        uint32_t rc;
    } cases[] = {
        {"no container", {}, ZR_DEV_ERR_NO_CONTAINER},
        {"SM2 without an encryption certificate",
         {{"signonly", "sm2", false, true, "", ""}},
         ZR_DEV_ERR_NO_KEY_CONTAINER},
        {"RSA only", {{"rsabox", "rsa1024", true, true, "", ""}}, ZR_DEV_ERR_NO_KEY_CONTAINER},
        {"the SM2 box after others",
         {{"empty", "", false, false, "", ""},
          {"rsabox", "rsa1024", true, true, "", ""},
          {"sm2box", "sm2", true, true, "", ""}},
         ZR_OK},
    };
    for (const Case& c : cases) {
        // Each case writes its device into a new state file, so containers from earlier cases do
        // not remain.
        TokenStateFile fresh;
        DevicePlan plan = Plan(kDevice);
        plan.containers = c.containers;
        AddDevice(fresh.path(), plan);
        std::string envelope;
        EXPECT_EQ(device_.P7EncodeData("x", &envelope), c.rc) << c.name;
        uint32_t rc = 0;
        // "MIIB" is not a whole envelope. Expecting the container error for it shows the container
        // is chosen before the input is parsed, while for ZR_OK only encoding is checked.
        Decode("MIIB", &rc);
        if (c.rc != ZR_OK) {
            EXPECT_EQ(rc, c.rc) << c.name;
        }
    }
}

}  // namespace
