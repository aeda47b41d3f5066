// The extension after its start-up call: the GM objects in OpenSSL's tables,
// the SM3 and SM4-CBC records by name, the failures on the error queue and
// the SM2 engine table. A process of its own (crypto_started_test).
#include <openssl/engine.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/objects.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "crypto/ec/sm2_enc.h"
#include "crypto/engine/gm_engine.h"
#include "crypto/err/gm_err.h"
#include "crypto/gm_rand.h"
#include "crypto/gm_start.h"
#include "crypto/objects/gm_objects.h"
#include "crypto/sm2dsa/sm2_key.h"
#include "crypto/sm2dsa/sm2dsa.h"
#include "crypto/sm2dsa/sm2dsa_meth.h"
#include "crypto/sm3/sm3_md.h"
#include "crypto/sm4/sm4.h"
#include "tests/crypto/GmTestSupport.h"

namespace zr::gm {
namespace {

using zr::test::Hex;
using zr::test::ToHex;

void FreeEngine(ENGINE* e) {
    ENGINE_free(e);
}
using EnginePtr = OsslPtr<ENGINE, FreeEngine>;
using Asn1TypePtr = OsslPtr<ASN1_TYPE, ASN1_TYPE_free>;

class Started : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(gm_add_all_algorithms(), 1); }
};

constexpr char kD[] = "3945208F7B2144B13F36E38AC6D39F95889393692860B51A42FB81EF4DF7C5B8";

EvpPkeyPtr NewKey() {
    return EvpPkeyPtr(sm2_pkey_new_private(GM_NID_sm2_256, Hex(kD)));
}

// Every object by its names and OID through OpenSSL's own lookups; where
// OpenSSL has the OID it keeps its number, and where it owns a short name
// ("SM2-SM3" is its sm3WithSM2) that name keeps OpenSSL's object.
TEST_F(Started, ObjectsInOpenSslTables) {
    EXPECT_EQ(gm_add_all_algorithms(), 1);  // a second call changes nothing
    for (int gm = GM_NID_first; gm <= GM_NID_last; ++gm) {
        const GmObject* o = gm_obj_get(gm);
        SCOPED_TRACE(o->sn);
        const int nid = gm_nid_to_ossl(gm);
        ASSERT_NE(nid, NID_undef);
        EXPECT_EQ(gm_nid_from_ossl(nid), gm);
        EXPECT_EQ(OBJ_txt2nid(o->oid), nid);
        EXPECT_EQ(OBJ_ln2nid(o->ln), nid);
        EXPECT_EQ(OBJ_sn2nid(o->sn), gm == GM_NID_sm2_sm3 ? NID_SM2_with_SM3 : nid);
        // The registered objects come back under their own names.
        if (o->osslNid == NID_undef && gm != GM_NID_sm2_sm3) {
            EXPECT_STREQ(OBJ_nid2sn(nid), o->sn);
            EXPECT_STREQ(OBJ_nid2ln(nid), o->ln);
        }
    }
    EXPECT_EQ(OBJ_txt2nid("1.2.156.10197.1.501"), gm_nid_to_ossl(GM_NID_sm3WithSM2));
    EXPECT_EQ(OBJ_sn2nid("SM3-SM2"), NID_SM2_with_SM3);
    EXPECT_EQ(OBJ_sn2nid("sm2-256v1"), gm_nid_to_ossl(GM_NID_sm2_256v1));
    EXPECT_EQ(OBJ_sn2nid("sm2-256"), NID_sm2);
    EXPECT_EQ(std::strlen(OBJ_nid2sn(gm_nid_to_ossl(938))), 25u);
    char text[64];
    ASSERT_GT(OBJ_obj2txt(text, sizeof text, OBJ_nid2obj(gm_nid_to_ossl(922)), 1), 0);
    EXPECT_STREQ(text, "1.2.156.10197.1.400");
    // A decoded GM OID is OpenSSL's shared object: freeing it is harmless.
    const ByteView der = gm_obj_der(GM_NID_sm2_pkcs7_envelopedData);
    Asn1ObjectPtr decoded(ASN1_OBJECT_create(0, const_cast<uint8_t*>(der.data()),
                                             static_cast<int>(der.size()), nullptr, nullptr));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(OBJ_obj2nid(decoded.get()), gm_nid_to_ossl(GM_NID_sm2_pkcs7_envelopedData));
    Asn1ObjectPtr made(gm_obj_new(GM_NID_sm2_pkcs7_envelopedData));
    EXPECT_EQ(made.get(), OBJ_nid2obj(gm_nid_to_ossl(GM_NID_sm2_pkcs7_envelopedData)));
}

