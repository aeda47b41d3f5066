// The store tool: three fresh CAs in the store's fixed DER layout, with the
// certificate contents the library's CAs have, judged by OpenSSL.
#include <gtest/gtest.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>

#include "ServerTestUtil.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

// Octets at fixed offsets of every store.
struct FixedBytes {
    // Byte offset from the start of the store file.
    size_t offset;
    // Expected octets at that offset in hex, compared over exactly their count.
    const char* hex;
};
// Only these prefixes are compared; the bytes between them vary with the freshly made keys and
// certificates.
const FixedBytes kLayout[] = {
    {0, "30820E3F"},     // the store, 3647 octets of content
    {4, "020100"},       // version 0
    {7, "30820E38"},     // the entry list
    {11, "30820485"},    // entry #0, RSA-1024
    {1172, "308207D3"},  // entry #1, RSA-2048
    {3179, "308201D4"},  // entry #2, SM2
    // PrivateKeyInfo #0: version, rsaEncryption with NULL, OCTET STRING of 608.
    {15, "30820276 020100 300D06092A864886F70D0101010500 04820260 3082025C020100"},
    {1176, "308204BF 020100 300D06092A864886F70D0101010500 048204A9 308204A5020100"},
    // PrivateKeyInfo #2: id-ecPublicKey with the SM2 curve; INTEGER of 32 octets.
    {3183, "303C020100301306072A8648CE3D020106082A811CCF5501822D04220220"},
};

// Returns the hex of n octets starting at offset; the caller must keep offset + n within b, which
// the size check before the loop ensures for these offsets.
std::string HexAt(const Bytes& b, size_t offset, size_t n) {
    return ToHex(
        Bytes(b.begin() + static_cast<long>(offset), b.begin() + static_cast<long>(offset + n)));
}

// MakeStore writes a new store at path, and its total size must equal kStoreLen before any fixed
// offset is read.
TEST(CaStoreTool, WritesThreeFreshCasInTheFixedLayout) {
    TempDir dir;
    const std::string path = dir.Join("store.der");
    MakeStore(path);
    const Bytes store = ReadFileBytes(path);
    ASSERT_EQ(store.size(), kStoreLen);
    for (const auto& f : kLayout) {
        const Bytes want = Hex(f.hex);
        EXPECT_EQ(HexAt(store, f.offset, want.size()), ToHex(want)) << "offset " << f.offset;
    }
    // Length of each CA's PrivateKeyInfo, from its first octet to its end, header included.
    const size_t pkiLen[3] = {634, 1219, 62};
    for (int ca = 0; ca < 3; ++ca) {
        EXPECT_EQ(EntryPrivateKeyInfo(store, ca).end() - EntryPrivateKeyInfo(store, ca).offset,
                  pkiLen[ca]);
        const DerSpan cert = EntryCertificate(store, ca);
        EXPECT_EQ(cert.end() - cert.offset, kCertLen[ca]) << "CA " << ca;
    }
    // The keys are private: the file is the owner's alone.
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // Only the owner's read and write bits may be set; group and others get none.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Each run makes new CAs (the shared store comes from another run).
    const Bytes other = SharedStore();
    for (int ca = 0; ca < 3; ++ca) {
        // Whole entries, key and certificate together, must differ from those of the separately
        // made shared store.
        EXPECT_NE(DerSlice(store, StoreEntry(store, ca)), DerSlice(other, StoreEntry(other, ca)));
    }
}

