// The issuer's side of enrolment, done with the openssl command: a test CA
// that issues certificates for requests, the certificates as the Base64
// PKCS#7 texts the pages send, and the encryption key pair sealed for the
// key's temporary RSA key (session key with pkeyutl, private key with RC4
// from enc).
#pragma once

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace zr::test {

using Bytes = std::vector<uint8_t>;

// Runs openssl; fails the test (and returns "") when it fails.
std::string OpenSslCmd(const std::vector<std::string>& args, const std::string& input = "");

std::string Base64Of(const Bytes& data);
Bytes FromBase64(const std::string& text);

class TestCa {
public:
    enum class Kind { Sm2, Rsa };
    explicit TestCa(Kind kind);
    Kind kind() const { return kind_; }
    const std::string& certPem() const { return certPem_; }

    // A certificate for the request (its signature is checked); DER.
    Bytes IssueForRequest(const Bytes& requestDer);
    // A fresh key pair of the CA's kind (PEM file) and a certificate for it.
    struct Issued {
        std::string keyPem;
        Bytes certDer;
    };
    Issued IssueNewKeyPair(const std::string& subject);

private:
    std::vector<std::string> SignArgs() const;
    Bytes Sign(const std::string& requestPem);

    Kind kind_;
    TempDir dir_;
    std::string keyPem_, certPem_;
    int serial_ = 1;
};

// The Base64 of a certificates-only PKCS#7 (openssl crl2pkcs7) holding cert.
std::string P7CertText(const Bytes& certDer);

// The session key encrypted with PKCS#1 v1.5 to the temporary key (Base64
// DER RSAPublicKey as TmpPubKey returns it), least significant byte first,
// as Base64.
std::string SealSessionKey(const std::string& tmpPubKeyBase64, const Bytes& sessionKey);

// The private key of keyPem in the issuer's layout (SM2: d at offset 28 of
// 64 bytes; RSA-2048: n, p, q, dp, dq, qinv, d, each least significant byte
// first), RC4-encrypted under MD5(session key), as Base64. `truncateTo`
// shortens the layout first (0: whole).
std::string SealPrivateKey(const std::string& keyPem, const Bytes& sessionKey,
                           size_t truncateTo = 0);

// The issuer's layout itself, unencrypted.
Bytes PrivateKeyLayout(const std::string& keyPem);

}  // namespace zr::test