TEST_F(Started, RecordsByName) {
    for (const char* name : {"SM3", "sm3", "SM3-SM2", "sm3WithSM2", "SM2-SM3", "SM2-with-SM3"}) {
        EXPECT_EQ(EVP_get_digestbyname(name), gm_sm3_za_md()) << name;
    }
    EXPECT_EQ(EVP_get_digestbynid(NID_sm3), gm_sm3_za_md());
    ASSERT_NE(EVP_sm4(), nullptr);
    EXPECT_EQ(EVP_CIPHER_get_nid(EVP_sm4()), gm_nid_to_ossl(GM_NID_sm4));
    // The SM4 record by its object's names, as registered records are found.
    EXPECT_EQ(EVP_get_cipherbyname("SM4"), EVP_sm4());
    EXPECT_EQ(EVP_get_cipherbyname("sm4"), EVP_sm4());
    EXPECT_EQ(EVP_get_cipherbynid(gm_nid_to_ossl(GM_NID_sm4)), EVP_sm4());

    // OpenSSL's own algorithms are still fetched by all their names, and
    // nothing is left on the error queue.
    ERR_clear_error();
    enum class Kind { kCipher, kDigest, kKeyManagement, kSignature };
    const struct {
        Kind kind;
        const char* name;
    } fetches[] = {
        {Kind::kCipher, "SM4"},    {Kind::kCipher, "SM4-CBC"},    {Kind::kCipher, "sm4"},
        {Kind::kDigest, "SM3"},    {Kind::kKeyManagement, "SM2"}, {Kind::kKeyManagement, "EC"},
        {Kind::kSignature, "SM2"},
    };
    for (const auto& f : fetches) {
        bool found = false;
        switch (f.kind) {
            case Kind::kCipher: {
                EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, f.name, nullptr);
                found = c != nullptr && EVP_CIPHER_get_nid(c) == NID_sm4_cbc;
                EVP_CIPHER_free(c);
                break;
            }
            case Kind::kDigest: {
                EVP_MD* m = EVP_MD_fetch(nullptr, f.name, nullptr);
                found = m != nullptr;
                EVP_MD_free(m);
                break;
            }
            case Kind::kKeyManagement: {
                EVP_KEYMGMT* k = EVP_KEYMGMT_fetch(nullptr, f.name, nullptr);
                found = k != nullptr;
                EVP_KEYMGMT_free(k);
                break;
            }
            case Kind::kSignature: {
                EVP_SIGNATURE* g = EVP_SIGNATURE_fetch(nullptr, f.name, nullptr);
                found = g != nullptr;
                EVP_SIGNATURE_free(g);
                break;
            }
        }
        EXPECT_TRUE(found) << f.name;
    }
    EXPECT_EQ(ERR_peek_error(), 0u);

    // A library context made after the start-up call builds its ciphers
    // again, meets the record under "SM4" and cannot build SM4-CBC (the
    // guide on how it is built says why); its other ciphers are there.
    OsslPtr<OSSL_LIB_CTX, OSSL_LIB_CTX_free> other(OSSL_LIB_CTX_new());
    ASSERT_TRUE(other);
    EVP_CIPHER* sm4 = EVP_CIPHER_fetch(other.get(), "SM4-CBC", nullptr);
    EVP_CIPHER* aes = EVP_CIPHER_fetch(other.get(), "AES-128-CBC", nullptr);
    EXPECT_EQ(sm4, nullptr);
    EXPECT_NE(aes, nullptr);
    EVP_CIPHER_free(sm4);
    EVP_CIPHER_free(aes);
    ERR_clear_error();

    // HMAC over the record pads keys to its 64-byte block as OpenSSL's own
    // SM3 does (a longer key is hashed first).
    EVP_MD* theirs = EVP_MD_fetch(nullptr, "SM3", nullptr);
    ASSERT_NE(theirs, nullptr);
    for (size_t keyLen : {10, 64, 100}) {
        const std::string key(keyLen, 'k');
        const std::string msg = "hmac message";
        uint8_t a[32], b[32];
        unsigned int la = 0, lb = 0;
        ASSERT_NE(HMAC(gm_sm3_za_md(), key.data(), static_cast<int>(keyLen),
                       reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), a, &la),
                  nullptr);
        ASSERT_NE(HMAC(theirs, key.data(), static_cast<int>(keyLen),
                       reinterpret_cast<const uint8_t*>(msg.data()), msg.size(), b, &lb),
                  nullptr);
        EXPECT_EQ(ToHex({a, a + la}), ToHex({b, b + lb})) << keyLen;
    }
    EVP_MD_free(theirs);
}

