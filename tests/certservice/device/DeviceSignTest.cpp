// Signing on the key: the container choice, the signature checked with
// OpenSSL's own SM2 and RSA code against the returned certificate, and the
// outputs' room.
#include <gtest/gtest.h>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <vector>

#include "ZrError.h"
#include "certservice/device/ZrDeviceError.h"
#include "tests/certservice/device/KeyDeviceTestSupport.h"

namespace zr::keyops::test {
namespace {

constexpr char kText[] = "pay 100.00 to account 6222-0001";

// True when the signature verifies over `text` with the certificate's key:
// SM2 with SM3 and the default signer identity, or RSA PKCS#1 with SHA-1.
bool Verifies(const std::vector<uint8_t>& certDer, const std::vector<uint8_t>& signature,
              const std::string& text) {
    const X509Ptr cert = DecodeCert(certDer);
    if (!cert) return false;
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    std::vector<uint8_t> sig = signature;
    const bool sm2 = EVP_PKEY_is_a(key, "SM2");
    if (sm2) {
        if (signature.size() != 64) return false;
        EcdsaSigPtr rs(ECDSA_SIG_new());
        ECDSA_SIG_set0(rs.get(), BN_bin2bn(signature.data(), 32, nullptr),
                       BN_bin2bn(signature.data() + 32, 32, nullptr));
        unsigned char* der = nullptr;
        const int n = i2d_ECDSA_SIG(rs.get(), &der);
        sig.assign(der, der + n);
        OPENSSL_free(der);
    }
    EvpMdCtxPtr md(EVP_MD_CTX_new());
    EVP_PKEY_CTX* pctx = nullptr;
    if (EVP_DigestVerifyInit(md.get(), &pctx, sm2 ? EVP_sm3() : EVP_sha1(), nullptr, key) != 1) {
        return false;
    }
    if (sm2 && EVP_PKEY_CTX_set1_id(pctx, "1234567812345678", 16) != 1) return false;
    return EVP_DigestVerify(md.get(), sig.data(), sig.size(),
                            reinterpret_cast<const uint8_t*>(text.data()), text.size()) == 1;
}

struct Signed {
    uint32_t rc = 0;
    std::vector<uint8_t> signature;
    std::vector<uint8_t> cert;
};

class SignTest : public KeyDeviceTest {
protected:
    Signed Sign(const char* deviceId, int32_t keyType, const char* text = kText,
                uint32_t certRoom = 8192) {
        Signed out;
        uint8_t signature[kSignatureSize];
        std::memset(signature, 0xA5, sizeof signature);
        uint32_t signatureLength = sizeof signature;
        std::vector<uint8_t> cert(certRoom, 0xA5);
        uint32_t certLength = certRoom;
        out.rc = deviceId == nullptr
                     ? device_.SignData(text, keyType, signature, &signatureLength, cert.data(),
                                        &certLength)
                     : device_.EXSignDataByID(deviceId, text, keyType, signature, &signatureLength,
                                              cert.data(), &certLength);
        if (out.rc == ZR_OK) {
            out.signature.assign(signature, signature + signatureLength);
            cert.resize(certLength);
            out.cert = cert;
        } else {
            // A failure leaves the signature untouched; only a short
            // certificate room is told the length it needs.
            EXPECT_EQ(std::vector<uint8_t>(signature, signature + sizeof signature),
                      std::vector<uint8_t>(sizeof signature, 0xA5));
            out.cert.resize(certLength);
        }
        return out;
    }
};

TEST_F(SignTest, SignsWithTheKeyOfTheKeyType) {
    AddDevice(kDevice, {Box("Empty"), Box("Sm2", "sm2", true), Box("Rsa", "rsa2048", true)});
    AddDevice(kOtherDevice, {Box("Rsa1024", "rsa1024", true)});
    LogIn(kDevice);
    LogIn(kOtherDevice);
    struct Case {
        const char* device;  // NULL: the first device
        int32_t keyType;
        const char* container;
        size_t signatureLength;
    } const cases[] = {
        {nullptr, 2, "Sm2", 64},
        {nullptr, 1, "Rsa", 256},
        {kDevice, 2, "Sm2", 64},
        {kOtherDevice, 1, "Rsa1024", 128},  // the key's 128 bytes, nothing added
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device ? c.device : "first device") + " " + c.container);
        const Signed s = Sign(c.device, c.keyType);
        ASSERT_EQ(s.rc, ZR_OK);
        EXPECT_EQ(s.signature.size(), c.signatureLength);
        const char* owner = c.device ? c.device : kDevice;
        EXPECT_EQ(s.cert, StoredCert(c.container, true, owner));
        EXPECT_TRUE(Verifies(s.cert, s.signature, kText));
        EXPECT_FALSE(Verifies(s.cert, s.signature, std::string(kText) + "."));
    }
    // The signature covers the text's bytes and nothing after them.
    const Signed one = Sign(kDevice, 2, "a");
    ASSERT_EQ(one.rc, ZR_OK);
    EXPECT_TRUE(Verifies(one.cert, one.signature, "a"));
    EXPECT_FALSE(Verifies(one.cert, one.signature, std::string("a\0", 2)));
}

