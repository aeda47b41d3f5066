/*
 * Plays the certificate issuer for enrolment tests by running the openssl and base64 commands
 * through Run, with intermediate files kept in temporary directories. TestCa makes a self-signed
 * CA at construction, then signs requests passed in as DER or made for key pairs it generates. The
 * free functions turn the results into what gets sent: a Base64 PKCS#7, a sealed session key and a
 * sealed private key. A failed command only records a nonfatal failure, and the steps after it
 * still run.
 */
#include "tests/certservice/device/IssuerSupport.h"

#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace zr::test {
namespace {

// Used for SM2 both to sign (-sigopt) and to check a request's own signature (-vfyopt); SM2
// signatures made and checked under different IDs do not match.
constexpr char kDistId[] = "distid:1234567812345678";

// Writes the named number big-endian, zero-padded on the left to exactly len bytes; a number wider
// than len makes BN_bn2binpad return -1, which the expectation reports. The number is wiped as it
// is freed.
Bytes BnBytes(EVP_PKEY* key, const char* name, size_t len) {
    BIGNUM* bn = nullptr;
    EXPECT_EQ(EVP_PKEY_get_bn_param(key, name, &bn), 1) << name;
    Bytes out(len);
    EXPECT_EQ(BN_bn2binpad(bn, out.data(), static_cast<int>(len)), static_cast<int>(len)) << name;
    BN_clear_free(bn);
    return out;
}

// Turns BnBytes' big-endian output into the least-significant-first order of the issuer's layout.
void AppendReversed(Bytes* out, const Bytes& v) {
    out->insert(out->end(), v.rbegin(), v.rend());
}

}  // namespace

