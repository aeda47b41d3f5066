// The SM2 ASN.1 key method (key id 408, PEM name "SM2"): the encodings of
// OpenSSL's elliptic-curve method (named-curve OID or explicit ECParameters,
// SubjectPublicKeyInfo, PKCS#8 around an ECPrivateKey without parameters),
// with the GM example curve known by its OID, SM2 texts in the listings, SM3
// as the default digest and the GM algorithm identifiers in PKCS#7 and CMS.
// The functions OpenSSL 3 gives no way to set (the traditional ECPrivateKey
// form, PKCS#8 decoding with a library context, the move of a key into a
// provider) are copied from OpenSSL's elliptic-curve method, which keeps its
// keys the same way (an EC_KEY). OpenSSL 3 decodes public keys in its
// providers; it reaches the method's own public-key decoder only for keys
// of an engine.
// Failures are queued in the module's SM2 EC library.
#include <openssl/asn1.h>
#include <openssl/cms.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <vector>

#include "base/OsslPtr.h"
#include "crypto/err/gm_err.h"
#include "crypto/keymeth/sm2_keymeth_internal.h"
#include "crypto/objects/gm_objects.h"
#include "crypto/sm2dsa/sm2dsa.h"

namespace zr::gm::keymeth {
namespace {

constexpr char kParamDecodeFn[] = "sm2_type2param";
constexpr char kParamEncodeFn[] = "sm2_param2type";
constexpr char kPubDecodeFn[] = "sm2_pub_decode";
constexpr char kPubEncodeFn[] = "sm2_pub_encode";
constexpr char kPrivEncodeFn[] = "sm2_priv_encode";
constexpr char kPrintFn[] = "do_sm2_print";

const EC_GROUP* GroupOf(const EVP_PKEY* pkey) {
    const EC_KEY* ec = EcKeyOf(pkey);
    return ec != nullptr ? EC_KEY_get0_group(ec) : nullptr;
}

// The group an AlgorithmIdentifier's parameter names: a curve OID (the GM
// example curve's included) or explicit ECParameters.
EC_GROUP* GroupFromParam(int ptype, const void* pval) {
    EC_GROUP* group = nullptr;
    if (ptype == V_ASN1_OBJECT) {
        group = GroupByCurveNid(OBJ_obj2nid(static_cast<const ASN1_OBJECT*>(pval)));
    } else if (ptype == V_ASN1_SEQUENCE) {
        const auto* s = static_cast<const ASN1_STRING*>(pval);
        const unsigned char* p = ASN1_STRING_get0_data(s);
        group = d2i_ECPKParameters(nullptr, &p, ASN1_STRING_length(s));
    }
    if (group == nullptr) GM_SM2EC_ERR(kParamDecodeFn, GM_R_DECODE_ERROR);
    return group;
}

// The group as an AlgorithmIdentifier parameter: its OID when it is a named
// curve, else explicit ECParameters. *pval is owned by the caller (an
// ASN1_STRING for explicit parameters).
bool ParamFromGroup(const EC_GROUP* group, int* ptype, void** pval) {
    if (group == nullptr) {
        GM_SM2EC_ERR(kParamEncodeFn, GM_R_EC_MISSING_PARAMETERS);
        return false;
    }
    const int nid = EC_GROUP_get_curve_name(group);
    if ((EC_GROUP_get_asn1_flag(group) & OPENSSL_EC_NAMED_CURVE) != 0 && nid != NID_undef) {
        ASN1_OBJECT* obj = OBJ_nid2obj(nid);
        if (obj == nullptr || OBJ_length(obj) == 0) {
            GM_SM2EC_ERR(kParamEncodeFn, GM_R_EC_MISSING_PARAMETERS);
            return false;
        }
        *ptype = V_ASN1_OBJECT;
        *pval = obj;
        return true;
    }
    unsigned char* der = nullptr;
    const int len = i2d_ECPKParameters(group, &der);
    OsslBytesPtr owned(der);
    Asn1StringPtr s(ASN1_STRING_new());
    if (len <= 0 || !s) {
        GM_SM2EC_ERR(kParamEncodeFn, GM_R_EC_LIB);
        return false;
    }
    ASN1_STRING_set0(s.get(), owned.release(), len);
    *ptype = V_ASN1_SEQUENCE;
    *pval = s.release();
    return true;
}

void FreeParam(int ptype, void* pval) {
    if (ptype == V_ASN1_SEQUENCE) ASN1_STRING_free(static_cast<ASN1_STRING*>(pval));
}

// The key to encode and its group as an algorithm parameter; null (with
// (func, reason) queued) when either is missing.
const EC_KEY* KeyForEncoding(const EVP_PKEY* pkey, const char* func, int reason, int* ptype,
                             void** pval) {
    const EC_KEY* ec = EcKeyOf(pkey);
    if (ec == nullptr || !ParamFromGroup(EC_KEY_get0_group(ec), ptype, pval)) {
        gm_err_raise(GmErrLib::kSm2Ec, reason, func);
        return nullptr;
    }
    return ec;
}

int PubDecode(EVP_PKEY* pkey, const X509_PUBKEY* pub) {
    const unsigned char* p = nullptr;
    int plen = 0;
    X509_ALGOR* alg = nullptr;
    if (X509_PUBKEY_get0_param(nullptr, &p, &plen, &alg, pub) != 1) {
        GM_SM2EC_ERR(kPubDecodeFn, GM_R_EC_LIB);
        return 0;
    }
    int ptype = 0;
    const void* pval = nullptr;
    X509_ALGOR_get0(nullptr, &ptype, &pval, alg);
    EcGroupPtr group(GroupFromParam(ptype, pval));
    EcKeyPtr ec(EC_KEY_new());
    if (!group || !ec || EC_KEY_set_group(ec.get(), group.get()) != 1) {
        GM_SM2EC_ERR(kPubDecodeFn, GM_R_EC_LIB);
        return 0;
    }
    EC_KEY* raw = ec.get();
    if (o2i_ECPublicKey(&raw, &p, plen) == nullptr) {
        GM_SM2EC_ERR(kPubDecodeFn, GM_R_DECODE_ERROR);
        return 0;
    }
    return AssignKey(pkey, std::move(ec));
}

int PubEncode(X509_PUBKEY* pub, const EVP_PKEY* pkey) {
    int ptype = 0;
    void* pval = nullptr;
    const EC_KEY* ec = KeyForEncoding(pkey, kPubEncodeFn, GM_R_EC_LIB, &ptype, &pval);
    if (ec == nullptr) return 0;
    unsigned char* penc = nullptr;
    const int penclen = i2o_ECPublicKey(ec, &penc);
    OsslBytesPtr owned(penc);
    if (penclen <= 0 ||
        X509_PUBKEY_set0_param(pub, OBJ_nid2obj(EVP_PKEY_EC), ptype, pval, penc, penclen) != 1) {
        FreeParam(ptype, pval);
        GM_SM2EC_ERR(kPubEncodeFn, GM_R_EC_LIB);
        return 0;
    }
    owned.release();  // the public key holds it now
    return 1;
}

int PubCmp(const EVP_PKEY* a, const EVP_PKEY* b) {
    const EC_KEY* ka = EcKeyOf(a);
    const EC_KEY* kb = EcKeyOf(b);
    if (ka == nullptr || kb == nullptr) return -2;
    const EC_POINT* pa = EC_KEY_get0_public_key(ka);
    const EC_POINT* pb = EC_KEY_get0_public_key(kb);
    if (pa == nullptr || pb == nullptr) return -2;
    const int r = EC_POINT_cmp(EC_KEY_get0_group(kb), pa, pb, nullptr);
    return r == 0 ? 1 : r == 1 ? 0 : -2;
}

int PrivEncode(PKCS8_PRIV_KEY_INFO* p8, const EVP_PKEY* pkey) {
    int ptype = 0;
    void* pval = nullptr;
    const EC_KEY* ec = KeyForEncoding(pkey, kPrivEncodeFn, GM_R_DECODE_ERROR, &ptype, &pval);
    if (ec == nullptr) return 0;
    // The parameters travel in the algorithm, not inside the ECPrivateKey.
    EcKeyPtr copy(EC_KEY_dup(ec));
    if (!copy) {
        FreeParam(ptype, pval);
        GM_SM2EC_ERR(kPrivEncodeFn, GM_R_MALLOC_FAILURE);
        return 0;
    }
    EC_KEY_set_enc_flags(copy.get(), EC_KEY_get_enc_flags(copy.get()) | EC_PKEY_NO_PARAMETERS);
    unsigned char* der = nullptr;
    const int len = i2d_ECPrivateKey(copy.get(), &der);
    if (len <= 0) {
        FreeParam(ptype, pval);
        GM_SM2EC_ERR(kPrivEncodeFn, GM_R_EC_LIB);
        return 0;
    }
    if (PKCS8_pkey_set0(p8, OBJ_nid2obj(EVP_PKEY_EC), 0, ptype, pval, der, len) != 1) {
        OPENSSL_clear_free(der, static_cast<size_t>(len));
        FreeParam(ptype, pval);
        GM_SM2EC_ERR(kPrivEncodeFn, GM_R_MALLOC_FAILURE);
        return 0;
    }
    return 1;
}

enum class PrintKind { kPrivate, kPublic, kParameters };

int Print(BIO* bp, const EVP_PKEY* pkey, int indent, PrintKind kind) {
    const EC_KEY* ec = EcKeyOf(pkey);
    const EC_GROUP* group = ec != nullptr ? EC_KEY_get0_group(ec) : nullptr;
    if (group == nullptr) {
        GM_SM2EC_ERR(kPrintFn, GM_R_PASSED_NULL_PARAMETER);
        return 0;
    }
    const char* title = kind == PrintKind::kPrivate  ? "SM2-Private-Key"
                        : kind == PrintKind::kPublic ? "SM2-Public-Key"
                                                     : "SM2-Parameters";
    if (BIO_indent(bp, indent, 128) != 1 ||
        BIO_printf(bp, "%s: (%d bit)\n", title, EC_GROUP_order_bits(group)) <= 0) {
        GM_SM2EC_ERR(kPrintFn, GM_R_EC_LIB);
        return 0;
    }
    const BIGNUM* priv = EC_KEY_get0_private_key(ec);
    if (kind == PrintKind::kPrivate && priv != nullptr) {
        std::vector<unsigned char> d(static_cast<size_t>(BN_num_bytes(EC_GROUP_get0_order(group))));
        const bool ok = BN_bn2binpad(priv, d.data(), static_cast<int>(d.size())) >= 0 &&
                        BIO_printf(bp, "%*spriv:\n", indent, "") > 0 &&
                        ASN1_buf_print(bp, d.data(), d.size(), indent + 4) == 1;
        OPENSSL_cleanse(d.data(), d.size());
        if (!ok) {
            GM_SM2EC_ERR(kPrintFn, GM_R_EC_LIB);
            return 0;
        }
    }
    const EC_POINT* pub = EC_KEY_get0_public_key(ec);
    if (kind != PrintKind::kParameters && pub != nullptr) {
        unsigned char* buf = nullptr;
        const size_t len = EC_POINT_point2buf(group, pub, EC_KEY_get_conv_form(ec), &buf, nullptr);
        const OsslBytesPtr owned(buf);
        const bool ok = len > 0 && BIO_printf(bp, "%*spub: \n", indent, "") > 0 &&
                        ASN1_buf_print(bp, buf, len, indent + 4) == 1;
        if (!ok) {
            GM_SM2EC_ERR(kPrintFn, GM_R_EC_LIB);
            return 0;
        }
    }
    if (ECPKParameters_print(bp, group, indent) != 1) {
        GM_SM2EC_ERR(kPrintFn, GM_R_EC_LIB);
        return 0;
    }
    return 1;
}

int PrivPrint(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
    return Print(bp, pkey, indent, PrintKind::kPrivate);
}
int PubPrint(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
    return Print(bp, pkey, indent, PrintKind::kPublic);
}
int ParamPrint(BIO* bp, const EVP_PKEY* pkey, int indent, ASN1_PCTX*) {
    return Print(bp, pkey, indent, PrintKind::kParameters);
}

int Size(const EVP_PKEY* pkey) {
    return SM2DSA_size(pkey);
}

int Bits(const EVP_PKEY* pkey) {
    const EC_GROUP* group = GroupOf(pkey);
    return group != nullptr ? EC_GROUP_order_bits(group) : 0;
}

int ParamDecode(EVP_PKEY* pkey, const unsigned char** pder, int derlen) {
    EcGroupPtr group;
    if (derlen > 0 && **pder == V_ASN1_OBJECT) {
        Asn1ObjectPtr oid(d2i_ASN1_OBJECT(nullptr, pder, derlen));
        if (oid) group.reset(GroupByCurveNid(OBJ_obj2nid(oid.get())));
    } else {
        group.reset(d2i_ECPKParameters(nullptr, pder, derlen));
    }
    EcKeyPtr ec(EC_KEY_new());
    if (!group || !ec || EC_KEY_set_group(ec.get(), group.get()) != 1) {
        GM_SM2EC_ERR(kParamDecodeFn, GM_R_DECODE_ERROR);
        return 0;
    }
    return AssignKey(pkey, std::move(ec));
}

int ParamEncode(const EVP_PKEY* pkey, unsigned char** pder) {
    const EC_GROUP* group = GroupOf(pkey);
    if (group == nullptr) {
        GM_SM2EC_ERR(kParamEncodeFn, GM_R_EC_MISSING_PARAMETERS);
        return 0;
    }
    return i2d_ECPKParameters(group, pder);
}

int ParamMissing(const EVP_PKEY* pkey) {
    return GroupOf(pkey) == nullptr ? 1 : 0;
}

int ParamCopy(EVP_PKEY* to, const EVP_PKEY* from) {
    const EC_GROUP* group = GroupOf(from);
    if (group == nullptr) return 0;
    auto* ec = const_cast<EC_KEY*>(EcKeyOf(to));
    if (ec == nullptr) {
        EcKeyPtr fresh(EC_KEY_new());
        if (!fresh || EC_KEY_set_group(fresh.get(), group) != 1) return 0;
        return AssignKey(to, std::move(fresh));
    }
    return EC_KEY_set_group(ec, group);
}

int ParamCmp(const EVP_PKEY* a, const EVP_PKEY* b) {
    const EC_GROUP* ga = GroupOf(a);
    const EC_GROUP* gb = GroupOf(b);
    if (ga == nullptr || gb == nullptr) return -2;
    const int r = EC_GROUP_cmp(ga, gb, nullptr);
    return r == 0 ? 1 : r == 1 ? 0 : -2;
}

// The signature algorithm of a digest with an id-ecPublicKey key: the GM
// cross-reference first (SM3 gives sm3WithSM2), then OpenSSL's.
int SignatureNid(int digestNid) {
    int gmSig = GM_NID_undef;
    if (gm_find_sigid_by_algs(gm_nid_from_ossl(digestNid), EVP_PKEY_EC, &gmSig)) {
        return gm_nid_to_ossl(gmSig);
    }
    int sig = NID_undef;
    return OBJ_find_sigid_by_algs(&sig, digestNid, EVP_PKEY_EC) == 1 ? sig : NID_undef;
}

// Writes the signature algorithm of the signer's digest, without
// parameters.
int SetSignatureAlgorithm(X509_ALGOR* digestAlg, X509_ALGOR* sigAlg) {
    if (digestAlg == nullptr || sigAlg == nullptr) return -1;
    const ASN1_OBJECT* digest = nullptr;
    X509_ALGOR_get0(&digest, nullptr, nullptr, digestAlg);
    const int sig = digest != nullptr ? SignatureNid(OBJ_obj2nid(digest)) : NID_undef;
    if (sig == NID_undef) return -1;
    return X509_ALGOR_set0(sigAlg, OBJ_nid2obj(sig), V_ASN1_UNDEF, nullptr) == 1 ? 1 : -1;
}

int Ctrl(EVP_PKEY*, int op, long arg1, void* arg2) {
    X509_ALGOR* digestAlg = nullptr;
    X509_ALGOR* sigAlg = nullptr;
    switch (op) {
        case ASN1_PKEY_CTRL_PKCS7_SIGN:
            if (arg1 != 0) return 1;
            PKCS7_SIGNER_INFO_get0_algs(static_cast<PKCS7_SIGNER_INFO*>(arg2), nullptr, &digestAlg,
                                        &sigAlg);
            return SetSignatureAlgorithm(digestAlg, sigAlg);
        case ASN1_PKEY_CTRL_CMS_SIGN:
            if (arg1 != 0) return 1;
            CMS_SignerInfo_get0_algs(static_cast<CMS_SignerInfo*>(arg2), nullptr, nullptr,
                                     &digestAlg, &sigAlg);
            return SetSignatureAlgorithm(digestAlg, sigAlg);
        case ASN1_PKEY_CTRL_PKCS7_ENCRYPT: {
            if (arg1 != 0) return 1;
            X509_ALGOR* alg = nullptr;
            PKCS7_RECIP_INFO_get0_alg(static_cast<PKCS7_RECIP_INFO*>(arg2), &alg);
            const int sm2enc = gm_nid_to_ossl(GM_NID_sm2enc);
            if (alg == nullptr || sm2enc == NID_undef) return -1;
            return X509_ALGOR_set0(alg, OBJ_nid2obj(sm2enc), V_ASN1_NULL, nullptr) == 1 ? 1 : -1;
        }
        case ASN1_PKEY_CTRL_DEFAULT_MD_NID:
            *static_cast<int*>(arg2) = NID_sm3;
            return 2;
        default:
            return -2;
    }
}

}  // namespace

EVP_PKEY_ASN1_METHOD* MakeAsn1Method() {
    OsslPtr<EVP_PKEY_ASN1_METHOD, EVP_PKEY_asn1_free> owned(
        EVP_PKEY_asn1_new(EVP_PKEY_EC, 0, "SM2", "OpenSSL SM2 algorithm"));
    const EVP_PKEY_ASN1_METHOD* ec = EVP_PKEY_asn1_find(nullptr, EVP_PKEY_EC);
    if (!owned || ec == nullptr) return nullptr;
    EVP_PKEY_ASN1_METHOD* m = owned.release();
    EVP_PKEY_asn1_copy(m, ec);
    EVP_PKEY_asn1_set_public(m, PubDecode, PubEncode, PubCmp, PubPrint, Size, Bits);
    // PKCS#8 decoding stays OpenSSL's: OpenSSL 3 prefers the decoder with a
    // library context that the copy carries, and offers no way to set one.
    EVP_PKEY_asn1_set_private(m, nullptr, PrivEncode, PrivPrint);
    EVP_PKEY_asn1_set_param(m, ParamDecode, ParamEncode, ParamMissing, ParamCopy, ParamCmp,
                            ParamPrint);
    EVP_PKEY_asn1_set_ctrl(m, Ctrl);
    return m;
}

}  // namespace zr::gm::keymeth
