// zr-make-ca-store <file>
//
// Writes the CA store that libZrServer.so reads at start-up: three fresh
// certification authorities (RSA-1024, RSA-2048, SM2), each a PKCS#8 private
// key and its self-signed X.509 v3 certificate, in the store's fixed DER
// layout:
//
//   SEQUENCE (3651 octets) { INTEGER 0, SEQUENCE { entry #0, #1, #2 } }
//   entry = SEQUENCE { PrivateKeyInfo, Certificate }
//
// Every length of that layout is part of the format, so a key or a signature
// whose encoding comes out a different size is simply made again. The CAs
// are valid from the moment the store is made (the platform clock's "now").
//
// The file holds the CA private keys in plain: it is created with mode 0600
// and never replaces an existing file (the old CAs would be lost).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "ZrAsym.h"
#include "ZrCert.h"
#include "ZrDer.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrLib.h"
#include "ZrMem.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrDerKey.h"
#include "asn1/ZrDerTlv.h"
#include "asn1/ZrDn.h"
#include "asn1/ZrOid.h"
#include "base/ByteReader.h"
#include "base/DerWriter.h"
#include "base/SecureBuffer.h"
#include "base/UniqueFd.h"
#include "core/ZrRandom.h"
#include "pki/ZrCertFields.h"
#include "platform/clock/Clock.h"
#include "tools/castore/MakeCaStore.h"

namespace {

using zr::ByteView;
using zr::SecureBytes;
using Bytes = std::vector<uint8_t>;

// The organisation of the RSA CAs' names; the store layout leaves it 14 octets.
#define CA_ORGANISATION "ZrKey Local CA"
static_assert(sizeof(CA_ORGANISATION) - 1 == 14, "the RSA CA names are 58 octets");

constexpr size_t kStoreLen = 3651;
// A fresh key or signature of the wrong encoded size is made again; these
// bound the retries, which in practice take a handful.
constexpr int kMaxKeyAttempts = 500;
constexpr int kMaxSignAttempts = 100;

struct CaForm {
    const char* label;
    uint32_t keyType;
    uint32_t keyLen;
    const char* subject;
    int yearsValid;        // from the moment the store is made
    size_t privateKeyLen;  // content of the PrivateKeyInfo's OCTET STRING
    size_t certLen;
};

constexpr CaForm kForms[] = {
    {"RSA-1024", ZR_KEY_RSA, 128, "CN=RSA1024,OU=CN,O=" CA_ORGANISATION, 5, 608, 523},
    {"RSA-2048", ZR_KEY_RSA, 256, "CN=RSA2048,OU=CN,O=" CA_ORGANISATION, 5, 1193, 784},
    {"SM2", ZR_KEY_SM2, 32, "CN=sm2root", 10, 34, 406},
};

constexpr const char* kRsaEncryption = "1.2.840.113549.1.1.1";
constexpr const char* kSha1WithRsa = "1.2.840.113549.1.1.5";
constexpr const char* kEcPublicKey = "1.2.840.10045.2.1";
constexpr const char* kSm2Curve = "1.2.156.10197.1.301";
constexpr const char* kSm2WithSm3 = "1.2.156.10197.1.501";
constexpr const char* kBasicConstraints = "2.5.29.19";
constexpr const char* kSubjectKeyId = "2.5.29.14";
constexpr const char* kAuthorityKeyId = "2.5.29.35";
constexpr const char* kKeyUsage = "2.5.29.15";
constexpr const char* kNetscapeCertType = "2.16.840.1.113730.1.1";

// keyUsage values as the store's certificates carry them, each with
// keyCertSign and cRLSign, so that verifiers accept the CAs as issuers. RSA
// CAs: the four encipherment and signature bits (1024) or digitalSignature
// and nonRepudiation (2048) besides; one unused bit.
const Bytes kRsa1024Usage = {0x03, 0x02, 0x01, 0xF6};
const Bytes kRsa2048Usage = {0x03, 0x02, 0x01, 0xC6};
const Bytes kSm2Usage = {0x03, 0x02, 0x01, 0x06};
const Bytes kSm2NetscapeType = {0x03, 0x02, 0x00, 0x57};

class Failure {
public:
    explicit Failure(std::string what) : what_(std::move(what)) {}
    const std::string& what() const { return what_; }

private:
    std::string what_;
};

void Check(uint32_t rc, const char* step) {
    if (rc != ZR_OK) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", rc);
        throw Failure(std::string(step) + " failed (" + code + ")");
    }
}

