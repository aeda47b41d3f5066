#include "certservice/server/CheckSignatures.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "ZrAsym.h"
#include "ZrDer.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrP10.h"
#include "base/Base64.h"
#include "base/OsslPtr.h"
#include "certservice/device/CertText.h"
#include "certservice/server/RequestTable.h"
#include "certservice/server/ServiceLog.h"
#include "crypto/sm2dsa/sm2_key.h"

namespace zr {

namespace {

// The worker writes its outputs' Base64 in one line, padded.
constexpr Base64Reading kWorkerBase64{};

// The certificate's key as the common library holds it: RSA, or a point of
// the SM2 curve (an elliptic-curve key of another curve is no SM2 key).
bool KeyOf(const X509* cert, ZrAsymKey* key) {
    const EVP_PKEY* publicKey = X509_get0_pubkey(cert);
    const ASN1_BIT_STRING* bits = X509_get0_pubkey_bitstr(cert);
    if (publicKey == nullptr || bits == nullptr || bits->length <= 0) return false;
    const bool rsa = EVP_PKEY_get_base_id(publicKey) == EVP_PKEY_RSA;
    if (!rsa && !gm::sm2_pkey_is_sm2(publicKey)) return false;
    // RSA: the RSAPublicKey; SM2: the point 04 || X || Y.
    return ZrDerDecodePubKey(bits->data, static_cast<uint32_t>(bits->length), key) == ZR_OK &&
           key->type == (rsa ? ZR_KEY_RSA : ZR_KEY_SM2);
}

// The certificate's DER, as the answer gives it.
std::string DerOf(X509* cert) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    const OsslBytesPtr owned(der);
    return n > 0 ? std::string(reinterpret_cast<const char*>(der), static_cast<size_t>(n))
                 : std::string();
}

// Why the signature of a text is refused, for the log; null when it
// verifies against the key of the certificate beside it, which then
// becomes the Base64 of its DER (the key may keep it as PEM, or as Base64
// text: the answer always gives DER). The device signs the text up to its
// first NUL.
const char* TextSignatureFault(const std::string& text, const std::string& sign,
                               std::string* cert) {
    std::vector<uint8_t> signature;
    std::vector<uint8_t> certificate;
    if (!Base64Decode(sign, kWorkerBase64, &signature) ||
        !Base64Decode(*cert, kWorkerBase64, &certificate)) {
        return "its answer is not Base64";
    }
    // The certificate in whichever form the key keeps it, read as the
    // device layer reads it.
    const X509Ptr x509 = LoadCertFromText(certificate.data(), certificate.size());
    if (!x509) return "its certificate cannot be read";
    ZrAsymKey key;
    if (!KeyOf(x509.get(), &key)) return "its certificate holds neither an RSA nor an SM2 key";
    const uint32_t hashId = key.type == ZR_KEY_SM2 ? ZR_HASH_SM3 : ZR_HASH_SHA1;
    const uint32_t rc =
        ZrAsymVerifySignatureMsg(&key, 1, hashId, reinterpret_cast<const uint8_t*>(text.c_str()),
                                 static_cast<uint32_t>(strnlen(text.c_str(), text.size())),
                                 signature.data(), static_cast<uint32_t>(signature.size()));
    if (rc != ZR_OK) return "its signature does not verify against its certificate";
    const std::string der = DerOf(x509.get());
    if (der.empty()) return "its certificate cannot be read";
    *cert = Base64Encode(ByteView(std::string_view(der)));
    return nullptr;
}

// The same for a certificate request, against the key it carries.
const char* CertRequestFault(const std::string& p10) {
    std::vector<uint8_t> der;
    if (!Base64Decode(p10, kWorkerBase64, &der) || der.empty()) return "its answer is not Base64";
    ZrAsymKey key;
    uint32_t dnLength = 0;
    const uint32_t rc = ZrP10ParseRequest(der.data(), static_cast<uint32_t>(der.size()), &key,
                                          nullptr, nullptr, &dnLength);
    return rc == ZR_OK ? nullptr : "its certificate request does not verify";
}

// The outputs of the record's request that hold what the key signed: a
// text's signature with the certificate beside it, or a certificate
// request; none for the other requests.
struct SignedOutputs {
    const std::string* text = nullptr;
    std::string* sign = nullptr;
    std::string* cert = nullptr;
    std::string* p10 = nullptr;
};

SignedOutputs SignedOutputsOf(RequestContext& r) {
    if (auto* b = r.As<SignDataBlock>()) return {&b->inData, &b->sign, &b->cert, nullptr};
    if (auto* b = r.As<EXSignDataByIDBlock>()) return {&b->inData, &b->sign, &b->cert, nullptr};
    if (auto* b = r.As<GetCertReqBlock>()) return {nullptr, nullptr, nullptr, &b->p10};
    if (auto* b = r.As<EXGetCertReqByIDBlock>()) return {nullptr, nullptr, nullptr, &b->p10};
    return {};
}

}  // namespace

void CheckSignatures(RequestContext& r) {
    if (r.status != REQ_OK || r.row() == nullptr) return;
    const SignedOutputs out = SignedOutputsOf(r);
    const char* fault = out.sign != nullptr  ? TextSignatureFault(*out.text, *out.sign, out.cert)
                        : out.p10 != nullptr ? CertRequestFault(*out.p10)
                                             : nullptr;
    if (fault == nullptr) return;
    r.status = static_cast<int32_t>(ZR_ERR_VERIFY_FAILED);
    // Refused bytes stay in the record only until it ends (it wipes its
    // block then), and never reach an answer.
    for (std::string* refused : {out.sign, out.cert, out.p10}) {
        if (refused != nullptr) refused->clear();
    }
    ServiceLog(std::string("refused the answer of ") + r.row()->name + " from the key: " + fault);
}

}  // namespace zr