TEST_F(SignTest, ContainerChoice) {
    // The first container of the key type with a signing certificate.
    AddDevice(kDevice,
              {Box("KeyOnly", "sm2"), Box("First", "sm2", true), Box("Second", "sm2", true)});
    const std::string longName(40, 'L');
    std::vector<ContainerPlan> many;
    for (int i = 0; i < 10; ++i) many.push_back(Box("C" + std::to_string(i)));
    many.push_back(Box("Eleventh", "sm2", true));
    std::vector<ContainerPlan> wide;  // six names of 40 characters fill 246
    for (int i = 0; i < 6; ++i) wide.push_back(Box(std::string(39, 'W') + char('0' + i)));
    wide.push_back(Box("PastTheWindow", "sm2", true));  // ends at the 260th
    AddDevice(kOtherDevice, {Box(longName, "sm2", true)});
    AddDevice("ZRTESTDEVICE003", {});
    AddDevice("ZRTESTDEVICE004", many);
    AddDevice("ZRTESTDEVICE005", wide);
    for (const char* d :
         {kDevice, kOtherDevice, "ZRTESTDEVICE003", "ZRTESTDEVICE004", "ZRTESTDEVICE005"}) {
        LogIn(d);
    }
    struct Case {
        const char* device;
        int32_t keyType;
        uint32_t rc;
        const char* container;  // whose certificate comes back
    } const cases[] = {
        {kDevice, 2, ZR_OK, "First"},
        {kDevice, 1, ZR_DEV_ERR_NO_KEY_CONTAINER, nullptr},  // SM2 keys only
        {kDevice, 3, ZR_DEV_ERR_NO_KEY_CONTAINER, nullptr},
        {kOtherDevice, 2, ZR_OK, longName.c_str()},  // a name longer than 31 characters
        {"ZRTESTDEVICE003", 2, ZR_DEV_ERR_NO_CONTAINER, nullptr},
        {"ZRTESTDEVICE004", 2, ZR_DEV_ERR_NO_KEY_CONTAINER, nullptr},  // only ten are looked at
        {"ZRTESTDEVICE005", 2, ZR_DEV_ERR_NO_KEY_CONTAINER, nullptr},  // only 256 characters
        {"ZRTESTDEVICE999", 2, SAR_DEVICE_REMOVED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.device) + " " + std::to_string(c.keyType));
        const Signed s = Sign(c.device, c.keyType);
        EXPECT_EQ(s.rc, c.rc);
        if (c.container != nullptr) {
            EXPECT_EQ(s.cert, StoredCert(c.container, true, c.device));
        }
    }
}

TEST_F(SignTest, RefusedInputsAndNoLogIn) {
    AddDevice(kDevice, {Box("Sm2", "sm2", true)});
    EXPECT_EQ(Sign(kDevice, 2).rc, uint32_t{SAR_USER_NOT_LOGGED_IN});
    LogIn();
    struct Case {
        const char* text;
        int32_t keyType;
    } const cases[] = {{nullptr, 2}, {"", 2}, {kText, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(Sign(kDevice, c.keyType, c.text).rc, ZR_DEV_ERR_BAD_INPUT)
            << (c.text ? c.text : "NULL") << " " << c.keyType;
    }
    uint32_t certLength = 100;
    EXPECT_EQ(device_.SignData(kText, 2, nullptr, nullptr, nullptr, &certLength),
              ZR_ERR_INVALID_PARAM);
    // Only the certificate is wanted.
    std::vector<uint8_t> cert(4096);
    certLength = static_cast<uint32_t>(cert.size());
    ASSERT_EQ(device_.SignData(kText, 2, nullptr, nullptr, cert.data(), &certLength), ZR_OK);
    cert.resize(certLength);
    EXPECT_EQ(cert, StoredCert("Sm2"));
}

TEST_F(SignTest, CertificateOfAnyLength) {
    // A subject of many long attributes makes a certificate of more than
    // 4096 bytes.
    ContainerPlan big = Box("Big", "rsa2048", true);
    for (int i = 0; i < 40; ++i) {
        big.subject += (i ? "," : "") + std::string("OU=") + std::string(60, char('a' + i % 26));
    }
    AddDevice(kDevice, {big});
    LogIn();
    const std::vector<uint8_t> stored = StoredCert("Big");
    ASSERT_GT(stored.size(), 4096u);

    // Too little room: told the length, and nothing is signed.
    const Signed short_ = Sign(kDevice, 1, kText, 2048);
    EXPECT_EQ(short_.rc, ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(short_.cert.size(), stored.size());

    const Signed s = Sign(kDevice, 1, kText, static_cast<uint32_t>(stored.size()));
    ASSERT_EQ(s.rc, ZR_OK);
    EXPECT_EQ(s.cert, stored);
    EXPECT_TRUE(Verifies(s.cert, s.signature, kText));

    // As values (the service's form) there is no room to ask for.
    Signed v;
    v.rc = device_.SignText(kDevice, kText, 1, &v.signature, &v.cert);
    ASSERT_EQ(v.rc, ZR_OK);
    EXPECT_EQ(v.cert, stored);
    EXPECT_TRUE(Verifies(v.cert, v.signature, kText));
}

}  // namespace
}  // namespace zr::keyops::test