// args must not be empty, since args[0] labels the failure message; a non-zero exit returns an
// empty string instead of partial output.
std::string OpenSslCmd(const std::vector<std::string>& args, const std::string& input) {
    std::vector<std::string> argv = {"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = Run(argv, input);
    EXPECT_EQ(r.exitCode, 0) << args[0] << ": " << r.err;
    return r.exitCode == 0 ? r.out : std::string();
}

// -w0 turns off line wrapping, so even a long input comes back as one line.
std::string Base64Of(const Bytes& data) {
    const CommandResult r = Run({"base64", "-w0"}, std::string(data.begin(), data.end()));
    EXPECT_EQ(r.exitCode, 0);
    return r.out;
}

Bytes FromBase64(const std::string& text) {
    const CommandResult r = Run({"base64", "-d"}, text);
    EXPECT_EQ(r.exitCode, 0) << text;
    return Bytes(r.out.begin(), r.out.end());
}

// Both files live in dir_, so they last as long as the object; each CA certificate is valid for 30
// days.
TestCa::TestCa(Kind kind) : kind_(kind) {
    keyPem_ = dir_.Join("ca.key");
    certPem_ = dir_.Join("ca.pem");
    if (kind == Kind::Sm2) {
        OpenSslCmd({"genpkey", "-algorithm", "SM2", "-out", keyPem_});
        OpenSslCmd({"req", "-x509", "-new", "-key", keyPem_, "-sm3", "-sigopt", kDistId, "-subj",
                    "/C=CN/O=Test/CN=Enrolment SM2 CA", "-days", "30", "-out", certPem_});
    } else {
        OpenSslCmd(
            {"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", keyPem_});
        OpenSslCmd({"req", "-x509", "-new", "-key", keyPem_, "-sha256", "-subj",
                    "/C=CN/O=Test/CN=Enrolment RSA CA", "-days", "30", "-out", certPem_});
    }
}

std::vector<std::string> TestCa::SignArgs() const {
    if (kind_ == Kind::Sm2) return {"-sm3", "-sigopt", kDistId, "-vfyopt", kDistId};
    return {"-sha256"};
}

// serial_ names the output file and sets the serial, then advances: the first call writes
// issued1.der with serial 1001, the next issued2.der with 1002.
Bytes TestCa::Sign(const std::string& requestPem) {
    const std::string out = dir_.Join("issued" + std::to_string(serial_) + ".der");
    std::vector<std::string> args = {
        "x509",   "-req",   "-in",      requestPem,    "-CA",
        certPem_, "-CAkey", keyPem_,    "-set_serial", std::to_string(1000 + serial_++),
        "-days",  "30",     "-outform", "DER",         "-out",
        out};
    const std::vector<std::string> sign = SignArgs();
    args.insert(args.end(), sign.begin(), sign.end());
    OpenSslCmd(args);
    return ReadFileBytes(out);
}

// The two fixed file names are overwritten on each call; openssl req only converts the DER request
// to the PEM that Sign reads.
Bytes TestCa::IssueForRequest(const Bytes& requestDer) {
    const std::string der = dir_.Join("request.der");
    const std::string pem = dir_.Join("request.pem");
    WriteFile(der, requestDer);
    OpenSslCmd({"req", "-inform", "DER", "-in", der, "-out", pem});
    return Sign(pem);
}

TestCa::Issued TestCa::IssueNewKeyPair(const std::string& subject) {
    Issued out;
    out.keyPem = dir_.Join("enc" + std::to_string(serial_) + ".key");
    const std::string req = dir_.Join("enc.req.pem");
    if (kind_ == Kind::Sm2) {
        OpenSslCmd({"genpkey", "-algorithm", "SM2", "-out", out.keyPem});
        OpenSslCmd({"req", "-new", "-key", out.keyPem, "-sm3", "-sigopt", kDistId, "-subj", subject,
                    "-out", req});
    } else {
        OpenSslCmd({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                    out.keyPem});
        OpenSslCmd({"req", "-new", "-key", out.keyPem, "-sha256", "-subj", subject, "-out", req});
    }
    out.certDer = Sign(req);
    return out;
}

// crl2pkcs7 -certfile reads PEM, so the certificate is converted first; -nocrl leaves a
// certificates-only PKCS#7, returned as Base64 of its DER.
std::string P7CertText(const Bytes& certDer) {
    TempDir dir;
    WriteFile(dir.Join("cert.der"), certDer);
    OpenSslCmd(
        {"x509", "-inform", "DER", "-in", dir.Join("cert.der"), "-out", dir.Join("cert.pem")});
    OpenSslCmd({"crl2pkcs7", "-nocrl", "-certfile", dir.Join("cert.pem"), "-outform", "DER", "-out",
                dir.Join("certs.p7b")});
    return Base64Of(ReadFileBytes(dir.Join("certs.p7b")));
}

// -RSAPublicKey_in lets openssl rsa read the bare PKCS#1 key and rewrite it as PEM for pkeyutl,
// whose default RSA padding is PKCS#1 v1.5.
std::string SealSessionKey(const std::string& tmpPubKeyBase64, const Bytes& sessionKey) {
    TempDir dir;
    WriteFile(dir.Join("tmp.der"), FromBase64(tmpPubKeyBase64));
    OpenSslCmd({"rsa", "-RSAPublicKey_in", "-pubin", "-inform", "DER", "-in", dir.Join("tmp.der"),
                "-out", dir.Join("tmp.pem")});
    WriteFile(dir.Join("session"), sessionKey);
    OpenSslCmd({"pkeyutl", "-encrypt", "-pubin", "-inkey", dir.Join("tmp.pem"), "-in",
                dir.Join("session"), "-out", dir.Join("session.enc")});
    Bytes cipher = ReadFileBytes(dir.Join("session.enc"));
    std::reverse(cipher.begin(), cipher.end());
    return Base64Of(cipher);
}

// Returns empty, after a failed expectation, when the file can't be opened or parsed. SM2 gives 64
// bytes: 28 of 0x11, d padded to 32, four of 0x22. Any other key is read as RSA-2048: n and d at
// 256 bytes, the five CRT values at 128, each reversed, 1152 bytes in all.
Bytes PrivateKeyLayout(const std::string& keyPem) {
    FILE* f = std::fopen(keyPem.c_str(), "r");
    EXPECT_NE(f, nullptr) << keyPem;
    if (f == nullptr) return {};
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_PrivateKey(f, nullptr, nullptr, nullptr), &EVP_PKEY_free);
    std::fclose(f);
    EXPECT_TRUE(key) << keyPem;
    if (!key) return {};
    Bytes layout;
    if (EVP_PKEY_is_a(key.get(), "SM2")) {
        // 28 bytes the import skips, d, and four more.
        layout.assign(28, 0x11);
        const Bytes d = BnBytes(key.get(), OSSL_PKEY_PARAM_PRIV_KEY, 32);
        layout.insert(layout.end(), d.begin(), d.end());
        layout.insert(layout.end(), 4, 0x22);
        return layout;
    }
    AppendReversed(&layout, BnBytes(key.get(), OSSL_PKEY_PARAM_RSA_N, 256));
    for (const char* name :
         {OSSL_PKEY_PARAM_RSA_FACTOR1, OSSL_PKEY_PARAM_RSA_FACTOR2, OSSL_PKEY_PARAM_RSA_EXPONENT1,
          OSSL_PKEY_PARAM_RSA_EXPONENT2, OSSL_PKEY_PARAM_RSA_COEFFICIENT1}) {
        AppendReversed(&layout, BnBytes(key.get(), name, 128));
    }
    AppendReversed(&layout, BnBytes(key.get(), OSSL_PKEY_PARAM_RSA_D, 256));
    return layout;
}

// Only a non-zero truncateTo shorter than the layout cuts it, so 0 or 2000 keeps all 1152 RSA
// bytes. The RC4 key is the 16-byte MD5 of the session key, given to -K as hex; -nosalt leaves no
// header. RC4 needs the legacy provider, and default is loaded too.
std::string SealPrivateKey(const std::string& keyPem, const Bytes& sessionKey, size_t truncateTo) {
    TempDir dir;
    Bytes layout = PrivateKeyLayout(keyPem);
    if (truncateTo != 0 && truncateTo < layout.size()) layout.resize(truncateTo);
    WriteFile(dir.Join("session"), sessionKey);
    OpenSslCmd({"dgst", "-md5", "-binary", "-out", dir.Join("md5"), dir.Join("session")});
    const std::string rc4Key = ToHex(ReadFileBytes(dir.Join("md5")));
    WriteFile(dir.Join("key"), layout);
    OpenSslCmd({"enc", "-rc4", "-K", rc4Key, "-nosalt", "-provider", "legacy", "-provider",
                "default", "-in", dir.Join("key"), "-out", dir.Join("key.enc")});
    return Base64Of(ReadFileBytes(dir.Join("key.enc")));
}

}  // namespace zr::test