std::vector<uint8_t> Crypt(const EVP_CIPHER* cipher, int enc, ByteView key, ByteView iv,
                           ByteView in, bool pad = true) {
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    std::vector<uint8_t> out(in.size() + 16);
    int n = 0, fin = 0;
    // The record itself must do the work, not a provider's cipher of the
    // same name.
    if (!ctx || EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv.data(), enc) != 1 ||
        EVP_CIPHER_CTX_get0_cipher(ctx.get()) != cipher ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), pad ? 1 : 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), out.data() + n, &fin) != 1) {
        return {};
    }
    out.resize(static_cast<size_t>(n + fin));
    return out;
}

// The record against the openssl command, across the padding boundaries.
TEST_F(Started, Sm4RecordMatchesOpensslEnc) {
    const auto key = Hex("0123456789ABCDEFFEDCBA9876543210");
    const auto iv = Hex("000102030405060708090A0B0C0D0E0F");
    for (size_t len : {0, 1, 15, 16, 17, 31, 32, 100}) {
        SCOPED_TRACE(len);
        std::string plain;
        for (size_t i = 0; i < len; ++i) plain += static_cast<char>('a' + i % 26);
        const auto ours = Crypt(EVP_sm4(), 1, key, iv, ByteView(plain));
        std::string theirs;
        ASSERT_TRUE(
            test::Openssl({"enc", "-sm4-cbc", "-K", ToHex(key), "-iv", ToHex(iv)}, &theirs, plain));
        EXPECT_EQ(ToHex(ours), ToHex(test::Bytes(theirs)));
        EXPECT_EQ(Crypt(EVP_sm4(), 0, key, iv, ours), test::Bytes(plain));
    }
    // The standard's block as a one-block CBC encryption with a zero IV.
    const std::vector<uint8_t> zeroIv(16, 0);
    EXPECT_EQ(ToHex(Crypt(EVP_sm4(), 1, key, zeroIv, key, false)),
              "681EDF34D206965E86B3E94F536E4246");
    // OpenSSL's PKCS#7 enveloping cannot take the IV as a parameter.
    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    ASSERT_EQ(EVP_EncryptInit_ex(ctx.get(), EVP_sm4(), nullptr, key.data(), iv.data()), 1);
    Asn1TypePtr param(ASN1_TYPE_new());
    EXPECT_EQ(EVP_CIPHER_param_to_asn1(ctx.get(), param.get()), -1);
    EXPECT_EQ(EVP_CIPHER_asn1_to_param(ctx.get(), param.get()), -1);
}

