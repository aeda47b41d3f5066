/*
 * Implements the test helpers: it runs the openssl command through zr::test::Run, uses it to build
 * key and certificate files in a temporary folder, reads PEM files back into owning pointers, and
 * replaces the module's random source with fixed bytes. KeyFiles runs genpkey, then req on that
 * key, then pkey -pubout, so each command reads the file the previous one wrote. FixedRandom
 * installs its source in the constructor and passes nullptr in the destructor, so the object's
 * scope bounds the fixed draws.
 */
#include "tests/crypto/GmTestSupport.h"

#include <openssl/pem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "crypto/gm_rand.h"

namespace zr::gm::test {

// The command is joined into one string only for the failure message. EXPECT_EQ marks the test
// failed but lets it go on, and out receives standard output even when the exit code is non-zero.
bool Openssl(const std::vector<std::string>& args, std::string* out, const std::string& input) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const zr::test::CommandResult r = zr::test::Run(argv, input);
    std::string cmd;
    for (const auto& a : argv) cmd += a + " ";
    EXPECT_EQ(r.exitCode, 0) << cmd << "\n" << r.err;
    if (out != nullptr) *out = r.out;
    return r.exitCode == 0;
}

// dir is declared before key, pub and cert in the struct, so it is built before their paths are
// joined; reordering those fields would join paths on an unbuilt folder.
KeyFiles::KeyFiles(const std::string& algorithm)
    : key(dir.Join("key.pem")), pub(dir.Join("pub.pem")), cert(dir.Join("cert.pem")) {
    if (algorithm == "SM2") {
        Openssl({"genpkey", "-algorithm", "SM2", "-out", key});
        Openssl({"req", "-new", "-x509", "-key", key, "-sm3", "-sigopt", "distid:1234567812345678",
                 "-subj", "/CN=SM2 Test/O=Zr", "-days", "30", "-out", cert});
    } else {
        // Any algorithm other than "SM2" is passed as the curve name to ec_paramgen_curve, for
        // example "P-256".
        Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:" + algorithm,
                 "-out", key});
        Openssl({"req", "-new", "-x509", "-key", key, "-sha256", "-subj", "/CN=EC Test", "-days",
                 "30", "-out", cert});
    }
    // The public key is written from key.pem, so a failed genpkey also makes this command fail.
    Openssl({"pkey", "-in", key, "-pubout", "-out", pub});
}

namespace {

// Read is a PEM_read_* function. With no output object, callback or password it returns a new
// object, or nullptr on a parse failure. The file is closed in both cases.
template <typename T, T* (*Read)(FILE*, T**, pem_password_cb*, void*)>
T* ReadPem(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return nullptr;
    T* v = Read(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return v;
}

}  // namespace

EvpPkeyPtr LoadPrivateKey(const std::string& path) {
    return EvpPkeyPtr(ReadPem<EVP_PKEY, PEM_read_PrivateKey>(path));
}

EvpPkeyPtr LoadPublicKey(const std::string& path) {
    return EvpPkeyPtr(ReadPem<EVP_PKEY, PEM_read_PUBKEY>(path));
}

X509Ptr LoadCert(const std::string& path) {
    return X509Ptr(ReadPem<X509, PEM_read_X509>(path));
}

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

FixedRandom::FixedRandom(std::vector<uint8_t> value) {
    // The lambda captures value by copy, so the bytes outlive the constructor's argument. A draw
    // of any other length gets false rather than a partial copy.
    zr::gm::testing::SetRandomSource([value](uint8_t* buf, size_t len) {
        if (len != value.size()) return false;
        std::memcpy(buf, value.data(), len);
        return true;
    });
}

FixedRandom::~FixedRandom() {
    zr::gm::testing::SetRandomSource(nullptr);
}

// Returns false when the file cannot be opened or PEM_write_PUBKEY does not return 1; the file is
// closed either way.
bool WritePublicKeyPem(const EVP_PKEY* key, const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr) return false;
    const bool ok = PEM_write_PUBKEY(f, key) == 1;
    std::fclose(f);
    return ok;
}

}  // namespace zr::gm::test
