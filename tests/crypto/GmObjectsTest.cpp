/*
 * Checks the GM object table against its own lookups, the openssl command and OpenSSL itself. Each
 * NID from GM_NID_first to GM_NID_last must be found by short name, long name and dotted OID, and
 * its DER content must match the command's encoding. Objects that share an OID with OpenSSL must
 * map to its NID and back, and the rest must be unknown to it. The signature cross-reference and
 * the two SM2 curve groups are checked last, including that non-GM NIDs and curves give nothing.
 */
#include <openssl/objects.h>

#include <gtest/gtest.h>

#include <cstring>

#include "crypto/objects/gm_objects.h"
#include "tests/crypto/GmTestSupport.h"

namespace zr::gm {
namespace {

using zr::test::Hex;

// The whole table, as names and dotted OIDs; each entry must be found by all
// three, and its DER must be what the openssl command encodes for the OID.
TEST(GmObjects, TableLookupsAndDer) {
    struct Case {
        int nid;
        const char* sn;
        const char* ln;
        const char* oid;
    };
    // The NIDs 920 to 938 are contiguous, matching the table's first-to-last range.
    const Case cases[] = {
        {920, "SM3", "sm3", "1.2.156.10197.1.401"},
        {921, "SM4", "sm4", "1.2.156.10197.1.104"},
        {922, "SM2-SM3", "sm2-sm3", "1.2.156.10197.1.400"},
        {923, "SM1", "sm1", "1.2.156.10197.1.102"},
        {924, "SSF33", "ssf33", "1.2.156.10197.1.103"},
        {925, "SM2DSA", "sm2dsa", "1.2.156.10197.1.301.1"},
        {926, "SM2DH", "sm2dh", "1.2.156.10197.1.301.2"},
        {927, "SM2ENC", "sm2enc", "1.2.156.10197.1.301.3"},
        {928, "SM3-SM2", "sm3WithSM2", "1.2.156.10197.1.501"},
        {929, "SHA1-SM2", "sha1WithSM2", "1.2.156.10197.1.502"},
        {930, "sm2-256", "sm2-256", "1.2.156.10197.1.301"},
        {931, "sm2-256v1", "sm2-256v1", "1.2.156.10197.1.302"},
        {932, "sm2-pkcs7", "sm2-pkcs7", "1.2.156.10197.6.1.4.2"},
        {933, "sm2-pkcs7-data", "sm2-pkcs7-data", "1.2.156.10197.6.1.4.2.1"},
        {934, "sm2-pkcs7-signedData", "sm2-pkcs7-signedData", "1.2.156.10197.6.1.4.2.2"},
        {935, "sm2-pkcs7-envelopedData", "sm2-pkcs7-envelopedData", "1.2.156.10197.6.1.4.2.3"},
        {936, "sm2-pkcs7-signedAndEnvelopedData", "sm2-pkcs7-signedAndEnvelopedData",
         "1.2.156.10197.6.1.4.2.4"},
        {937, "sm2-pkcs7-encryptedData", "sm2-pkcs7-encryptedData", "1.2.156.10197.6.1.4.2.5"},
        {938, "sm2-pkcs7-keyAgreementInf", "sm2-pkcs7-keyAgreementInf", "1.2.156.10197.6.1.4.2.6"},
    };
    // The cases must cover the whole range, so adding an object to the table without a case here
    // fails.
    ASSERT_EQ(std::size(cases), static_cast<size_t>(GM_NID_last - GM_NID_first + 1));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sn);
        const GmObject* o = gm_obj_get(c.nid);
        ASSERT_NE(o, nullptr);
        EXPECT_STREQ(o->sn, c.sn);
        EXPECT_STREQ(o->ln, c.ln);
        EXPECT_STREQ(o->oid, c.oid);
        EXPECT_EQ(gm_obj_sn2nid(c.sn), c.nid);
        EXPECT_EQ(gm_obj_ln2nid(c.ln), c.nid);
        // gm_obj_txt2nid accepts the dotted OID text.
        EXPECT_EQ(gm_obj_txt2nid(c.oid), c.nid);

        // The command's own DER encoding of the OID: 06, length, content.
        std::string der;
        // asn1parse -genstr writes the full DER of the OID, with tag and length, to stdout.
        ASSERT_TRUE(test::Openssl(
            {"asn1parse", "-genstr", std::string("OID:") + c.oid, "-noout", "-out", "/dev/stdout"},
            &der));
        ASSERT_GT(der.size(), 2u);
        // Skipping two bytes drops the tag and a one-byte length, which is right while the content
        // stays under 128 bytes, as it does for these OIDs.
        const std::vector<uint8_t> content(der.begin() + 2, der.end());
        // gm_obj_der yields only the content octets, with no tag or length.
        EXPECT_EQ(gm_obj_der(c.nid).ToVector(), content);
        EXPECT_EQ(gm_obj_der2nid(ByteView(content)), c.nid);

        // Asn1ObjectPtr owns the object from gm_obj_new; gm_obj_obj2nid must map it back to the
        // same NID.
        Asn1ObjectPtr obj(gm_obj_new(c.nid));
        ASSERT_TRUE(obj);
        EXPECT_EQ(gm_obj_obj2nid(obj.get()), c.nid);
    }
    // One encoding pinned as a literal, independent of the openssl command.
    EXPECT_EQ(gm_obj_der(GM_NID_sm3).ToVector(), Hex("2A811CCF55018311"));
    // "sm2-pkcs7-keyAgreementInf" has 25 characters, so the longest short name is kept whole.
    EXPECT_EQ(std::strlen(gm_obj_get(938)->sn), 25u);
    // The NIDs just below and just above the range have no entry.
    EXPECT_EQ(gm_obj_get(919), nullptr);
    EXPECT_EQ(gm_obj_get(939), nullptr);
    EXPECT_EQ(gm_obj_txt2nid("sha256"), GM_NID_undef);
    // An OID that only extends a known one's last arc does not match, so lookup compares the whole
    // text.
    EXPECT_EQ(gm_obj_txt2nid("1.2.156.10197.1.5010"), GM_NID_undef);
}