// Decryption in place, and a new IV given without the key.
TEST_F(Started, Sm4RecordInPlaceAndNewIv) {
    const auto key = Hex("FEDCBA98765432100123456789ABCDEF");
    const auto iv1 = Hex("00112233445566778899AABBCCDDEEFF");
    const auto iv2 = Hex("FFEEDDCCBBAA99887766554433221100");
    const std::string plain(48, 'p');
    auto cipher = Crypt(EVP_sm4(), 1, key, iv2, ByteView(plain), false);
    ASSERT_EQ(cipher.size(), 48u);

    EvpCipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), EVP_sm4(), nullptr, key.data(), iv1.data()), 1);
    ASSERT_EQ(EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, nullptr, iv2.data()), 1);
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    int n = 0;
    ASSERT_EQ(EVP_DecryptUpdate(ctx.get(), cipher.data(), &n, cipher.data(), 48), 1);
    EXPECT_EQ(n, 48);
    EXPECT_EQ(std::string(cipher.begin(), cipher.end()), plain);
}

struct Queued {
    int lib;
    int reason;
};

// Pops the queue: every (library, reason) on it, oldest first.
std::vector<Queued> DrainErrors() {
    std::vector<Queued> out;
    for (unsigned long e; (e = ERR_get_error()) != 0;) {
        out.push_back({ERR_GET_LIB(e), ERR_GET_REASON(e)});
    }
    return out;
}

int g_signCalls = 0;
SM2DSA_SIG* CountingSign(const unsigned char* dgst, int dlen, const BIGNUM* k, const BIGNUM* r,
                         const EVP_PKEY* key) {
    ++g_signCalls;
    return SM2DSA_OpenSSL()->sm2dsa_do_sign(dgst, dlen, k, r, key);
}

