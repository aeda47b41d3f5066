// The SM2 key methods, registered in this process of its own
// (crypto_keymeth_test): every elliptic-curve key used through OpenSSL's
// generic interface is an SM2 key from here on.
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "crypto/err/gm_err.h"
#include "crypto/keymeth/sm2_keymeth.h"
#include "crypto/objects/gm_objects.h"
#include "crypto/sm2dsa/sm2_key.h"
#include "crypto/sm2dsa/sm2dsa.h"
#include "crypto/sm3/sm3.h"
#include "crypto/sm3/sm3_md.h"
#include "tests/crypto/GmTestSupport.h"

namespace zr::gm {
namespace {

using zr::test::Hex;
using zr::test::ToHex;
using Pkcs8Ptr = OsslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>;
using CmsPtr = OsslPtr<CMS_ContentInfo, CMS_ContentInfo_free>;

class KeyMethods : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(gm_add_sm2_key_methods(), 1); }
};

// A key pair made by the operation method: paramgen on the named curve,
// then keygen.
EvpPkeyPtr Generate(const char* curve) {
    EvpPkeyCtxPtr pctx(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
    EVP_PKEY* params = nullptr;
    if (!pctx || EVP_PKEY_paramgen_init(pctx.get()) != 1 ||
        EVP_PKEY_CTX_ctrl_str(pctx.get(), "sm2_paramgen_curve", curve) != 1 ||
        EVP_PKEY_paramgen(pctx.get(), &params) != 1) {
        return nullptr;
    }
    EvpPkeyPtr paramKey(params);
    EvpPkeyCtxPtr kctx(EVP_PKEY_CTX_new(paramKey.get(), nullptr));
    EVP_PKEY* key = nullptr;
    if (!kctx || EVP_PKEY_keygen_init(kctx.get()) != 1 || EVP_PKEY_keygen(kctx.get(), &key) != 1) {
        return nullptr;
    }
    return EvpPkeyPtr(key);
}

// Every entry on the queue, oldest first, as library/reason.
std::string Queue() {
    std::string out;
    for (unsigned long e; (e = ERR_get_error()) != 0;) {
        out += std::to_string(ERR_GET_LIB(e)) + "/" + std::to_string(ERR_GET_REASON(e)) + " ";
    }
    return out;
}

// The module's own entries on the queue, oldest first, as library/reason.
// Its key methods raise in OpenSSL's EC library, where OpenSSL's EC code
// raises too: the module's entries are told apart by where they were raised
// (the module queues every failure through err/gm_err.cpp).
std::string ModuleQueue() {
    std::string out;
    const char* file = nullptr;
    for (unsigned long e; (e = ERR_get_error_all(&file, nullptr, nullptr, nullptr, nullptr)) != 0;) {
        const std::string from = file != nullptr ? file : "";
        if (from.size() >= 10 && from.compare(from.size() - 10, 10, "gm_err.cpp") == 0) {
            out += std::to_string(ERR_GET_LIB(e)) + "/" + std::to_string(ERR_GET_REASON(e)) + " ";
        }
    }
    return out;
}

std::string EcErr(int reason) {
    return std::to_string(gm_err_lib(GmErrLib::kSm2Ec)) + "/" + std::to_string(reason) + " ";
}

TEST_F(KeyMethods, FoundByPemNameAndKeyId) {
    const EVP_PKEY_ASN1_METHOD* ameth = EVP_PKEY_asn1_find_str(nullptr, "SM2", -1);
    ASSERT_EQ(ameth, sm2_asn1_method());
    int id = 0, base = 0, flags = -1;
    const char *info = nullptr, *pem = nullptr;
    ASSERT_EQ(EVP_PKEY_asn1_get0_info(&id, &base, &flags, &info, &pem, ameth), 1);
    EXPECT_EQ(id, 408);
    EXPECT_EQ(base, 408);
    EXPECT_EQ(flags & ~ASN1_PKEY_DYNAMIC, 0);  // OpenSSL marks methods it allocated
    EXPECT_STREQ(pem, "SM2");
    EXPECT_STREQ(info, "OpenSSL SM2 algorithm");
    EXPECT_EQ(EVP_PKEY_asn1_find(nullptr, EVP_PKEY_EC), ameth);
    // OpenSSL's own method stays in its static table under its PEM name.
    EXPECT_NE(EVP_PKEY_asn1_find_str(nullptr, "EC", -1), ameth);
    EXPECT_EQ(EVP_PKEY_meth_find(EVP_PKEY_EC), sm2_pkey_method());

    EvpPkeyPtr key = Generate("sm2-256");
    ASSERT_TRUE(key);
    int md = 0;
    EXPECT_EQ(EVP_PKEY_get_default_digest_nid(key.get(), &md), 2);
    EXPECT_EQ(md, NID_sm3);
    EXPECT_EQ(EVP_PKEY_get_size(key.get()), 72);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 256);
}

