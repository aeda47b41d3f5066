/*
 * Builds and parses SM2 digital envelopes on top of OpenSSL's PKCS7 structures. gm_envelope_encode
 * draws a random SM4 key and IV, SM4-CBC-encrypts the data, SM2-encrypts the key to the
 * certificate, turns that ciphertext into a DER WrapChip, fills a standard envelopedData and has
 * gm_pkcs7_encode write it under the GM envelopedData type. gm_envelope_decode goes back through
 * gm_pkcs7_decode, picks a recipient info and copies the raw key ciphertext, the algorithm OIDs,
 * the IV and the content into a GmEnvelope. gm_envelope_open then decrypts the key and the
 * content. The helpers in the anonymous namespace keep no shared state.
 */
#include "crypto/pkcs7/gm_envelope.h"

#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include <climits>

#include "base/OsslPtr.h"
#include "crypto/ec/sm2_enc.h"
#include "crypto/gm_rand.h"
#include "crypto/objects/gm_objects.h"
#include "crypto/pkcs7/gm_pkcs7.h"
#include "crypto/pkcs7/wrapchip.h"
#include "crypto/sm2dsa/sm2_key.h"
#include "crypto/sm4/sm4.h"

namespace zr::gm {
namespace {

using RecipInfoPtr = OsslPtr<PKCS7_RECIP_INFO, PKCS7_RECIP_INFO_free>;

// Passing 1 forces numeric dotted form. OBJ_obj2txt reports the full length even when it
// truncates, so n of 128 or more means the text did not fit; that case and any failure give an
// empty string.
std::string OidText(const ASN1_OBJECT* obj) {
    char buf[128];
    const int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
    return std::string(buf, static_cast<size_t>(n));
}

// Copies the string's contents. The caller passes a non-null string, and both call sites have
// checked this first.
std::vector<uint8_t> Bytes(const ASN1_STRING* s) {
    const uint8_t* p = ASN1_STRING_get0_data(s);
    return std::vector<uint8_t>(p, p + ASN1_STRING_length(s));
}

// ASN.1 lengths are int, so a view longer than INT_MAX is refused before the cast.
bool SetOctets(ASN1_OCTET_STRING* s, ByteView v) {
    return v.size() <= INT_MAX &&
           ASN1_OCTET_STRING_set(s, v.data(), static_cast<int>(v.size())) == 1;
}

// The recipient info: issuer and serial of the certificate, SM2ENC without
// parameters, the wrapped key.
PKCS7_RECIP_INFO* NewRecipient(const X509* cert, ByteView wrapChip) {
    // Any early return frees the partly built info through ri.
    RecipInfoPtr ri(PKCS7_RECIP_INFO_new());
    if (!ri || ASN1_INTEGER_set(ri->version, 0) != 1 ||
        X509_NAME_set(&ri->issuer_and_serial->issuer, X509_get_issuer_name(cert)) != 1) {
        return nullptr;
    }
    // The serial is duplicated so the info owns its own copy. The serial that PKCS7_RECIP_INFO_new
    // made is freed before it is replaced.
    Asn1IntegerPtr serial(ASN1_INTEGER_dup(X509_get0_serialNumber(cert)));
    if (!serial) return nullptr;
    ASN1_INTEGER_free(ri->issuer_and_serial->serial);
    ri->issuer_and_serial->serial = serial.release();
    // X509_ALGOR_set0 takes the object only on success, hence the release afterwards. V_ASN1_UNDEF
    // leaves the parameter absent.
    Asn1ObjectPtr sm2enc(gm_obj_new(GM_NID_sm2enc));
    if (!sm2enc || X509_ALGOR_set0(ri->key_enc_algor, sm2enc.get(), V_ASN1_UNDEF, nullptr) != 1) {
        return nullptr;
    }
    sm2enc.release();
    // encryptedKey carries the DER WrapChip, not the raw 04 || x || y || C2 || C3 bytes.
    if (!SetOctets(ri->enc_key, wrapChip)) return nullptr;
    return ri.release();
}

// Content type sm2-pkcs7-data, SM4-CBC with the IV, the ciphertext.
bool FillContent(PKCS7_ENC_CONTENT* ec, ByteView iv, ByteView cipher) {
    // Replaces whatever content type the structure had with the GM data type; the old object is
    // freed first.
    Asn1ObjectPtr data(gm_obj_new(GM_NID_sm2_pkcs7_data));
    if (!data) return false;
    ASN1_OBJECT_free(ec->content_type);
    ec->content_type = data.release();
    // The IV becomes the OCTET STRING parameter. The algorithm owns it only once set0 succeeds,
    // which is why it is released after the check.
    Asn1OctetStringPtr ivParam(ASN1_OCTET_STRING_new());
    if (!ivParam || !SetOctets(ivParam.get(), iv) ||
        X509_ALGOR_set0(ec->algorithm, OBJ_nid2obj(NID_sm4_cbc), V_ASN1_OCTET_STRING,
                        ivParam.get()) != 1) {
        return false;
    }
    ivParam.release();
    // Created here when the content has no encrypted-data string yet.
    if (ec->enc_data == nullptr) ec->enc_data = ASN1_OCTET_STRING_new();
    return ec->enc_data != nullptr && SetOctets(ec->enc_data, cipher);
}

// Whether the recipient info names the certificate (issuer and serial).
bool IsRecipient(const PKCS7_RECIP_INFO* ri, const X509* cert) {
    // Null-safe: an info lacking issuer or serial never matches.
    const PKCS7_ISSUER_AND_SERIAL* ias = ri == nullptr ? nullptr : ri->issuer_and_serial;
    return ias != nullptr && ias->issuer != nullptr && ias->serial != nullptr &&
           X509_NAME_cmp(ias->issuer, X509_get_issuer_name(cert)) == 0 &&
           ASN1_INTEGER_cmp(ias->serial, X509_get0_serialNumber(cert)) == 0;
}

}  // namespace

std::optional<std::vector<uint8_t>> gm_envelope_encode(const X509* cert, ByteView data) {
    if (cert == nullptr) return std::nullopt;
    const EVP_PKEY* pub = X509_get0_pubkey(cert);
    // Accepts SM2 keys and EC keys on a GM curve; anything else yields nullopt before any random
    // bytes are drawn.
    if (!sm2_pkey_is_sm2(pub)) return std::nullopt;

    // The content key lives in SecureBytes; the IV is public and sits in a plain vector.
    SecureBytes key(SM4_KEY_LENGTH);
    std::vector<uint8_t> iv(SM4_BLOCK_SIZE);
    if (!gm_rand_bytes(key.data(), key.size()) || !gm_rand_bytes(iv.data(), iv.size())) {
        return std::nullopt;
    }
    const ByteView keyView(key.data(), key.size());
    // Both ciphertexts are computed before either is checked.
    std::optional<std::vector<uint8_t>> content = sm4_cbc_encrypt(keyView, iv, data);
    std::optional<std::vector<uint8_t>> wrapped = sm2_encrypt_bytes(pub, keyView);
    if (!content || !wrapped) return std::nullopt;
    // For the 16-byte key the raw SM2 ciphertext is 97 + 16 = 113 bytes, which is re-encoded here
    // as a WrapChip.
    std::optional<std::vector<uint8_t>> wrapChip = sm2_ciphertext_to_der(*wrapped);
    if (!wrapChip) return std::nullopt;

    // Built as a standard envelopedData (version 0), written with the GM type.
    Pkcs7Ptr p7(PKCS7_new());
    // PKCS7_set_type creates the envelope together with its encrypted content. FillContent then
    // overrides the content type and algorithm it chose.
    if (!p7 || PKCS7_set_type(p7.get(), NID_pkcs7_enveloped) != 1 ||
        !FillContent(p7->d.enveloped->enc_data, iv, *content)) {
        return std::nullopt;
    }
    // On success PKCS7_add_recipient_info pushes ri onto the envelope's stack, so ri is released.
    // On failure ri still frees it.
    RecipInfoPtr ri(NewRecipient(cert, *wrapChip));
    if (!ri || PKCS7_add_recipient_info(p7.get(), ri.get()) != 1) return std::nullopt;
    ri.release();
    // Only the outer ContentInfo gets the GM type; the envelope inside keeps the standard form
    // built above.
    return gm_pkcs7_encode(p7.get(), GM_NID_sm2_pkcs7_envelopedData);
}

std::optional<GmEnvelope> gm_envelope_decode(ByteView der, const X509* recipient) {
    int gmType = GM_NID_undef;
    // Both a GM and a standard envelope decode to a standard enveloped PKCS7; gmType tells them
    // apart.
    Pkcs7Ptr p7(gm_pkcs7_decode(der, &gmType));
    if (!p7 || OBJ_obj2nid(p7->type) != NID_pkcs7_enveloped || p7->d.enveloped == nullptr) {
        return std::nullopt;
    }
    const PKCS7_ENVELOPE* env = p7->d.enveloped;
    const PKCS7_RECIP_INFO* ri = nullptr;
    // Without a recipient the first info is taken; with one, the first whose issuer and serial
    // match. An empty stack leaves ri null and gives nullopt.
    for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(env->recipientinfo); ++i) {
        const PKCS7_RECIP_INFO* candidate = sk_PKCS7_RECIP_INFO_value(env->recipientinfo, i);
        if (recipient == nullptr || IsRecipient(candidate, recipient)) {
            ri = candidate;
            break;
        }
    }
    const PKCS7_ENC_CONTENT* ec = env->enc_data;
    if (ri == nullptr || ri->enc_key == nullptr || ec == nullptr || ec->algorithm == nullptr ||
        ec->enc_data == nullptr) {
        return std::nullopt;
    }
    GmEnvelope out;
    out.gmContentType = gmType == GM_NID_sm2_pkcs7_envelopedData;
    out.keyEncryptionOid = OidText(ri->key_enc_algor->algorithm);
    // Converted back to the raw layout; a WrapChip that fails to parse or has a hash that is not
    // 32 bytes yields nullopt.
    std::optional<std::vector<uint8_t>> wrapped = sm2_ciphertext_from_der(ByteView(
        ASN1_STRING_get0_data(ri->enc_key), static_cast<size_t>(ASN1_STRING_length(ri->enc_key))));
    if (!wrapped) return std::nullopt;
    out.wrappedKey = std::move(*wrapped);
    out.contentEncryptionOid = OidText(ec->algorithm->algorithm);
    // SM4-CBC's IV; anything else would not fit the device's IV field.
    const ASN1_TYPE* param = ec->algorithm->parameter;
    // The parameter must be an OCTET STRING of exactly SM4_BLOCK_SIZE bytes. Any other length is
    // refused.
    if (param == nullptr || param->type != V_ASN1_OCTET_STRING ||
        ASN1_STRING_length(param->value.octet_string) != static_cast<int>(SM4_BLOCK_SIZE)) {
        return std::nullopt;
    }
    out.iv = Bytes(param->value.octet_string);
    out.encryptedContent = Bytes(ec->enc_data);
    return out;
}

std::optional<SecureBytes> gm_envelope_open(const GmEnvelope& envelope, const EVP_PKEY* key) {
    // A decrypted key of any other length than SM4_KEY_LENGTH is refused before SM4 is attempted.
    std::optional<SecureBytes> contentKey = sm2_decrypt_bytes(key, envelope.wrappedKey);
    if (!contentKey || contentKey->size() != SM4_KEY_LENGTH) return std::nullopt;
    return sm4_cbc_decrypt(ByteView(contentKey->data(), contentKey->size()), envelope.iv,
                           envelope.encryptedContent);
}

}  // namespace zr::gm