// Each failure the signature and encryption functions list leaves its
// library and reason as the newest entry of the queue.
TEST_F(Started, FailuresLeaveTheirReasons) {
    EvpPkeyPtr key = NewKey();
    ASSERT_TRUE(key);
    auto sk = sm2_key_get(key.get(), true);
    ASSERT_TRUE(sk);
    uint8_t x[32], y[32];
    BnCtxPtr bn(BN_CTX_new());
    ASSERT_TRUE(sm2_point_to_xy(sk->group.get(), sk->pub.get(), x, y, bn.get()));
    EvpPkeyPtr pub(sm2_pkey_new_public(GM_NID_sm2_256, ByteView(x, 32), ByteView(y, 32)));
    test::KeyFiles p256("P-256");
    EvpPkeyPtr ecdsa = test::LoadPrivateKey(p256.key);
    ASSERT_TRUE(pub && ecdsa);
    const BIGNUM* n = EC_GROUP_get0_order(sk->group.get());
    const uint8_t dgst[32] = {7};

    auto verifyWith = [&](const BIGNUM* r, const BIGNUM* s, const EVP_PKEY* k) {
        EcdsaSigPtr sig(ECDSA_SIG_new());
        ECDSA_SIG_set0(sig.get(), BN_dup(r), BN_dup(s));
        return SM2DSA_do_verify(dgst, 32, sig.get(), k);
    };
    BnPtr one(BN_new()), nMinus1(BN_dup(n)), zero(BN_new());
    BN_one(one.get());
    BN_sub_word(nMinus1.get(), 1);
    const int dsa = gm_err_lib(GmErrLib::kSm2Dsa);
    const int ec = gm_err_lib(GmErrLib::kSm2Ec);
    // The module's libraries carry OpenSSL's ECDSA and EC library numbers.
    ASSERT_EQ(dsa, ERR_LIB_ECDSA);
    ASSERT_EQ(ec, ERR_LIB_EC);

    const struct {
        const char* name;
        std::function<int()> call;
        int result;
        int lib;
        int reason;
    } cases[] = {
        {"encrypt into 112 bytes",
         [&] {
             uint8_t out[112];
             size_t len = sizeof out;
             return sm2_encrypt(dgst, 16, out, &len, key.get());
         },
         0, ec, GM_R_BUFFER_TOO_SMALL},
        {"decrypt 96 bytes",
         [&] {
             uint8_t in[96] = {4}, out[8];
             size_t len = sizeof out;
             return sm2_decrypt(in, sizeof in, out, &len, key.get());
         },
         0, ec, GM_R_BUFFER_TOO_SMALL},
        {"sign with a public key",
         [&] { return SM2DSA_do_sign(dgst, 32, pub.get()) != nullptr ? 1 : 0; }, 0, dsa,
         GM_R_PASSED_NULL_PARAMETER},
        {"sign set-up with an ECDSA key",
         [&] {
             BIGNUM *k = nullptr, *r = nullptr;
             return SM2DSA_sign_setup(ecdsa.get(), nullptr, dgst, 32, &k, &r);
         },
         0, dsa, GM_R_PASSED_NULL_PARAMETER},
        {"pair giving s = 0",
         [&] {
             // s = (1 + d)^-1 (k - r d): k = d with r = 1.
             EcdsaSigPtr s(SM2DSA_do_sign_ex(dgst, 32, sk->priv.get(), one.get(), key.get()));
             return s ? 1 : 0;
         },
         0, dsa, GM_R_NEED_NEW_SETUP_VALUES},
        {"no random numbers",
         [&] {
             zr::gm::testing::SetRandomSource([](uint8_t*, size_t) { return false; });
             EcdsaSigPtr s(SM2DSA_do_sign(dgst, 32, key.get()));
             zr::gm::testing::SetRandomSource(nullptr);
             return s ? 1 : 0;
         },
         0, dsa, GM_R_EC_LIB},
        {"verify r = 0", [&] { return verifyWith(zero.get(), one.get(), key.get()); }, 0, dsa,
         GM_R_BAD_SIGNATURE},
        {"verify s = n", [&] { return verifyWith(one.get(), n, key.get()); }, 0, dsa,
         GM_R_BAD_SIGNATURE},
        {"verify r + s = n", [&] { return verifyWith(one.get(), nMinus1.get(), key.get()); }, -1,
         dsa, GM_R_BN_LIB},
        {"verify with an ECDSA key", [&] { return verifyWith(one.get(), one.get(), ecdsa.get()); },
         -1, dsa, GM_R_MISSING_PARAMETERS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ERR_clear_error();
        EXPECT_EQ(c.call(), c.result);
        const unsigned long last = ERR_peek_last_error();
        EXPECT_EQ(ERR_GET_LIB(last), c.lib);
        EXPECT_EQ(ERR_GET_REASON(last), c.reason);
    }
    // A failed draw is queued under the set-up before the signature's own
    // failure.
    ERR_clear_error();
    zr::gm::testing::SetRandomSource([](uint8_t*, size_t) { return false; });
    EXPECT_EQ(EcdsaSigPtr(SM2DSA_do_sign(dgst, 32, key.get())), nullptr);
    zr::gm::testing::SetRandomSource(nullptr);
    const auto queued = DrainErrors();
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].reason, GM_R_RANDOM_NUMBER_GENERATION_FAILED);
}

ENGINE* NewEngine(const char* id, const SM2DSA_METHOD* meth) {
    ENGINE* e = ENGINE_new();
    if (e == nullptr || ENGINE_set_id(e, id) != 1 || ENGINE_set_name(e, id) != 1 ||
        (meth != nullptr && ENGINE_set_SM2DSA(e, meth) != 1)) {
        ENGINE_free(e);
        return nullptr;
    }
    return e;
}

int FailInit(ENGINE*) {
    return 0;
}

