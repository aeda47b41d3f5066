#include "certservice/device/CertText.h"

#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/Base64.h"
#include "base/DnText.h"

namespace zr {

namespace {

constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";

// White space anywhere is passed over (PEM lines, pages' line breaks); the
// text is whole groups, "=" only at its end.
constexpr Base64Reading kCertBase64Reading{Base64Reading::Skip::kWhiteSpace,
                                           Base64Reading::Pads::kRequired};

// OpenSSL reads a few malformed fields that it then writes in a form it
// refuses (an end-of-contents tag marked constructed, as the parameters of
// the signature algorithm, comes back as a plain end-of-contents): such a
// certificate, once stored in its own encoding, could never be read again.
bool ReadsBack(X509* cert) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    const OsslBytesPtr owned(der);
    if (n <= 0) return false;
    const unsigned char* p = der;
    X509Ptr again(d2i_X509(nullptr, &p, n));
    return again && p == der + n;
}

X509Ptr DecodeDer(const std::vector<uint8_t>& der) {
    if (der.empty() || der.size() > 0x7FFFFFFF) return X509Ptr();
    const unsigned char* p = der.data();
    X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    // Bytes after the certificate mean it is not what it claims to be.
    if (cert && (p != der.data() + der.size() || !ReadsBack(cert.get()))) cert.reset();
    return cert;
}

// The first entry's text of an attribute, as stored; empty when absent.
std::string FirstEntry(const X509_NAME* name, int nid, bool* present) {
    const int index = X509_NAME_get_index_by_NID(name, nid, -1);
    *present = index >= 0;
    if (index < 0) return {};
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index));
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                       static_cast<size_t>(ASN1_STRING_length(value)));
}

}  // namespace

std::vector<uint8_t> DecodeBase64Text(const char* text, long length) {
    if (text == nullptr) return {};
    const size_t n = length < 0 ? std::strlen(text) : static_cast<size_t>(length);
    std::vector<uint8_t> out;
    if (!Base64Decode(std::string_view(text, n), kCertBase64Reading, &out)) return {};
    return out;
}

X509Ptr LoadCertFromText(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length == 0) return X509Ptr();
    if (bytes[0] == 'M') {
        return DecodeDer(
            DecodeBase64Text(reinterpret_cast<const char*>(bytes), static_cast<long>(length)));
    }
    if (bytes[0] == 0x30) return DecodeDer(std::vector<uint8_t>(bytes, bytes + length));
    const std::string_view text(reinterpret_cast<const char*>(bytes), length);
    const size_t begin = text.find(kPemBegin);
    if (begin == std::string_view::npos) return X509Ptr();
    const size_t body = begin + kPemBegin.size();
    const size_t end = text.find(kPemEnd, body);
    if (end == std::string_view::npos) return X509Ptr();
    const std::string_view base64 = text.substr(body, end - body);
    return DecodeDer(DecodeBase64Text(base64.data(), static_cast<long>(base64.size())));
}

std::string CertDnText(const X509_NAME* name) {
    static constexpr struct {
        const char* label;
        int nid;
    } kParts[] = {
        {"C=", NID_countryName},
        {"S=", NID_stateOrProvinceName},
        {"L=", NID_localityName},
        {"O=", NID_organizationName},
        {"OU=", NID_organizationalUnitName},
        {"E=", NID_pkcs9_emailAddress},
    };
    std::string text;
    bool present = false;
    for (const auto& part : kParts) {
        const std::string value = FirstEntry(name, part.nid, &present);
        if (present) text += part.label + EscapeDnValue(value) + ",";
    }
    return text + "CN=" + EscapeDnValue(FirstEntry(name, NID_commonName, &present));
}

}  // namespace zr