// With a file already at the path, the tool exits nonzero with a message, keeps the file's content
// and creates nothing else in the folder, as the count of one directory entry shows.
TEST(CaStoreTool, NeverReplacesAStore) {
    TempDir dir;
    const std::string path = dir.Join("store.der");
    WriteFile(path, std::string("keep"));
    const CommandResult r = zr::test::Run({StoreToolPath(), path});
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("already exists"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFileText(path), "keep");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Returns the hex of the value of the extension with this NID, or "absent". critical is written
// only when the extension is found, so callers preset it.
std::string Extension(X509* cert, int nid, bool* critical) {
    const int at = X509_get_ext_by_NID(cert, nid, -1);
    if (at < 0) return "absent";
    X509_EXTENSION* ext = X509_get_ext(cert, at);
    *critical = X509_EXTENSION_get_critical(ext) != 0;
    const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(ext);
    return ToHex(Bytes(v->data, v->data + v->length));
}

struct CaCase {
    int ca;
    const char* subject;
    int sigNid;
    size_t serialLen;  // content octets of the serialNumber INTEGER
    // Validity length in years, compared with the days between notBefore and notAfter.
    int yearsValid;
    const char* keyUsage;  // extension value
    // Public key size in bits as OpenSSL reports it.
    int keyBits;
};

// One row per CA index in the store; subject and issuer are both compared with the same text
// because each CA is self-signed.
const CaCase kCas[] = {
    {0, "/CN=RSA1024/OU=CN/O=ZrKey Local CA", NID_sha1WithRSAEncryption, 4, 5, "030201F6", 1024},
    {1, "/CN=RSA2048/OU=CN/O=ZrKey Local CA", NID_sha1WithRSAEncryption, 4, 5, "030201C6", 2048},
    {2, "/CN=sm2root", NID_SM2_with_SM3, 9, 10, "03020106", 256},
};

TEST(CaStoreTool, CertificatesCarryTheCaProfile) {
    const Bytes store = SharedStore();
    for (const auto& c : kCas) {
        SCOPED_TRACE("CA " + std::to_string(c.ca));
        const Bytes der = DerSlice(store, EntryCertificate(store, c.ca));
        X509Owner cert = CertFromDer(der);
        ASSERT_TRUE(cert);
        // OpenSSL reports version value 2 for a v3 certificate.
        EXPECT_EQ(X509_get_version(cert.get()), 2);
        EXPECT_EQ(X509_get_signature_nid(cert.get()), c.sigNid);
        EXPECT_EQ(NameText(X509_get_subject_name(cert.get())), c.subject);
        EXPECT_EQ(NameText(X509_get_issuer_name(cert.get())), c.subject);
        const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
        EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER) << "positive";
        // The DER INTEGER minus its two-octet tag and length leaves the count of content octets;
        // this holds while the serial is short enough for a one-octet length.
        EXPECT_EQ(static_cast<size_t>(i2d_ASN1_INTEGER(serial, nullptr)) - 2, c.serialLen);
        // Valid from the store's making (this test run), for its years.
        const ASN1_TIME* notBefore = X509_get0_notBefore(cert.get());
        const ASN1_TIME* notAfter = X509_get0_notAfter(cert.get());
        EXPECT_EQ(notBefore->type, V_ASN1_UTCTIME);
        EXPECT_EQ(notAfter->type, V_ASN1_UTCTIME);
        time_t now = std::time(nullptr);
        // notBefore must lie within the last day: not after now and later than 24 hours ago.
        EXPECT_LE(X509_cmp_time(notBefore, &now), 0);
        time_t dayAgo = now - 86400;
        EXPECT_GT(X509_cmp_time(notBefore, &dayAgo), 0);
        int days = 0, seconds = 0;
        ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, notBefore, notAfter), 1);
        EXPECT_EQ(seconds, 0);
        // The validity must be whole days with no leftover seconds, within two days of 365.25 per
        // year; for five years that is about 1826 days.
        EXPECT_NEAR(days, 365.25 * c.yearsValid, 2);
        EXPECT_TRUE(X509_check_ca(cert.get())) << "may issue certificates";
        // critical is preset true, so the expectation of false below only passes if the key usage
        // extension was found and is non-critical.
        bool critical = true;
        EXPECT_EQ(Extension(cert.get(), NID_key_usage, &critical), c.keyUsage);
        EXPECT_FALSE(critical);
        EVP_PKEY* key = X509_get0_pubkey(cert.get());
        ASSERT_NE(key, nullptr);
        EXPECT_EQ(EVP_PKEY_get_bits(key), c.keyBits);
        EXPECT_TRUE(SignatureVerifies(cert.get(), key)) << "self-signature";

        const std::string ski = Extension(cert.get(), NID_subject_key_identifier, &critical);
        if (c.ca < 2) {
            EXPECT_EQ(ski.size(), 2 * 6u) << "04 04 and four octets";
            EXPECT_EQ(X509_get_ext_count(cert.get()), 2);
            // The key file part is a standard RSA PKCS#8 key of this certificate.
            const Bytes pki = DerSlice(store, EntryPrivateKeyInfo(store, c.ca));
            const unsigned char* p = pki.data();
            // d2i_AutoPrivateKey finds the key type from the PKCS#8 structure, and the match test
            // ties the stored key to the certificate's public key.
            PkeyOwner priv(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(pki.size())));
            ASSERT_TRUE(priv);
            EXPECT_EQ(X509_check_private_key(cert.get(), priv.get()), 1);
        } else {
            // The SM2 CA carries five extensions, and its authority key identifier must embed the
            // subject key identifier's value after that value's first two octets.
            EXPECT_EQ(ski.size(), 2 * 22u);
            EXPECT_EQ(Extension(cert.get(), NID_basic_constraints, &critical), "30030101FF");
            EXPECT_TRUE(critical);
            EXPECT_EQ(Extension(cert.get(), NID_authority_key_identifier, &critical),
                      "30168014" + ski.substr(4));
            EXPECT_EQ(Extension(cert.get(), NID_netscape_cert_type, &critical), "03020057");
            EXPECT_EQ(X509_get_ext_count(cert.get()), 5);
        }
    }
}

}  // namespace
}  // namespace zr::test
