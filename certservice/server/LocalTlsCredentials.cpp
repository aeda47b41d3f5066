#include "certservice/server/LocalTlsCredentials.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include "base/OsslPtr.h"

namespace zr {
namespace {

std::string OsslError(const char* what) {
    // Only the earliest queued error is reported; the rest of the queue is cleared so it cannot
    // show up in a later message.
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    char text[256] = "";
    if (e != 0) ERR_error_string_n(e, text, sizeof text);
    return std::string(what) + (e != 0 ? std::string(": ") + text : std::string());
}

EvpPkeyPtr NewP256Key() {
    return EvpPkeyPtr(EVP_EC_gen("P-256"));
}

// A random positive serial of 16 bytes, the top bit clear.
bool SetRandomSerial(X509* cert) {
    BnPtr bn(BN_new());
    // At most 127 bits, so the 16-byte DER integer has its top bit clear and stays positive;
    // TOP_ANY allows shorter values.
    if (!bn || BN_priv_rand(bn.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1) return false;
    // A zero draw becomes 1, because a serial must be positive.
    if (BN_is_zero(bn.get()) && BN_set_word(bn.get(), 1) != 1) return false;
    return BN_to_ASN1_INTEGER(bn.get(), X509_get_serialNumber(cert)) != nullptr;
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The issuer is set so that "keyid" in the authority key identifier can take the issuer's
    // subject key identifier.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509ExtensionPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    return ext && X509_add_ext(cert, ext.get(), -1) == 1;
}

bool SetName(X509_NAME* name, const char* commonName) {
    return X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                      reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                      0) == 1;
}

// A certificate of `subjectKey` with the common name, valid for `days`
// from now, not yet signed; the issuer is itself when issuer is null.
X509Ptr NewCertificate(EVP_PKEY* subjectKey, const char* commonName, X509* issuer, int days) {
    X509Ptr cert(X509_new());
    // For a self-signed certificate the issuer name is copied from the subject name that was just
    // set, so the subject must come first.
    if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1 ||
        !SetRandomSerial(cert.get()) || !SetName(X509_get_subject_name(cert.get()), commonName) ||
        X509_set_issuer_name(cert.get(), issuer != nullptr
                                             ? X509_get_subject_name(issuer)
                                             : X509_get_subject_name(cert.get())) != 1 ||
        X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
        X509_time_adj_ex(X509_getm_notAfter(cert.get()), days, 0, nullptr) == nullptr ||
        X509_set_pubkey(cert.get(), subjectKey) != 1) {
        return nullptr;
    }
    return cert;
}

bool ToPem(X509* cert, std::string* out) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return false;
    char* data = nullptr;
    // The memory BIO is not NUL-terminated; only the returned length is copied, and the text is
    // appended to whatever *out already holds.
    const long n = BIO_get_mem_data(bio.get(), &data);
    out->append(data, static_cast<size_t>(n));
    return true;
}

bool KeyToPem(EVP_PKEY* key, SecureString* out) {
    // A secure-heap BIO keeps the private key's PEM out of ordinary heap memory.
    BioPtr bio(BIO_new(BIO_s_secmem()));
    if (!bio ||
        PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return false;
    }
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio.get(), &data);
    out->append(data, static_cast<size_t>(n));
    return true;
}

}  // namespace

bool MakeLocalTlsCredentials(int days, LocalTlsCredentials* out, std::string* error) {
    *out = LocalTlsCredentials();
    EvpPkeyPtr caKey = NewP256Key();
    EvpPkeyPtr serverKey = NewP256Key();
    if (!caKey || !serverKey) {
        *error = OsslError("cannot make a key pair");
        return false;
    }
    X509Ptr ca = NewCertificate(caKey.get(), kLocalTlsCaName, nullptr, days);
    if (!ca ||
        !AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0") ||
        !AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !AddExtension(ca.get(), ca.get(), NID_name_constraints,
                      "critical,permitted;IP:127.0.0.1/255.255.255.255,permitted;DNS:localhost") ||
        !AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), caKey.get(), EVP_sha256()) <= 0) {
        *error = OsslError("cannot make the CA certificate");
        return false;
    }
    X509Ptr server = NewCertificate(serverKey.get(), "127.0.0.1", ca.get(), days);
    if (!server || !AddExtension(server.get(), ca.get(), NID_basic_constraints, "CA:FALSE") ||
        !AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature") ||
        !AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !AddExtension(server.get(), ca.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
        !AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid") ||
        X509_sign(server.get(), caKey.get(), EVP_sha256()) <= 0) {
        *error = OsslError("cannot make the server certificate");
        return false;
    }
    // The CA's key goes here, wiped as it is freed.
    caKey.reset();

    std::string serverCertPem;
    unsigned char* der = nullptr;
    // i2d_X509 allocates the buffer when given a null pointer; caDer owns and frees it on every
    // path, and derLen is checked only after the PEM steps.
    const int derLen = i2d_X509(ca.get(), &der);
    const OsslBytesPtr caDer(der);
    if (!ToPem(server.get(), &serverCertPem) || !KeyToPem(serverKey.get(), &out->serverPem) ||
        !ToPem(ca.get(), &out->chainPem) || derLen <= 0) {
        *error = OsslError("cannot encode the credentials");
        return false;
    }
    out->caDer.assign(der, der + derLen);
    // serverPem ends up as the certificate followed by the key, and chainPem as the server
    // certificate followed by the CA. CheckLocalTlsCredentials relies on this order.
    out->serverPem.insert(0, serverCertPem);
    out->chainPem.insert(0, serverCertPem);
    return true;
}

bool CheckLocalTlsCredentials(const std::string& serverPem, const std::vector<uint8_t>& caDer,
                              int* daysLeft, std::string* error) {
    BioPtr bio(BIO_new_mem_buf(serverPem.data(), static_cast<int>(serverPem.size())));
    // The certificate and then the key are read from one BIO, matching the order written at
    // creation; the key is read only if a certificate came first.
    X509Ptr server(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    EvpPkeyPtr key(server ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr)
                          : nullptr);
    const unsigned char* p = caDer.data();
    X509Ptr ca(d2i_X509(nullptr, &p, static_cast<long>(caDer.size())));
    // Parse errors are cleared here; each failure below is reported with its own fixed message
    // instead.
    ERR_clear_error();
    if (!server || !key || X509_check_private_key(server.get(), key.get()) != 1) {
        *error = "the server certificate or its key cannot be read";
        return false;
    }
    // d2i advances p past what it parsed; any trailing bytes after the certificate fail the check.
    if (!ca || p != caDer.data() + caDer.size()) {
        *error = "the CA certificate cannot be read";
        return false;
    }
    EVP_PKEY* caPublic = X509_get0_pubkey(ca.get());
    if (caPublic == nullptr || X509_verify(server.get(), caPublic) != 1) {
        ERR_clear_error();
        *error = "the server certificate is not the CA's";
        return false;
    }
    int days = 0, seconds = 0;
    // A null first time means now, so the result is the time from now to notAfter, split into days
    // and seconds.
    if (ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(server.get())) != 1) {
        *error = "the server certificate's end cannot be read";
        return false;
    }
    *daysLeft = days - (seconds < 0 ? 1 : 0);
    return true;
}

}  // namespace zr
