#include "certservice/device/CertText.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstring>
#include <string>
#include <string_view>

#include "base/DnText.h"

namespace zr {

namespace {

constexpr std::string_view kPemBegin = "-----BEGIN CERTIFICATE-----";
constexpr std::string_view kPemEnd = "-----END CERTIFICATE-----";

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool IsBase64Digit(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// OpenSSL reads a few malformed fields that it then writes in a form it
// refuses (an end-of-contents tag marked constructed, as the parameters of
// the signature algorithm, comes back as a plain end-of-contents): such a
// certificate, once stored in its own encoding, could never be read again.
bool ReadsBack(X509* cert) {
    unsigned char* der = nullptr;
    const int n = i2d_X509(cert, &der);
    if (n <= 0) return false;
    const unsigned char* p = der;
    X509Ptr again(d2i_X509(nullptr, &p, n));
    const bool whole = again && p == der + n;
    OPENSSL_free(der);
    return whole;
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
    std::string digits;
    digits.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        if (!IsSpace(text[i])) digits.push_back(text[i]);
    }
    if (digits.empty() || digits.size() % 4 != 0) return {};
    size_t pad = 0;
    while (pad < 2 && digits[digits.size() - 1 - pad] == '=') ++pad;
    for (size_t i = 0; i < digits.size() - pad; ++i) {
        if (!IsBase64Digit(digits[i])) return {};
    }
    std::vector<uint8_t> out(digits.size() / 4 * 3);
    const int decoded = EVP_DecodeBlock(out.data(), reinterpret_cast<const uint8_t*>(digits.data()),
                                        static_cast<int>(digits.size()));
    if (decoded < 0 || static_cast<size_t>(decoded) != out.size()) return {};
    out.resize(out.size() - pad);
    return out;
}

std::string EncodeBase64Text(const uint8_t* bytes, long length, const char* separator) {
    if (bytes == nullptr) return {};
    const size_t n = length < 0 ? std::strlen(reinterpret_cast<const char*>(bytes))
                                : static_cast<size_t>(length);
    std::string digits((n + 2) / 3 * 4 + 1, '\0');
    const int written =
        EVP_EncodeBlock(reinterpret_cast<uint8_t*>(digits.data()), bytes, static_cast<int>(n));
    digits.resize(written > 0 ? static_cast<size_t>(written) : 0);
    if (separator == nullptr) return digits;
    constexpr size_t kLine = 64;
    std::string out;
    for (size_t at = 0; at < digits.size(); at += kLine) {
        out.append(digits, at, kLine);
        out.append(separator);
    }
    // Nothing to encode still ends with the separator.
    if (digits.empty()) out.append(separator);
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