// Objects that OpenSSL knows by the same OID map to its NIDs and back, even
// where the names differ (OpenSSL calls .501 "SM2-SM3").
TEST(GmObjects, MappingToOpenSsl) {
    // Pairs with the same OID in both tables, even where the names differ.
    const struct {
        int gm;
        int ossl;
    } cases[] = {
        {GM_NID_sm3, NID_sm3}, {GM_NID_sm3WithSM2, NID_SM2_with_SM3}, {GM_NID_sm2_256, NID_sm2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.gm);
        EXPECT_EQ(gm_nid_to_ossl(c.gm), c.ossl);
        EXPECT_EQ(gm_nid_from_ossl(c.ossl), c.gm);
        const ASN1_OBJECT* o = OBJ_nid2obj(c.ossl);
        // OpenSSL's own content octets for its NID equal the table's DER, so the mapping follows
        // the OID.
        EXPECT_EQ(ByteView(OBJ_get0_data(o), OBJ_length(o)), gm_obj_der(c.gm));
    }
    for (int nid = GM_NID_first; nid <= GM_NID_last; ++nid) {
        const GmObject* o = gm_obj_get(nid);
        // An unmapped object must really be unknown to OpenSSL.
        if (o->osslNid == NID_undef) {
            EXPECT_EQ(OBJ_txt2nid(o->oid), NID_undef) << o->sn;
        }
    }
    // sm2enc has no OpenSSL counterpart, and sha256 has no GM one.
    EXPECT_EQ(gm_nid_to_ossl(GM_NID_sm2enc), NID_undef);
    EXPECT_EQ(gm_nid_from_ossl(NID_sha256), GM_NID_undef);
}

TEST(GmObjects, SignatureCrossReference) {
    int sig = 0;
    // An SM3 digest with an EC public key gives 928, the SM3-SM2 entry.
    ASSERT_TRUE(gm_find_sigid_by_algs(GM_NID_sm3, NID_X9_62_id_ecPublicKey, &sig));
    EXPECT_EQ(sig, 928);
    EXPECT_FALSE(gm_find_sigid_by_algs(GM_NID_sm3, NID_rsaEncryption, &sig));
    int md = 0, pkey = 0;
    ASSERT_TRUE(gm_find_sigid_algs(928, &md, &pkey));
    EXPECT_EQ(md, 920);
    // 408 is the value of NID_X9_62_id_ecPublicKey, the same key type passed above.
    EXPECT_EQ(pkey, 408);
    // sha1WithSM2 has no digest and key pair in the cross-reference.
    EXPECT_FALSE(gm_find_sigid_algs(GM_NID_sha1WithSM2, &md, &pkey));
}

// The two curves: the recommended one is OpenSSL's named SM2 curve, the
// example curve has the parameters of the worked examples.
TEST(GmObjects, Curves) {
    BnCtxPtr ctx(BN_CTX_new());
    EcGroupPtr rec(gm_group_new(GM_NID_sm2_256));
    ASSERT_TRUE(rec);
    EXPECT_EQ(EC_GROUP_get_curve_name(rec.get()), NID_sm2);
    EXPECT_EQ(BN_num_bits(EC_GROUP_get0_order(rec.get())), 256);
    BnPtr gx(BN_new()), gy(BN_new());
    ASSERT_TRUE(EC_POINT_get_affine_coordinates(rec.get(), EC_GROUP_get0_generator(rec.get()),
                                                gx.get(), gy.get(), ctx.get()));
    // BN_bn2hex gives uppercase hex that must be released with OPENSSL_free.
    char* hx = BN_bn2hex(gx.get());
    EXPECT_STREQ(hx, "32C4AE2C1F1981195F9904466A39C9948FE30BBFF2660BE1715A4589334C74C7");
    OPENSSL_free(hx);

    EcGroupPtr ex(gm_group_new(GM_NID_sm2_256v1));
    ASSERT_TRUE(ex);
    EXPECT_EQ(EC_GROUP_check(ex.get(), ctx.get()), 1);
    BnPtr p(BN_new());
    // Only p is requested; the a and b outputs are passed as null.
    ASSERT_TRUE(EC_GROUP_get_curve(ex.get(), p.get(), nullptr, nullptr, ctx.get()));
    char* hp = BN_bn2hex(p.get());
    EXPECT_STREQ(hp, "8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3");
    OPENSSL_free(hp);
    char* hn = BN_bn2hex(EC_GROUP_get0_order(ex.get()));
    EXPECT_STREQ(hn, "8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7");
    OPENSSL_free(hn);

    EXPECT_EQ(gm_group_curve(rec.get()), GM_NID_sm2_256);
    EXPECT_EQ(gm_group_curve(ex.get()), GM_NID_sm2_256v1);
    EcGroupPtr p256(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    // A standard curve outside the GM table is reported as GM_NID_undef.
    EXPECT_EQ(gm_group_curve(p256.get()), GM_NID_undef);
    // A NID that names no curve yields no group.
    EXPECT_EQ(gm_group_new(GM_NID_sm3), nullptr);
}

}  // namespace
}  // namespace zr::gm