// Certificates through X509_verify: an SM2 certificate verifies with Z
// hashed inside OpenSSL's generic verification (the SM3 record under a key
// of the method); an ECDSA certificate no longer does, as its key is now
// taken for an SM2 key.
TEST_F(KeyMethods, CertificatesVerifyAsSm2) {
    test::KeyFiles sm2("SM2"), p256("P-256");
    for (const auto* files : {&sm2, &p256}) {
        std::string out;
        EXPECT_TRUE(test::Openssl({"verify", "-CAfile", files->cert, files->cert}, &out));
    }
    X509Ptr good = test::LoadCert(sm2.cert);
    X509Ptr ecdsa = test::LoadCert(p256.cert);
    ASSERT_TRUE(good && ecdsa);
    EXPECT_EQ(X509_verify(good.get(), X509_get0_pubkey(good.get())), 1);
    EXPECT_NE(X509_verify(ecdsa.get(), X509_get0_pubkey(ecdsa.get())), 1);
    ERR_clear_error();
}

// Digest-sign with the method and SM3 hashes Z first: the signature is one
// over SM3(Z || message), which the openssl command accepts with the default
// identity. Without a digest the key's default (SM3) gives the same.
TEST_F(KeyMethods, DigestSignHashesZFirst) {
    EvpPkeyPtr key = Generate("sm2-256");
    ASSERT_TRUE(key);
    const std::string msg = "message digest";
    Sm3Digest e;
    ASSERT_TRUE(sm2_digest_za(key.get(), ByteView(msg), &e));
    zr::test::TempDir dir;
    ASSERT_TRUE(test::WritePublicKeyPem(key.get(), dir.Join("pub.pem")));
    zr::test::WriteFile(dir.Join("msg"), msg);
    for (const EVP_MD* md : {gm_sm3_za_md(), static_cast<const EVP_MD*>(nullptr)}) {
        SCOPED_TRACE(md != nullptr ? "SM3 record" : "default digest");
        EvpMdCtxPtr mctx(EVP_MD_CTX_new());
        ASSERT_EQ(EVP_DigestSignInit(mctx.get(), nullptr, md, nullptr, key.get()), 1);
        std::vector<uint8_t> sig(80);
        size_t len = sig.size();
        ASSERT_EQ(EVP_DigestSign(mctx.get(), sig.data(), &len,
                                 reinterpret_cast<const uint8_t*>(msg.data()), msg.size()),
                  1);
        sig.resize(len);
        EXPECT_EQ(
            SM2DSA_verify(NID_sm3, e.data(), 32, sig.data(), static_cast<int>(len), key.get()), 1);
        zr::test::WriteFile(dir.Join("sig"), sig);
        std::string out;
        EXPECT_TRUE(test::Openssl(
            {"dgst", "-sm3", "-verify", dir.Join("pub.pem"), "-sigopt", "distid:1234567812345678",
             "-signature", dir.Join("sig"), dir.Join("msg")},
            &out));
        // The plain digest of the same message is SM3 of the message alone.
        EvpMdCtxPtr plain(EVP_MD_CTX_new());
        uint8_t d[32];
        unsigned int dlen = 0;
        ASSERT_EQ(EVP_DigestInit_ex(plain.get(), gm_sm3_za_md(), nullptr), 1);
        ASSERT_EQ(EVP_DigestUpdate(plain.get(), msg.data(), msg.size()), 1);
        ASSERT_EQ(EVP_DigestFinal_ex(plain.get(), d, &dlen), 1);
        Sm3Digest alone;
        ASSERT_TRUE(sm3_digest({ByteView(msg)}, &alone));
        EXPECT_EQ(ToHex({d, d + 32}), ToHex({alone.begin(), alone.end()}));
    }
}