// The engine functions through dummy engines: registration, the default,
// the engine list, and what a key's first use takes from the default.
TEST_F(Started, EngineTable) {
    SM2DSA_METHOD counting = *SM2DSA_OpenSSL();
    counting.name = "counting";
    counting.sm2dsa_do_sign = CountingSign;
    EnginePtr a(NewEngine("gm-test-a", &counting));
    EnginePtr b(NewEngine("gm-test-b", SM2DSA_OpenSSL()));
    EnginePtr none(NewEngine("gm-test-none", nullptr));
    EnginePtr broken(NewEngine("gm-test-broken", &counting));
    ASSERT_TRUE(a && b && none && broken);
    ASSERT_EQ(ENGINE_set_init_function(broken.get(), FailInit), 1);
    EXPECT_EQ(ENGINE_get_SM2DSA(a.get()), &counting);
    EXPECT_EQ(ENGINE_get_SM2DSA(none.get()), nullptr);

    auto defaultIs = [](const ENGINE* want) {
        ENGINE* got = ENGINE_get_default_SM2DSA();
        if (got != nullptr) ENGINE_finish(got);
        return got == want;
    };
    EXPECT_TRUE(defaultIs(nullptr));
    EXPECT_EQ(ENGINE_register_SM2DSA(none.get()), 1);  // nothing to enter
    EXPECT_TRUE(defaultIs(nullptr));
    EXPECT_EQ(ENGINE_register_SM2DSA(a.get()), 1);
    EXPECT_TRUE(defaultIs(a.get()));
    EXPECT_EQ(ENGINE_set_default_SM2DSA(b.get()), 1);
    EXPECT_TRUE(defaultIs(b.get()));
    EXPECT_EQ(ENGINE_set_default_SM2DSA(broken.get()), 0);
    EXPECT_TRUE(defaultIs(b.get()));
    ENGINE_unregister_SM2DSA(b.get());
    EXPECT_TRUE(defaultIs(a.get()));

    // A key's data takes the default engine's method on first use.
    const uint8_t dgst[32] = {1};
    g_signCalls = 0;
    EvpPkeyPtr key = NewKey();
    ASSERT_TRUE(key);
    EXPECT_EQ(sm2dsa_check(key.get())->meth, &counting);
    EXPECT_NE(sm2dsa_check(key.get())->engine, nullptr);
    EcdsaSigPtr sig(SM2DSA_do_sign(dgst, 32, key.get()));
    EXPECT_TRUE(sig);
    EXPECT_EQ(g_signCalls, 1);
    EXPECT_EQ(SM2DSA_set_method(key.get(), nullptr), 1);
    EXPECT_EQ(sm2dsa_check(key.get())->engine, nullptr);
    EXPECT_EQ(sm2dsa_check(key.get())->meth, SM2DSA_OpenSSL());

    // A default engine that lost its method makes no key data.
    ASSERT_EQ(ENGINE_set_SM2DSA(a.get(), nullptr), 1);
    EvpPkeyPtr orphan = NewKey();
    ERR_clear_error();
    EXPECT_EQ(sm2dsa_check(orphan.get()), nullptr);
    EXPECT_EQ(ERR_GET_LIB(ERR_peek_last_error()), gm_err_lib(GmErrLib::kSm2Dsa));
    EXPECT_EQ(ERR_GET_REASON(ERR_peek_last_error()), GM_R_ENGINE_LIB);
    ENGINE_unregister_SM2DSA(a.get());
    EXPECT_TRUE(defaultIs(nullptr));

    // Registering all walks OpenSSL's engine list.
    ASSERT_EQ(ENGINE_set_SM2DSA(a.get(), &counting), 1);
    ASSERT_EQ(ENGINE_add(a.get()), 1);
    ENGINE_register_all_SM2DSA();
    EXPECT_TRUE(defaultIs(a.get()));
    ENGINE_unregister_SM2DSA(a.get());
    ASSERT_EQ(ENGINE_remove(a.get()), 1);
    EXPECT_TRUE(defaultIs(nullptr));
}

}  // namespace
}  // namespace zr::gm
