/*
 * Maps five GM content types to and from their standard OpenSSL twins at the DER boundary. kTwins
 * is the single table that both directions consult through FindTwin. Decoding lets d2i_PKCS7 read
 * the GM content as an opaque ANY, then re-parses that ANY with the twin's ASN.1 item into a fresh
 * PKCS7 of the twin type. Encoding packs the twin's content back into an ANY under a new
 * ContentInfo that carries the GM OID. Both directions produce their DER through Encode.
 */
#include "crypto/pkcs7/gm_pkcs7.h"

#include <openssl/objects.h>

#include <climits>

#include "base/OsslPtr.h"
#include "crypto/objects/gm_objects.h"

namespace zr::gm {
namespace {

struct Twin {
    int gm;
    int ossl;
    const ASN1_ITEM* (*item)();  // null for data, an OCTET STRING
};

// Each GM NID appears once, so the first match in FindTwin is the only one.
constexpr Twin kTwins[] = {
    {GM_NID_sm2_pkcs7_data, NID_pkcs7_data, nullptr},
    {GM_NID_sm2_pkcs7_signedData, NID_pkcs7_signed, PKCS7_SIGNED_it},
    {GM_NID_sm2_pkcs7_envelopedData, NID_pkcs7_enveloped, PKCS7_ENVELOPE_it},
    {GM_NID_sm2_pkcs7_signedAndEnvelopedData, NID_pkcs7_signedAndEnveloped, PKCS7_SIGN_ENVELOPE_it},
    {GM_NID_sm2_pkcs7_encryptedData, NID_pkcs7_encrypted, PKCS7_ENCRYPT_it},
};

const Twin* FindTwin(int gmNid) {
    for (const Twin& t : kTwins) {
        if (t.gm == gmNid) return &t;
    }
    return nullptr;
}

// Two-pass i2d: the first call measures, the second writes. A written length that differs from the
// measured one is treated as failure.
std::optional<std::vector<uint8_t>> Encode(const PKCS7* p7) {
    const int len = i2d_PKCS7(p7, nullptr);
    if (len <= 0) return std::nullopt;
    std::vector<uint8_t> der(static_cast<size_t>(len));
    unsigned char* p = der.data();
    if (i2d_PKCS7(p7, &p) != len) return std::nullopt;
    return der;
}

}  // namespace

int gm_pkcs7_twin(int gmNid) {
    const Twin* t = FindTwin(gmNid);
    return t != nullptr ? t->ossl : NID_undef;
}

PKCS7* gm_pkcs7_decode(ByteView der, int* gmType) {
    // Reset first, so every failure leaves GM_NID_undef.
    if (gmType != nullptr) *gmType = GM_NID_undef;
    // d2i takes a long length, so larger inputs are refused.
    if (der.empty() || der.size() > LONG_MAX) return nullptr;
    const unsigned char* p = der.data();
    Pkcs7Ptr outer(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
    // p must end exactly at the input's end, so trailing bytes after the ContentInfo are rejected.
    if (!outer || p != der.end()) return nullptr;
    const int gm = gm_obj_obj2nid(outer->type);
    const Twin* twin = FindTwin(gm);
    // A type with no twin is returned as OpenSSL decoded it. gmType stays GM_NID_undef in that
    // case.
    if (twin == nullptr) return outer.release();

    // OpenSSL holds the GM content as "other": an ANY of the twin's form.
    Pkcs7Ptr inner(PKCS7_new());
    if (!inner) return nullptr;
    inner->type = OBJ_nid2obj(twin->ossl);
    const ASN1_TYPE* other = outer->d.other;
    // A GM ContentInfo without content yields a twin with null content and still reports the GM
    // type.
    if (other != nullptr) {
        if (twin->item == nullptr) {
            if (other->type != V_ASN1_OCTET_STRING) return nullptr;
            inner->d.data = ASN1_OCTET_STRING_dup(other->value.octet_string);
        } else {
            if (other->type != V_ASN1_SEQUENCE) return nullptr;
            inner->d.ptr =
                static_cast<char*>(ASN1_item_unpack(other->value.sequence, twin->item()));
        }
        // d.ptr shares the union with d.data, so this one check catches a failed dup or a failed
        // unpack.
        if (inner->d.ptr == nullptr) return nullptr;
    }
    if (gmType != nullptr) *gmType = gm;
    return inner.release();
}

std::optional<std::vector<uint8_t>> gm_pkcs7_encode(const PKCS7* p7, int gmType) {
    if (p7 == nullptr) return std::nullopt;
    if (gmType == GM_NID_undef) return Encode(p7);
    const Twin* twin = FindTwin(gmType);
    if (twin == nullptr || OBJ_obj2nid(p7->type) != twin->ossl) return std::nullopt;

    Pkcs7Ptr outer(PKCS7_new());
    if (!outer) return std::nullopt;
    // The GM object is owned by outer and is freed with it.
    outer->type = gm_obj_new(gmType);
    if (outer->type == nullptr) return std::nullopt;
    // Absent content stays absent, mirroring the null-content case of decoding.
    if (p7->d.ptr != nullptr) {
        Asn1TypePtr any(ASN1_TYPE_new());
        if (!any) return std::nullopt;
        if (twin->item == nullptr) {
            ASN1_OCTET_STRING* data = ASN1_OCTET_STRING_dup(p7->d.data);
            if (data == nullptr) return std::nullopt;
            ASN1_TYPE_set(any.get(), V_ASN1_OCTET_STRING, data);
        } else {
            // Writes the twin's structure as DER into a string, which is then stored as a SEQUENCE
            // ANY; ASN1_TYPE_set takes ownership of it.
            ASN1_STRING* seq = ASN1_item_pack(p7->d.ptr, twin->item(), nullptr);
            if (seq == nullptr) return std::nullopt;
            ASN1_TYPE_set(any.get(), V_ASN1_SEQUENCE, seq);
        }
        outer->d.other = any.release();
    }
    return Encode(outer.get());
}

}  // namespace zr::gm
