/*
 * Holds a fixed table of GM objects, indexed by number minus GM_NID_first, and answers lookups by
 * name, OID text, DER octets and OpenSSL NID. The DER octets are computed once from the OID text
 * and cached. gm_obj_register creates the objects OpenSSL lacks and records the NIDs it chose in
 * g_registered, which gm_nid_to_ossl and gm_nid_from_ossl then read. The two GM curve groups are
 * built here as well.
 */
#include "crypto/objects/gm_objects.h"

#include <openssl/objects.h>

#include <array>
#include <atomic>
#include <vector>

#include "base/OsslPtr.h"

namespace zr::gm {
namespace {

// Ordered by number; the index is nid - GM_NID_first.
constexpr GmObject kObjects[] = {
    {GM_NID_sm3, "SM3", "sm3", "1.2.156.10197.1.401", NID_sm3},
    {GM_NID_sm4, "SM4", "sm4", "1.2.156.10197.1.104", NID_undef},
    {GM_NID_sm2_sm3, "SM2-SM3", "sm2-sm3", "1.2.156.10197.1.400", NID_undef},
    {GM_NID_sm1, "SM1", "sm1", "1.2.156.10197.1.102", NID_undef},
    {GM_NID_ssf33, "SSF33", "ssf33", "1.2.156.10197.1.103", NID_undef},
    {GM_NID_sm2dsa, "SM2DSA", "sm2dsa", "1.2.156.10197.1.301.1", NID_undef},
    {GM_NID_sm2dh, "SM2DH", "sm2dh", "1.2.156.10197.1.301.2", NID_undef},
    {GM_NID_sm2enc, "SM2ENC", "sm2enc", "1.2.156.10197.1.301.3", NID_undef},
    {GM_NID_sm3WithSM2, "SM3-SM2", "sm3WithSM2", "1.2.156.10197.1.501", NID_SM2_with_SM3},
    {GM_NID_sha1WithSM2, "SHA1-SM2", "sha1WithSM2", "1.2.156.10197.1.502", NID_undef},
    {GM_NID_sm2_256, "sm2-256", "sm2-256", "1.2.156.10197.1.301", NID_sm2},
    {GM_NID_sm2_256v1, "sm2-256v1", "sm2-256v1", "1.2.156.10197.1.302", NID_undef},
    {GM_NID_sm2_pkcs7, "sm2-pkcs7", "sm2-pkcs7", "1.2.156.10197.6.1.4.2", NID_undef},
    {GM_NID_sm2_pkcs7_data, "sm2-pkcs7-data", "sm2-pkcs7-data", "1.2.156.10197.6.1.4.2.1",
     NID_undef},
    {GM_NID_sm2_pkcs7_signedData, "sm2-pkcs7-signedData", "sm2-pkcs7-signedData",
     "1.2.156.10197.6.1.4.2.2", NID_undef},
    {GM_NID_sm2_pkcs7_envelopedData, "sm2-pkcs7-envelopedData", "sm2-pkcs7-envelopedData",
     "1.2.156.10197.6.1.4.2.3", NID_undef},
    {GM_NID_sm2_pkcs7_signedAndEnvelopedData, "sm2-pkcs7-signedAndEnvelopedData",
     "sm2-pkcs7-signedAndEnvelopedData", "1.2.156.10197.6.1.4.2.4", NID_undef},
    {GM_NID_sm2_pkcs7_encryptedData, "sm2-pkcs7-encryptedData", "sm2-pkcs7-encryptedData",
     "1.2.156.10197.6.1.4.2.5", NID_undef},
    {GM_NID_sm2_pkcs7_keyAgreementInf, "sm2-pkcs7-keyAgreementInf", "sm2-pkcs7-keyAgreementInf",
     "1.2.156.10197.6.1.4.2.6", NID_undef},
};
constexpr size_t kCount = sizeof(kObjects) / sizeof(kObjects[0]);
// Together with the numeric order, this check makes gm_obj_get's index arithmetic hold: 931 maps
// to index 11, the sm2-256v1 entry.
static_assert(kCount == GM_NID_last - GM_NID_first + 1, "one entry per number");

// The numbers OpenSSL gave the objects it lacks, once they are registered
// (gm_obj_register); 0 before.
std::atomic<int> g_registered[kCount];

// DER content octets of every OID, encoded once by OpenSSL from the text.
const std::array<std::vector<uint8_t>, kCount>& DerTable() {
    // Built on the first call; C++ runs the initialiser once even under concurrent first calls. An
    // OID that OBJ_txt2obj rejects leaves its entry empty, and lookups skip empty entries.
    static const std::array<std::vector<uint8_t>, kCount> table = [] {
        std::array<std::vector<uint8_t>, kCount> t;
        for (size_t i = 0; i < kCount; ++i) {
            Asn1ObjectPtr obj(OBJ_txt2obj(kObjects[i].oid, 1));
            if (obj) {
                const uint8_t* p = OBJ_get0_data(obj.get());
                t[i].assign(p, p + OBJ_length(obj.get()));
            }
        }
        return t;
    }();
    return table;
}

// The example curve of the standard's worked examples (256-bit prime field).
constexpr const char* kExampleCurve[] = {
    "8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3",  // p
    "787968B4FA32C3FD2417842E73BBFEFF2F3C848B6831D7E0EC65228B3937E498",  // a
    "63E4C6D3B23B0C849CF84241484BFE48F61D59A5B16BA06E6E12D1DA27C5249A",  // b
    "421DEBD61B62EAB6746434EBC3CC315E32220B3BADD50BDC4C4E6C147FEDD43D",  // Gx
    "0680512BCBB42C07D47349D2153B70C4E5D7FDFCBFA36EA1A85841B9E46E09A2",  // Gy
    "8542D69E4C044F18E8B92435BF6FF7DD297720630485628D5AE74EE7C32E79B7",  // n
};

EC_GROUP* NewExampleGroup() {
    BnPtr v[6];
    for (int i = 0; i < 6; ++i) {
        BIGNUM* bn = nullptr;
        if (BN_hex2bn(&bn, kExampleCurve[i]) == 0) return nullptr;
        v[i].reset(bn);
    }
    BnCtxPtr ctx(BN_CTX_new());
    if (!ctx) return nullptr;
    EcGroupPtr group(EC_GROUP_new_curve_GFp(v[0].get(), v[1].get(), v[2].get(), ctx.get()));
    if (!group) return nullptr;
    EcPointPtr g(EC_POINT_new(group.get()));
    if (!g ||
        !EC_POINT_set_affine_coordinates(group.get(), g.get(), v[3].get(), v[4].get(), ctx.get()) ||
        !EC_GROUP_set_generator(group.get(), g.get(), v[5].get(), BN_value_one())) {
        return nullptr;
    }
    // Explicit encoding, since the curve has no OpenSSL name; DER output carries the full
    // parameters.
    EC_GROUP_set_asn1_flag(group.get(), OPENSSL_EC_EXPLICIT_CURVE);
    return group.release();
}

}  // namespace

const GmObject* gm_obj_get(int nid) {
    // Any number outside 920 to 938 gives null instead of indexing past the table.
    if (nid < GM_NID_first || nid > GM_NID_last) return nullptr;
    return &kObjects[nid - GM_NID_first];
}

int gm_obj_sn2nid(std::string_view sn) {
    for (const auto& o : kObjects) {
        if (sn == o.sn) return o.nid;
    }
    return GM_NID_undef;
}

int gm_obj_ln2nid(std::string_view ln) {
    for (const auto& o : kObjects) {
        if (ln == o.ln) return o.nid;
    }
    return GM_NID_undef;
}

int gm_obj_txt2nid(std::string_view text) {
    // Relies on GM_NID_undef being 0, so a miss falls through: short name, then long name, then
    // dotted OID text.
    if (int nid = gm_obj_sn2nid(text)) return nid;
    if (int nid = gm_obj_ln2nid(text)) return nid;
    for (const auto& o : kObjects) {
        if (text == o.oid) return o.nid;
    }
    return GM_NID_undef;
}

int gm_obj_der2nid(ByteView der) {
    const auto& table = DerTable();
    for (size_t i = 0; i < kCount; ++i) {
        // Compared by content against the cached octets: the octets of 1.2.156.10197.1.401 give
        // GM_NID_sm3.
        if (!table[i].empty() && der == ByteView(table[i])) return kObjects[i].nid;
    }
    return GM_NID_undef;
}

int gm_obj_obj2nid(const ASN1_OBJECT* obj) {
    if (obj == nullptr) return GM_NID_undef;
    // Matched by OID bytes, not by the object's NID, so an object OpenSSL holds under any number
    // is recognised.
    return gm_obj_der2nid(ByteView(OBJ_get0_data(obj), OBJ_length(obj)));
}

ByteView gm_obj_der(int nid) {
    if (gm_obj_get(nid) == nullptr) return {};
    return ByteView(DerTable()[nid - GM_NID_first]);
}

ASN1_OBJECT* gm_obj_new(int nid) {
    const GmObject* o = gm_obj_get(nid);
    if (o == nullptr) return nullptr;
    // OpenSSL's own objects, and those registered with it, are shared:
    // freeing them is a no-op.
    if (const int ossl = gm_nid_to_ossl(nid); ossl != NID_undef) return OBJ_nid2obj(ossl);
    // Reached only while the object has no OpenSSL number: a new object built from the dotted OID.
    return OBJ_txt2obj(o->oid, 1);
}

int gm_nid_to_ossl(int nid) {
    const GmObject* o = gm_obj_get(nid);
    if (o == nullptr) return NID_undef;
    // Objects OpenSSL already knows map to its fixed NID; the rest map to the number
    // gm_obj_register recorded, 0 (NID_undef) until then.
    if (o->osslNid != NID_undef) return o->osslNid;
    return g_registered[nid - GM_NID_first].load(std::memory_order_acquire);
}

int gm_nid_from_ossl(int osslNid) {
    if (osslNid == NID_undef) return GM_NID_undef;
    for (const auto& o : kObjects) {
        if (gm_nid_to_ossl(o.nid) == osslNid) return o.nid;
    }
    return GM_NID_undef;
}

bool gm_obj_register() {
    for (size_t i = 0; i < kCount; ++i) {
        const GmObject& o = kObjects[i];
        // A name OpenSSL already gives to another object keeps OpenSSL's
        // meaning ("SM2-SM3" is its sm3WithSM2).
        const char* sn = OBJ_sn2nid(o.sn) == NID_undef ? o.sn : nullptr;
        const char* ln = OBJ_ln2nid(o.ln) == NID_undef ? o.ln : nullptr;
        if (o.osslNid != NID_undef) {
            // OpenSSL has the OID under names of its own: the GM names join
            // as aliases of its number (its own names still come back for
            // the number).
            if (sn == nullptr && ln == nullptr) continue;
            const ByteView der = gm_obj_der(o.nid);
            // The alias reuses OpenSSL's NID and the cached DER octets; OBJ_add_object returns
            // that NID on success, which the check below relies on.
            Asn1ObjectPtr alias(ASN1_OBJECT_create(o.osslNid, const_cast<uint8_t*>(der.data()),
                                                   static_cast<int>(der.size()), sn, ln));
            if (!alias || OBJ_add_object(alias.get()) != o.osslNid) return false;
            continue;
        }
        // Already registered by an earlier call; skipping keeps repeated calls from creating
        // duplicates.
        if (g_registered[i].load(std::memory_order_acquire) != 0) continue;
        // An OID OpenSSL learned elsewhere is reused; only a wholly new one is created, with null
        // in place of names OpenSSL already uses.
        int nid = OBJ_txt2nid(o.oid);
        if (nid == NID_undef) nid = OBJ_create(o.oid, sn, ln);
        if (nid == NID_undef) return false;
        g_registered[i].store(nid, std::memory_order_release);
    }
    return true;
}

bool gm_find_sigid_by_algs(int digestNid, int pkeyNid, int* sigNid) {
    // Only SM3 with id-ecPublicKey maps; every other pair returns false and leaves *sigNid
    // untouched.
    if (digestNid != GM_NID_sm3 || pkeyNid != NID_X9_62_id_ecPublicKey) return false;
    if (sigNid != nullptr) *sigNid = GM_NID_sm3WithSM2;
    return true;
}

bool gm_find_sigid_algs(int sigNid, int* digestNid, int* pkeyNid) {
    if (sigNid != GM_NID_sm3WithSM2) return false;
    if (digestNid != nullptr) *digestNid = GM_NID_sm3;
    if (pkeyNid != nullptr) *pkeyNid = NID_X9_62_id_ecPublicKey;
    return true;
}

EC_GROUP* gm_group_new(int curveNid) {
    switch (curveNid) {
        case GM_NID_sm2_256:
            // The recommended curve comes from OpenSSL's named curve; the example curve is built
            // anew on each call, and the caller owns it.
            return EC_GROUP_new_by_curve_name(NID_sm2);
        case GM_NID_sm2_256v1:
            return NewExampleGroup();
        default:
            return nullptr;
    }
}

int gm_group_curve(const EC_GROUP* group) {
    if (group == nullptr) return GM_NID_undef;
    // A named SM2 group is recognised by name without comparing parameters.
    if (EC_GROUP_get_curve_name(group) == NID_sm2) return GM_NID_sm2_256;
    // Reference groups built once and kept for the process; one that failed to build is null and
    // skipped below.
    static const EC_GROUP* const recommended = gm_group_new(GM_NID_sm2_256);
    static const EC_GROUP* const example = gm_group_new(GM_NID_sm2_256v1);
    BnCtxPtr ctx(BN_CTX_new());
    // EC_GROUP_cmp returns 0 for equal groups, so an explicit group with the recommended curve's
    // parameters also counts as sm2-256.
    if (recommended != nullptr && EC_GROUP_cmp(group, recommended, ctx.get()) == 0) {
        return GM_NID_sm2_256;
    }
    if (example != nullptr && EC_GROUP_cmp(group, example, ctx.get()) == 0) {
        return GM_NID_sm2_256v1;
    }
    return GM_NID_undef;
}

}  // namespace zr::gm