Bytes Concat(std::initializer_list<ByteView> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// One TLV around the concatenated parts (INTEGER and BIT STRING by the DER
// rules: a 00 in front of a top bit, the unused-bits octet).
Bytes Tlv(uint8_t tag, std::initializer_list<ByteView> parts) {
    const Bytes content = Concat(parts);
    Bytes tlv = zr::DerTlv(tag, content);
    if (tlv.empty() && !content.empty()) throw Failure("DER element too long");
    return tlv;
}

Bytes Oid(const char* dotted) {
    Bytes tlv;
    Check(zr::ZrDerOidTextToTlv(dotted, &tlv), "object identifier");
    return tlv;
}

Bytes AlgorithmId(const char* oid, const Bytes& params) {
    return Tlv(zr::kTagSequence, {Oid(oid), params});
}

const Bytes kNull = {0x05, 0x00};

Bytes Name(const char* text) {
    zr::BerNodePtr node;
    Check(zr::ZrDerDnTextToName(text, std::strlen(text), &node), "name");
    Bytes der;
    Check(zr::BerEncode(node.get(), &der), "name");
    return der;
}

Bytes Extension(const char* oid, bool critical, const Bytes& value) {
    const Bytes flag = critical ? Bytes{0x01, 0x01, 0xFF} : Bytes{};
    return Tlv(zr::kTagSequence, {Oid(oid), flag, Tlv(zr::kTagOctetString, {value})});
}

Bytes Sha1(ByteView data) {
    Bytes digest(20);
    if (ZrHashData(ZR_HASH_SHA1, data.data(), static_cast<uint32_t>(data.size()), digest.data()) !=
        digest.size()) {
        throw Failure("SHA-1 failed");
    }
    return digest;
}

// Runs an encoder of the output-length convention twice: the size, then
// the octets.
template <typename Buffer, typename Encoder>
Buffer Encoded(const char* step, Encoder encode) {
    uint32_t len = 0;
    Check(encode(nullptr, &len), step);
    Buffer out(len);
    Check(encode(out.data(), &len), step);
    out.resize(len);
    return out;
}

// The subjectPublicKey BIT STRING's value: RSAPublicKey or 04 X Y.
Bytes PublicKeyBits(const ZrAsymKey& key) {
    return Encoded<Bytes>("public key", [&](uint8_t* out, uint32_t* len) {
        return ZrDerEncodePubKey(&key, out, len);
    });
}

Bytes Spki(const ZrAsymKey& key) {
    zr::BerNodePtr node;
    Check(zr::ZrDerNewSpki(key, &node), "subjectPublicKeyInfo");
    Bytes der;
    Check(zr::BerEncode(node.get(), &der), "subjectPublicKeyInfo");
    return der;
}

Bytes RandomSerial(size_t len) {
    Bytes v(len);
    if (!zr::RandomBytes(v.data(), v.size())) throw Failure("random generator failed");
    return v;
}

// RSA CAs: a positive 4-octet serial (02 04 ...).
Bytes RsaSerial() {
    Bytes s = RandomSerial(4);
    s[0] = static_cast<uint8_t>((s[0] & 0x7F) | 0x01);
    return s;
}

// SM2 CA: eight octets with the top bit set, so the INTEGER is 00 and those
// eight (02 09 00 ...), as the layout has it.
Bytes Sm2Serial() {
    Bytes s = RandomSerial(8);
    s[0] |= 0x80;
    return s;
}

Bytes Sign(const ZrAsymKey& key, const Bytes& tbs) {
    uint8_t sig[512];
    uint32_t sigLen = sizeof sig;
    const uint32_t hashId = key.type == ZR_KEY_RSA ? ZR_HASH_SHA1 : ZR_HASH_SM3;
    Check(ZrAsymSignMsg(&key, hashId, tbs.data(), static_cast<uint32_t>(tbs.size()), sig, &sigLen),
          "signature");
    if (key.type == ZR_KEY_RSA) return Bytes(sig, sig + sigLen);
    Bytes der;
    Check(zr::Sm2SignatureToDer(ByteView(sig, sigLen), &der), "signature");
    return der;
}

// The store's certificates hold UTCTime: a validity that ends in 2050 or
// later has no place in the layout.
Bytes UtcTime(const zr::CertTime& t) {
    if (t.tag != zr::kTagUtcTime) throw Failure("validity ends after 2049");
    return Tlv(zr::kTagUtcTime, {ByteView(t.text)});
}

Bytes MakeCertificate(const CaForm& form, const ZrAsymKey& key, int64_t now) {
    const bool rsa = form.keyType == ZR_KEY_RSA;
    const Bytes sigAlg = AlgorithmId(rsa ? kSha1WithRsa : kSm2WithSm3, kNull);
    const Bytes name = Name(form.subject);
    const Bytes validity = Tlv(zr::kTagSequence, {UtcTime(zr::CertTimeAt(now)),
                                                  UtcTime(zr::CertTimeAt(now, form.yearsValid))});
    const Bytes keyId = Sha1(PublicKeyBits(key));
    Bytes extensions;
    if (rsa) {
        const Bytes& usage = form.keyLen == 128 ? kRsa1024Usage : kRsa2048Usage;
        const Bytes shortId(keyId.begin(), keyId.begin() + 4);
        extensions = Concat({Extension(kKeyUsage, false, usage),
                             Extension(kSubjectKeyId, false, Tlv(zr::kTagOctetString, {shortId}))});
    } else {
        const Bytes caTrue = Tlv(zr::kTagSequence, {Bytes{0x01, 0x01, 0xFF}});
        const Bytes aki = Tlv(zr::kTagSequence, {Tlv(0x80, {keyId})});
        extensions =
            Concat({Extension(kBasicConstraints, true, caTrue),
                    Extension(kSubjectKeyId, false, Tlv(zr::kTagOctetString, {keyId})),
                    Extension(kAuthorityKeyId, false, aki), Extension(kKeyUsage, false, kSm2Usage),
                    Extension(kNetscapeCertType, false, kSm2NetscapeType)});
    }
    const Bytes tbs =
        Tlv(zr::kTagSequence,
            {Tlv(0xA0, {Tlv(zr::kTagInteger, {Bytes{0x02}})}),
             Tlv(zr::kTagInteger, {rsa ? RsaSerial() : Sm2Serial()}), sigAlg, name, validity, name,
             Spki(key), Tlv(0xA3, {Tlv(zr::kTagSequence, {extensions})})});
    // An SM2 signature's DER size depends on the top bits of r and s.
    for (int attempt = 0; attempt < kMaxSignAttempts; ++attempt) {
        Bytes cert = Tlv(zr::kTagSequence, {tbs, sigAlg, Tlv(zr::kTagBitString, {Sign(key, tbs)})});
        if (cert.size() == form.certLen) return cert;
        if (rsa) break;
    }
    throw Failure(std::string(form.label) + " certificate does not fit the store layout");
}

SecureBytes Wrap(uint8_t tag, std::initializer_list<ByteView> parts) {
    size_t len = 0;
    for (const auto& p : parts) len += p.size();
    SecureBytes out;
    out.reserve(len + 4);
    zr::DerAppendHeader(&out, tag, static_cast<uint32_t>(len));
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

ByteView View(const SecureBytes& b) {
    return ByteView(b.data(), b.size());
}

// The privateKey octets: RSAPrivateKey, or the bare INTEGER of the SM2
// scalar (the public point lives only in the certificate).
SecureBytes PrivateKeyOctets(const ZrAsymKey& key) {
    if (key.type == ZR_KEY_SM2) return Wrap(zr::kTagInteger, {ByteView(key.sm2.d, 32)});
    return Encoded<SecureBytes>("private key", [&](uint8_t* out, uint32_t* len) {
        return ZrDerEncodePriKey(&key, out, len);
    });
}

bool FitsLayout(const CaForm& form, const ZrAsymKey& key, const SecureBytes& octets) {
    // The SM2 scalar must be a 32-octet INTEGER: no 00 in front, none dropped.
    if (form.keyType == ZR_KEY_SM2 && (key.sm2.d[0] == 0 || key.sm2.d[0] >= 0x80)) return false;
    return octets.size() == form.privateKeyLen;
}

struct WipedKey {
    ZrAsymKey key{};
    ~WipedKey() { ZrMemSafeClear(&key, sizeof key); }
};

// The RSA private key as written must be the key of the certificate: its
// self-signature verifies under the key the octets decode to, and that key's
// modulus and exponent are the certificate's.
void CheckRsaKeyMatches(const CaForm& form, const SecureBytes& octets, const Bytes& cert) {
    WipedKey written;
    ZrCertInfo info{};
    const bool matches =
        ZrDerDecodePriKey(octets.data(), static_cast<uint32_t>(octets.size()), &written.key) ==
            ZR_OK &&
        ZrCertParse(cert.data(), static_cast<uint32_t>(cert.size()), &written.key, 0, &info) ==
            ZR_OK &&
        info.publicKey.type == ZR_KEY_RSA && info.publicKey.len == written.key.len &&
        written.key.len <= sizeof written.key.rsa.n &&
        std::memcmp(info.publicKey.rsa.n, written.key.rsa.n, written.key.len) == 0 &&
        info.publicKey.rsa.eLen == written.key.rsa.eLen &&
        written.key.rsa.eLen <= sizeof written.key.rsa.e &&
        std::memcmp(info.publicKey.rsa.e, written.key.rsa.e, written.key.rsa.eLen) == 0;
    if (!matches) {
        throw Failure(std::string(form.label) + " certificate key does not match its private key");
    }
}

SecureBytes MakeEntry(const CaForm& form, int64_t now) {
    WipedKey k;
    SecureBytes octets;
    int attempt = 0;
    for (;; ++attempt) {
        if (attempt == kMaxKeyAttempts) {
            throw Failure(std::string(form.label) + " key does not fit the store layout");
        }
        k.key = ZrAsymKey{};
        k.key.type = form.keyType;
        k.key.len = form.keyLen;
        Check(ZrAsymGenKeyPair(&k.key), "key generation");
        k.key.len = form.keyLen;
        octets = PrivateKeyOctets(k.key);
        if (FitsLayout(form, k.key, octets)) break;
    }
    const Bytes alg = form.keyType == ZR_KEY_RSA ? AlgorithmId(kRsaEncryption, kNull)
                                                 : AlgorithmId(kEcPublicKey, Oid(kSm2Curve));
    const SecureBytes privateKeyInfo =
        Wrap(zr::kTagSequence,
             {Bytes{0x02, 0x01, 0x00}, alg, View(Wrap(zr::kTagOctetString, {View(octets)}))});
    const Bytes cert = MakeCertificate(form, k.key, now);
    if (form.keyType == ZR_KEY_RSA) CheckRsaKeyMatches(form, octets, cert);
    return Wrap(zr::kTagSequence, {View(privateKeyInfo), cert});
}

SecureBytes MakeStore() {
    const int64_t now = zr::platform::NowUnixSeconds();
    SecureBytes entries[3];
    for (size_t i = 0; i < 3; ++i) entries[i] = MakeEntry(kForms[i], now);
    const SecureBytes list =
        Wrap(zr::kTagSequence, {View(entries[0]), View(entries[1]), View(entries[2])});
    SecureBytes store = Wrap(zr::kTagSequence, {Bytes{0x02, 0x01, 0x00}, View(list)});
    if (store.size() != kStoreLen) throw Failure("store does not have its fixed size");
    return store;
}

// Writes a new file with mode 0600: a temporary file beside it, linked to
// the final name only when that name is free.
void WriteNewFile(const std::string& path, const SecureBytes& data) {
    std::string temp = path + ".XXXXXX";
    zr::UniqueFd fd(mkstemp(temp.data()));
    if (!fd) throw Failure("cannot create a file beside " + path + ": " + std::strerror(errno));
    size_t done = 0;
    bool ok = true;
    while (ok && done < data.size()) {
        const ssize_t n = write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    ok = ok && fsync(fd.get()) == 0;
    const int writeErrno = errno;
    ok = fd.Close() && ok;
    if (!ok) {
        (void)unlink(temp.c_str());  // the write error is the one reported
        throw Failure("cannot write " + temp + ": " + std::strerror(writeErrno));
    }
    const int linked = link(temp.c_str(), path.c_str());
    const int linkErrno = errno;
    // The temporary name holds the keys as well: one that stays is an error.
    if (unlink(temp.c_str()) != 0 && linked == 0) {
        throw Failure("cannot remove " + temp + ": " + std::strerror(errno));
    }
    if (linked != 0) {
        throw Failure(linkErrno == EEXIST
                          ? path + " already exists; remove it first"
                          : "cannot create " + path + ": " + std::strerror(linkErrno));
    }
}

}  // namespace

int MakeCaStoreMain(int argc, char** argv) {
    static constexpr char kUsage[] =
        "zr-make-ca-store: writes a CA store of three fresh CAs (RSA-1024,\n"
        "RSA-2048, SM2) for the CA library libZrServer.so. The file holds the CA\n"
        "private keys (mode 0600): keep it private, never commit it.\n"
        "\n"
        "usage: zr-make-ca-store FILE      (FILE must not exist yet)\n"
        "       zr-make-ca-store --help\n"
        "\n"
        "The CA library reads the store named by ZR_CA_STORE, else ZrCaStore.der\n"
        "beside libZrServer.so; this program reads no environment.\n"
        "\n"
        "Exit codes: 0 written; 1 it cannot be written (or FILE exists); 2 usage.\n";
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fputs(kUsage, stderr);
        return 2;
    }
    ZrCommonLibInit();
    int status = 0;
    try {
        // Checked first to fail fast; the final link refuses it in any case.
        if (access(argv[1], F_OK) == 0) {
            throw Failure(std::string(argv[1]) + " already exists; remove it first");
        }
        const SecureBytes store = MakeStore();
        WriteNewFile(argv[1], store);
        std::printf("%s: CA store with RSA-1024, RSA-2048 and SM2 CAs (%zu octets)\n", argv[1],
                    store.size());
    } catch (const Failure& f) {
        std::fprintf(stderr, "%s: %s\n", argv[0], f.what().c_str());
        status = 1;
    }
    ZrCommonLibRelease();
    return status;
}