// The operation method's edge cases, each with what it leaves on the queue.
TEST_F(KeyMethods, OperationEdgeCases) {
    EvpPkeyPtr key = Generate("sm2-256");
    EvpPkeyPtr peer = Generate("sm2-256");
    ASSERT_TRUE(key && peer);
    const uint8_t tbs[32] = {5};
    auto signCtx = [&] {
        EvpPkeyCtxPtr c(EVP_PKEY_CTX_new(key.get(), nullptr));
        if (c && EVP_PKEY_sign_init(c.get()) != 1) c.reset();
        return c;
    };
    auto paramgen = [](const char* control, const char* value) {
        EvpPkeyCtxPtr c(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
        EVP_PKEY* p = nullptr;
        if (!c || EVP_PKEY_paramgen_init(c.get()) != 1) return -100;
        if (control != nullptr) {
            const int r = EVP_PKEY_CTX_ctrl_str(c.get(), control, value);
            if (r != 1) return r;
        }
        const int r = EVP_PKEY_paramgen(c.get(), &p);
        EVP_PKEY_free(p);
        return r;
    };
    const struct {
        const char* name;
        std::function<long()> call;
        long result;
        std::string queue;  // the module's entries on it, or "" for none
    } cases[] = {
        {"sign size query",
         [&] {
             size_t len = 0;
             auto c = signCtx();
             return EVP_PKEY_sign(c.get(), nullptr, &len, tbs, 32) == 1 ? static_cast<long>(len)
                                                                        : -1;
         },
         72, ""},
        {"sign into 71 bytes",
         [&] {
             uint8_t sig[71];
             size_t len = sizeof sig;
             return static_cast<long>(EVP_PKEY_sign(signCtx().get(), sig, &len, tbs, 32));
         },
         0, EcErr(GM_R_BUFFER_TOO_SMALL)},
        {"SHA-256 digest",
         [&] {
             return static_cast<long>(EVP_PKEY_CTX_set_signature_md(signCtx().get(), EVP_sha256()));
         },
         1, ""},
        {"MD5 digest",
         [&] {
             return static_cast<long>(EVP_PKEY_CTX_set_signature_md(signCtx().get(), EVP_md5()));
         },
         0, EcErr(GM_R_INVALID_DIGEST_TYPE)},
        {"PKCS#7 encrypt control",
         [&] {
             return static_cast<long>(EVP_PKEY_CTX_ctrl(signCtx().get(), -1, -1,
                                                        EVP_PKEY_CTRL_PKCS7_ENCRYPT, 0, nullptr));
         },
         -2, ""},
        {"curve sm2-256",
         [&] { return static_cast<long>(paramgen("sm2_paramgen_curve", "sm2-256")); }, 1, ""},
        {"curve by long name",
         [&] { return static_cast<long>(paramgen("sm2_paramgen_curve", "sm2-256v1")); }, 1, ""},
        {"unknown curve",
         [&] { return static_cast<long>(paramgen("sm2_paramgen_curve", "no-such-curve")); }, 0,
         EcErr(GM_R_INVALID_CURVE)},
        {"unknown curve number",
         [&] {
             EvpPkeyCtxPtr c(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
             EVP_PKEY_paramgen_init(c.get());
             return static_cast<long>(EVP_PKEY_CTX_ctrl(c.get(), EVP_PKEY_EC, EVP_PKEY_OP_PARAMGEN,
                                                        EVP_PKEY_CTRL_SM2_PARAMGEN_CURVE_NID,
                                                        NID_sha256, nullptr));
         },
         0, EcErr(GM_R_INVALID_CURVE)},
        {"another control name",
         [&] { return static_cast<long>(paramgen("ec_paramgen_curve", "prime256v1")); }, -2, ""},
        {"paramgen without a curve", [&] { return static_cast<long>(paramgen(nullptr, nullptr)); },
         0, EcErr(GM_R_NO_PARAMETERS_SET)},
        {"keygen without parameters",
         [&] {
             EvpPkeyCtxPtr c(EVP_PKEY_CTX_new_id(EVP_PKEY_EC, nullptr));
             EVP_PKEY* k = nullptr;
             EVP_PKEY_keygen_init(c.get());
             const int r = EVP_PKEY_keygen(c.get(), &k);
             EVP_PKEY_free(k);
             return static_cast<long>(r);
         },
         0, EcErr(GM_R_NO_PARAMETERS_SET)},
        {"derive without a peer",
         [&] {
             EvpPkeyCtxPtr c(EVP_PKEY_CTX_new(key.get(), nullptr));
             size_t len = 0;
             EVP_PKEY_derive_init(c.get());
             return static_cast<long>(EVP_PKEY_derive(c.get(), nullptr, &len));
         },
         0, EcErr(GM_R_KEYS_NOT_SET)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ERR_clear_error();
        EXPECT_EQ(c.call(), c.result);
        // Only the module's own entries count; OpenSSL adds its own, some
        // in the same library.
        EXPECT_EQ(ModuleQueue(), c.queue);
    }

    // The generated curves, a shared secret both ways, and encryption
    // through the generic interface.
    EvpPkeyPtr example = Generate("sm2-256v1");
    ASSERT_TRUE(example);
    EXPECT_EQ(gm_group_curve(sm2_pkey_group(example.get()).get()), GM_NID_sm2_256v1);
    EXPECT_EQ(gm_group_curve(sm2_pkey_group(key.get()).get()), GM_NID_sm2_256);
    auto derive = [](EVP_PKEY* own, EVP_PKEY* other) {
        EvpPkeyCtxPtr c(EVP_PKEY_CTX_new(own, nullptr));
        std::vector<uint8_t> secret(32);
        size_t len = secret.size();
        if (!c || EVP_PKEY_derive_init(c.get()) != 1 ||
            EVP_PKEY_derive_set_peer(c.get(), other) != 1 ||
            EVP_PKEY_derive(c.get(), secret.data(), &len) != 1) {
            return std::vector<uint8_t>();
        }
        secret.resize(len);
        return secret;
    };
    const auto s1 = derive(key.get(), peer.get());
    EXPECT_EQ(s1.size(), 32u);
    EXPECT_EQ(s1, derive(peer.get(), key.get()));

    EvpPkeyCtxPtr enc(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_encrypt_init(enc.get()), 1);
    size_t clen = 0;
    ASSERT_EQ(EVP_PKEY_encrypt(enc.get(), nullptr, &clen, tbs, 16), 1);
    EXPECT_EQ(clen, 113u);
    std::vector<uint8_t> cipher(clen);
    ASSERT_EQ(EVP_PKEY_encrypt(enc.get(), cipher.data(), &clen, tbs, 16), 1);
    EvpPkeyCtxPtr dec(EVP_PKEY_CTX_new(key.get(), nullptr));
    ASSERT_EQ(EVP_PKEY_decrypt_init(dec.get()), 1);
    std::vector<uint8_t> plain(16);
    size_t plen = plain.size();
    ASSERT_EQ(EVP_PKEY_decrypt(dec.get(), plain.data(), &plen, cipher.data(), clen), 1);
    EXPECT_EQ(plain, std::vector<uint8_t>(tbs, tbs + 16));
}

// CMS signing with an SM2 key asks the key method for the signer's
// algorithm: sm3WithSM2 without parameters; the signature (Z first, through
// the SM3 record) verifies. (OpenSSL 3's PKCS#7 signer set-up asks no key
// method and refuses SM2 keys.)
TEST_F(KeyMethods, CmsSignerAlgorithm) {
    // A key of the method, with a certificate the openssl command makes.
    EvpPkeyPtr key = Generate("sm2-256");
    ASSERT_TRUE(key);
    zr::test::TempDir dir;
    {
        BioPtr pem(BIO_new_file(dir.Join("key.pem").c_str(), "w"));
        ASSERT_TRUE(pem);
        ASSERT_EQ(
            PEM_write_bio_PrivateKey(pem.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr),
            1);
    }
    ASSERT_TRUE(test::Openssl({"req", "-new", "-x509", "-key", dir.Join("key.pem"), "-sm3",
                               "-sigopt", "distid:1234567812345678", "-subj", "/CN=CMS", "-days",
                               "1", "-out", dir.Join("cert.pem")}));
    X509Ptr cert = test::LoadCert(dir.Join("cert.pem"));
    ASSERT_TRUE(cert);
    BioPtr in(BIO_new_mem_buf("signed text", -1));
    CmsPtr cms(CMS_sign(nullptr, nullptr, nullptr, in.get(), CMS_PARTIAL | CMS_BINARY));
    ASSERT_TRUE(cms);
    CMS_SignerInfo* si =
        CMS_add1_signer(cms.get(), cert.get(), key.get(), gm_sm3_za_md(), CMS_BINARY | CMS_NOATTR);
    ASSERT_NE(si, nullptr) << Queue();
    X509_ALGOR *digestAlg = nullptr, *sigAlg = nullptr;
    CMS_SignerInfo_get0_algs(si, nullptr, nullptr, &digestAlg, &sigAlg);
    const ASN1_OBJECT* oid = nullptr;
    int ptype = 0;
    X509_ALGOR_get0(&oid, &ptype, nullptr, sigAlg);
    char text[64];
    OBJ_obj2txt(text, sizeof text, oid, 1);
    EXPECT_STREQ(text, "1.2.156.10197.1.501");
    EXPECT_EQ(ptype, V_ASN1_UNDEF);
    BioPtr again(BIO_new_mem_buf("signed text", -1));
    ASSERT_EQ(CMS_final(cms.get(), again.get(), nullptr, CMS_BINARY), 1) << Queue();
    BioPtr out(BIO_new(BIO_s_mem()));
    EXPECT_EQ(CMS_verify(cms.get(), nullptr, nullptr, nullptr, out.get(),
                         CMS_NO_SIGNER_CERT_VERIFY | CMS_BINARY),
              1)
        << Queue();
}

std::string Print(const EVP_PKEY* key) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || EVP_PKEY_print_private(bio.get(), key, 0, nullptr) != 1) return "failed";
    BUF_MEM* mem = nullptr;
    BIO_get_mem_ptr(bio.get(), &mem);
    return std::string(mem->data, mem->length);
}

// The ASN.1 method's encodings, read back by the openssl command; the
// example curve as explicit parameters and by its OID; a broken parameter.
TEST_F(KeyMethods, Encodings) {
    for (const char* curve : {"sm2-256", "sm2-256v1"}) {
        SCOPED_TRACE(curve);
        EvpPkeyPtr key = Generate(curve);
        ASSERT_TRUE(key);
        EXPECT_EQ(Print(key.get()).rfind("SM2-Private-Key: (256 bit)\npriv:\n", 0), 0u);

        unsigned char* der = nullptr;
        const int len = i2d_PUBKEY(key.get(), &der);
        ASSERT_GT(len, 0);
        const std::string spki(der, der + len);
        OPENSSL_free(der);
        std::string text;
        EXPECT_TRUE(
            test::Openssl({"pkey", "-pubin", "-inform", "DER", "-noout", "-text"}, &text, spki));
        // The recommended curve goes by its OID, the example curve explicitly.
        EXPECT_EQ(text.find("ASN1 OID: SM2") != std::string::npos, std::string(curve) == "sm2-256")
            << text;

        Pkcs8Ptr p8(EVP_PKEY2PKCS8(key.get()));
        ASSERT_TRUE(p8);
        der = nullptr;
        const int plen = i2d_PKCS8_PRIV_KEY_INFO(p8.get(), &der);
        ASSERT_GT(plen, 0);
        const std::string pkcs8(der, der + plen);
        OPENSSL_clear_free(der, static_cast<size_t>(plen));
        std::string pub;
        EXPECT_TRUE(
            test::Openssl({"pkey", "-inform", "DER", "-pubout", "-outform", "DER"}, &pub, pkcs8));
        EXPECT_EQ(ToHex(test::Bytes(pub)), ToHex(test::Bytes(spki)));

        EvpPkeyPtr again = Generate(curve);
        EXPECT_EQ(EVP_PKEY_parameters_eq(key.get(), again.get()), 1);
        EXPECT_EQ(EVP_PKEY_eq(key.get(), again.get()), 0);
    }

    // Key parameters that name the example curve by OID.
    const ByteView oid = gm_obj_der(GM_NID_sm2_256v1);
    std::vector<uint8_t> params{0x06, static_cast<uint8_t>(oid.size())};
    params.insert(params.end(), oid.begin(), oid.end());
    const unsigned char* p = params.data();
    EvpPkeyPtr fromOid(d2i_KeyParams(EVP_PKEY_EC, nullptr, &p, static_cast<long>(params.size())));
    ASSERT_TRUE(fromOid);
    EXPECT_EQ(gm_group_curve(sm2_pkey_group(fromOid.get()).get()), GM_NID_sm2_256v1);

    // Key parameters that are neither an OID nor a SEQUENCE.
    const auto notParams = Hex("020105");
    ERR_clear_error();
    p = notParams.data();
    EXPECT_EQ(d2i_KeyParams(EVP_PKEY_EC, nullptr, &p, static_cast<long>(notParams.size())),
              nullptr);
    EXPECT_NE(ModuleQueue().find(EcErr(GM_R_DECODE_ERROR)), std::string::npos);
}

}  // namespace
}  // namespace zr::gm
