// libZrServer.so: its own start count beside libZrCommon.so, the CA store
// (missing, damaged, beside the library), the CA certificates and signing
// with the CA keys.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>

#include "ServerTestUtil.h"
#include "ZrError.h"
#include "ZrLib.h"
#include "ZrServer/ZrServer.h"
#include "ZrSm2.h"
#include "tests/support/TestSupport.h"

namespace zr::test {
namespace {

// Both libraries count their starts on their own: libZrServer.so carries a
// hidden copy of the common frame, bound to itself.
TEST(ServerLibrary, StartCountIsItsOwnBesideZrCommon) {
    // Each step carries its own name, so a failing EXPECT says which call in the sequence went
    // wrong.
    struct Step {
        const char* what;
        std::function<uint32_t()> call;
        uint32_t want;
    };
    // The order is the test. After one common start, the server release fails, and two server
    // starts leave a count of two. Common is then released once, so its second release fails,
    // which shows the server starts did not raise it. The server needs two releases before a third
    // one fails. The last step shows that those server releases did not restart or release common.
    const Step steps[] = {
        {"common start", ZrCommonLibInit, ZR_OK},
        {"server release without start", ZrServerRelease, ZR_RELEASE_NOT_STARTED},
        {"server start", ZrServerInit, ZR_OK},
        {"server start again", ZrServerInit, ZR_OK},
        {"common release", ZrCommonLibRelease, ZR_OK},
        {"common release without start", ZrCommonLibRelease, ZR_RELEASE_NOT_STARTED},
        {"server release", ZrServerRelease, ZR_OK},
        {"server release", ZrServerRelease, ZR_OK},
        {"server release without start", ZrServerRelease, ZR_RELEASE_NOT_STARTED},
        {"common still stopped", ZrCommonLibRelease, ZR_RELEASE_NOT_STARTED},
    };
    // EXPECT rather than ASSERT, so every later step still runs and reports after the first
    // mismatch.
    for (const auto& s : steps) EXPECT_EQ(s.call(), s.want) << s.what;
}

// A subject key of the CA's type, made once.
const ZrAsymKey& SubjectKeyFor(int32_t caIndex) {
    // A function-local static, so both keys are made on the first call and shared by every later
    // test in the program: an RSA key made with len 128 and an SM2 key made with len 32.
    static const ZrAsymKey keys[2] = {MakeKey(ZR_KEY_RSA, 128), MakeKey(ZR_KEY_SM2, 32)};
    // Only index 2 gets the SM2 key; 0, 1 and any out-of-range index such as 3 get the RSA key.
    return keys[caIndex == 2 ? 1 : 0];
}

// Every call that needs a CA, with its result for CA caIndex.
std::vector<std::pair<std::string, uint32_t>> CaCalls(int32_t caIndex) {
    // The results are always in the order certificate, sign, issue;
    // UnverifiableStoreCertificateFailsItsCa reads them by position 0, 1 and 2.
    std::vector<std::pair<std::string, uint32_t>> results;
    Bytes cert(ZR_SERVER_CERT_CAPACITY);
    uint32_t len = 0;
    results.emplace_back("ZrGetCaCertViaIndex", ZrGetCaCertViaIndex(caIndex, cert.data(), &len));
    // 256 octets matches the largest RSA block the signing test builds (modLen 256); callers only
    // compare the return codes, so its content hardly matters.
    const uint8_t block[256] = {0x00, 0x01};
    // Here len is the output capacity for ZrCaSign; the signing tests show that a capacity below
    // the signature length gives ZR_ERR_BUFFER_TOO_SMALL.
    len = sizeof block;
    results.emplace_back("ZrCaSign", ZrCaSign(caIndex, block, cert.data(), &len));
    results.emplace_back(
        "ZrIssueCert", ZrIssueCert(&SubjectKeyFor(caIndex), caIndex, 2, "CN=x", cert.data(), &len));
    return results;
}

TEST(ServerLibrary, MissingOrDamagedStoreFailsEveryCaCall) {
    TempDir dir;
    const Bytes good = SharedStore();
    // Rebuilds a well-formed store from the three original entries with entry ca replaced, so only
    // that one entry is damaged.
    const auto withEntry = [&](int ca, const Bytes& entry) {
        Bytes e[3];
        for (int i = 0; i < 3; ++i) e[i] = DerSlice(good, StoreEntry(good, i));
        e[ca] = entry;
        return StoreOf(e[0], e[1], e[2]);
    };
    Bytes flippedTag = good;
    // Only the tag octet changes and the length stays, so the outer framing still parses and just
    // the certificate's type is wrong.
    flippedTag[EntryCertificate(good, 1).offset] = 0x31;  // entry #1's certificate a SET
    Bytes trailing = good;
    // One extra octet after the outer SEQUENCE; the rest is intact.
    trailing.push_back(0);
    Bytes fourEntries = good;
    {
        const Bytes entry0 = DerSlice(good, StoreEntry(good, 0));
        // Child 1 of the root is the entry list.
        Bytes list = DerSlice(good, DerChildren(good, DerAt(good, 0)).at(1));
        // Drops the list's own header. This works only while that header is exactly 4 octets, that
        // is a tag and a long-form length with two length octets.
        list.erase(list.begin(), list.begin() + 4);
        list.insert(list.end(), entry0.begin(), entry0.end());
        // Rewraps in the same shape StoreOf writes (INTEGER 0, then the list), so the only fault
        // is the fourth entry, a copy of entry 0.
        Bytes content = {0x02, 0x01, 0x00};
        const Bytes wrapped = DerTlv(0x30, list);
        content.insert(content.end(), wrapped.begin(), wrapped.end());
        fourEntries = DerTlv(0x30, content);
    }
    struct Case {
        const char* what;
        std::optional<Bytes> file;  // none: no file at all
        uint32_t want;
    };
    // No file gives ZR_ERR_NOT_SET, and every file that is there but malformed gives
    // ZR_ERR_BAD_DATA.
    const Case cases[] = {
        {"no store file", std::nullopt, ZR_ERR_NOT_SET},
        {"empty file", Bytes{}, ZR_ERR_BAD_DATA},
        {"truncated", Bytes(good.begin(), good.end() - 1), ZR_ERR_BAD_DATA},
        {"trailing octet", trailing, ZR_ERR_BAD_DATA},
        {"a certificate that is no SEQUENCE", flippedTag, ZR_ERR_BAD_DATA},
        {"four entries", fourEntries, ZR_ERR_BAD_DATA},
        {"an entry of one part",
         withEntry(2, DerTlv(0x30, DerSlice(good, EntryCertificate(good, 2)))), ZR_ERR_BAD_DATA},
        {"not DER at all", Bytes(100, 'x'), ZR_ERR_BAD_DATA},
    };
    for (const auto& c : cases) {
        // The file is named after its case so cases don't collide; in the no-file case the path is
        // never written.
        const std::string path = dir.Join(std::string(c.what) + ".der");
        if (c.file) WriteFile(path, *c.file);
        // The session ends with each iteration, so every case starts the library afresh against
        // its own path.
        ServerSession session(path);
        // All three CAs fail even when only one entry is bad: a damaged store is refused as a
        // whole.
        for (int32_t ca = 0; ca < 3; ++ca) {
            for (const auto& [call, rc] : CaCalls(ca)) {
                EXPECT_EQ(rc, c.want) << c.what << ": " << call << " for CA " << ca;
            }
        }
    }
    // Before the library starts, no CA is there either.
    for (const auto& [call, rc] : CaCalls(0)) EXPECT_EQ(rc, ZR_ERR_NOT_SET) << call;
}

// Without the setting the store is looked for beside the library.
TEST(ServerLibrary, DefaultStoreLiesBesideTheLibrary) {
    Dl_info info{};
    // dladdr gives the path of the shared object that holds ZrServerInit, which is the library the
    // test program is linked with.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&ZrServerInit), &info), 0);
    TempDir dir;
    const std::string lib = dir.Join("libZrServer.so");
    // With a copy in the temp folder, "beside the library" means that folder, which the test
    // controls.
    std::filesystem::copy_file(info.dli_fname, lib);
    // Without this, a ZR_CA_STORE left by an earlier test would override the default lookup.
    unsetenv("ZR_CA_STORE");
    // A second copy of the library, loaded from the folder, with its own state.
    void* handle = dlopen(lib.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    using Start = uint32_t (*)();
    using GetCert = uint32_t (*)(int32_t, uint8_t*, uint32_t*);
    // Symbols come from the handle, so these calls reach the dlopen'd copy and not the linked one.
    auto start = reinterpret_cast<Start>(dlsym(handle, "ZrServerInit"));
    auto release = reinterpret_cast<Start>(dlsym(handle, "ZrServerRelease"));
    auto getCert = reinterpret_cast<GetCert>(dlsym(handle, "ZrGetCaCertViaIndex"));
    ASSERT_TRUE(start && release && getCert);
    Bytes cert(ZR_SERVER_CERT_CAPACITY);
    uint32_t len = 0;
    EXPECT_EQ(start(), ZR_OK);
    // Starting succeeds without a store; only the CA calls report that none is set.
    EXPECT_EQ(getCert(2, cert.data(), &len), ZR_ERR_NOT_SET) << "no store beside it yet";
    EXPECT_EQ(release(), ZR_OK);
    // The copy is released and started again after the file is in place, so the new start finds
    // the store.
    std::filesystem::copy_file(SharedStorePath(), dir.Join("ZrCaStore.der"));
    EXPECT_EQ(start(), ZR_OK);
    // The two copies keep separate counts, so starting the loaded copy leaves the linked copy
    // stopped.
    EXPECT_EQ(ZrServerRelease(), ZR_RELEASE_NOT_STARTED) << "the linked copy is not started";
    EXPECT_EQ(getCert(2, cert.data(), &len), ZR_OK);
    // The expected length comes from kCertLen, the same table the certificate test checks against.
    EXPECT_EQ(len, kCertLen[2]);
    EXPECT_EQ(release(), ZR_OK);
    dlclose(handle);
}

TEST(ServerLibrary, HandsOutTheStoredCaCertificates) {
    const Bytes store = SharedStore();
    ServerSession session(SharedStorePath());
    for (int32_t ca = 0; ca < 3; ++ca) {
        Bytes cert(ZR_SERVER_CERT_CAPACITY);
        uint32_t len = 0;
        ASSERT_EQ(ZrGetCaCertViaIndex(ca, cert.data(), &len), ZR_OK);
        EXPECT_EQ(len, kCertLen[ca]);
        cert.resize(len);
        // The returned octets must equal the certificate's exact DER slice in the store file.
        EXPECT_EQ(cert, DerSlice(store, EntryCertificate(store, ca))) << "CA " << ca;
    }
    uint8_t buf[8];
    uint32_t len = 0;
    // Only 0, 1 and 2 are CA indices.
    for (int32_t bad : {-1, 3, 1000}) {
        EXPECT_EQ(ZrGetCaCertViaIndex(bad, buf, &len), ZR_ERR_INVALID_PARAM) << bad;
    }
    EXPECT_EQ(ZrGetCaCertViaIndex(0, nullptr, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrGetCaCertViaIndex(0, buf, nullptr), ZR_ERR_INVALID_PARAM);
}

// A certificate longer than the callers' 4096 octets is refused, not
// written past their buffer.
TEST(ServerLibrary, RefusesACaCertificatePastTheCallersBuffer) {
    const Bytes good = SharedStore();
    // This is no real certificate; only its size matters. The inner 5000 octets make it larger
    // than ZR_SERVER_CERT_CAPACITY.
    const Bytes longCert = DerTlv(0x30, DerTlv(0x04, Bytes(5000, 0xAB)));
    // Entry 0 keeps CA 0's private-key part and takes the oversized certificate in place of its
    // own.
    const Bytes entry0 = DerTlv(0x30, [&] {
        Bytes c = DerSlice(good, EntryPrivateKeyInfo(good, 0));
        c.insert(c.end(), longCert.begin(), longCert.end());
        return c;
    }());
    TempDir dir;
    const std::string path = dir.Join("long.der");
    WriteFile(path, StoreOf(entry0, DerSlice(good, StoreEntry(good, 1)),
                            DerSlice(good, StoreEntry(good, 2))));
    ServerSession session(path);
    Bytes cert(ZR_SERVER_CERT_CAPACITY);
    uint32_t len = 0;
    EXPECT_EQ(ZrGetCaCertViaIndex(0, cert.data(), &len), ZR_ERR_BUFFER_TOO_SMALL);
    // On refusal, len still reports the size the caller would need.
    EXPECT_EQ(len, longCert.size());
    // The store still loads, and CA 1 is unaffected by entry 0's size.
    EXPECT_EQ(ZrGetCaCertViaIndex(1, cert.data(), &len), ZR_OK);
}

PkeyOwner CaPublicKey(int ca) {
    const Bytes store = SharedStore();
    X509Owner cert = CertFromDer(DerSlice(store, EntryCertificate(store, ca)));
    // X509_get_pubkey returns a new reference, which PkeyOwner then owns.
    return PkeyOwner(X509_get_pubkey(cert.get()));
}

// RSA CAs: the raw private operation on a block the caller padded; OpenSSL
// checks it as a PKCS#1 v1.5 SHA-256 signature under the CA certificate.
TEST(ServerLibrary, CaSignRsaIsTheRawPrivateOperation) {
    ServerSession session(SharedStorePath());
    const Bytes msg = {'c', 'a', ' ', 's', 'i', 'g', 'n'};
    uint8_t digest[32];
    SHA256(msg.data(), msg.size(), digest);
    for (int32_t ca : {0, 1}) {
        SCOPED_TRACE("CA " + std::to_string(ca));
        // CA 0's modulus is 128 octets long and CA 1's is 256.
        const size_t modLen = ca == 0 ? 128 : 256;
        Bytes block(modLen, 0xFF);
        // Nineteen octets go in front of the digest, so tail is 19 + 32 = 51. For modLen 128 the
        // 0x00 separator sits at 128 - 51 - 1 = 76, and octets 2 to 75 stay 0xFF.
        const Bytes info = Hex("3031300D060960864801650304020105000420");
        block[0] = 0x00;
        block[1] = 0x01;
        const size_t tail = info.size() + sizeof digest;
        block[modLen - tail - 1] = 0x00;
        std::copy(info.begin(), info.end(), block.end() - static_cast<long>(tail));
        std::copy(digest, digest + sizeof digest, block.end() - sizeof digest);

        uint32_t len = 0;
        // A null output asks only for the length.
        ASSERT_EQ(ZrCaSign(ca, block.data(), nullptr, &len), ZR_OK);
        EXPECT_EQ(len, modLen);
        Bytes sig(modLen - 1);
        len = static_cast<uint32_t>(sig.size());
        // With a capacity one octet short, the call refuses and writes back the needed length.
        EXPECT_EQ(ZrCaSign(ca, block.data(), sig.data(), &len), ZR_ERR_BUFFER_TOO_SMALL);
        EXPECT_EQ(len, modLen);
        sig.resize(modLen);
        ASSERT_EQ(ZrCaSign(ca, block.data(), sig.data(), &len), ZR_OK);

        PkeyOwner key = CaPublicKey(ca);
        EVP_MD_CTX* ctx = EVP_MD_CTX_new();
        ASSERT_EQ(EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key.get()), 1);
        // EVP_DigestVerify hashes msg itself and checks the padding. Success therefore means the
        // raw private operation on the hand-built block equals a standard signature.
        EXPECT_EQ(EVP_DigestVerify(ctx, sig.data(), sig.size(), msg.data(), msg.size()), 1);
        EVP_MD_CTX_free(ctx);
    }
}

// SM2 CA: r || s over a 32-octet digest, checked by OpenSSL's SM2 over the
// same digest.
TEST(ServerLibrary, CaSignSm2SignsTheDigest) {
    ServerSession session(SharedStorePath());
    uint8_t digest[32];
    // A fresh random digest on each run, so nothing depends on one fixed input.
    RAND_bytes(digest, sizeof digest);
    uint32_t len = 0;
    // 64 octets: r and s, 32 each.
    ASSERT_EQ(ZrCaSign(2, digest, nullptr, &len), ZR_OK);
    EXPECT_EQ(len, 64u);
    uint8_t rs[64];
    len = 63;
    EXPECT_EQ(ZrCaSign(2, digest, rs, &len), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(len, 64u);
    len = sizeof rs;
    ASSERT_EQ(ZrCaSign(2, digest, rs, &len), ZR_OK);

    // OpenSSL wants the signature as a DER SEQUENCE of two INTEGERs. Each half drops leading zero
    // octets while the next octet's high bit is clear, and gains a 0x00 if its top bit is set, so
    // it stays positive. For example, 00 7F.. becomes 7F.., and 9A.. becomes 00 9A...
    const Bytes der = DerTlv(0x30, [&] {
        Bytes seq;
        for (int half = 0; half < 2; ++half) {
            Bytes v(rs + 32 * half, rs + 32 * half + 32);
            while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) v.erase(v.begin());
            if (v[0] & 0x80) v.insert(v.begin(), 0);
            const Bytes i = DerTlv(0x02, v);
            seq.insert(seq.end(), i.begin(), i.end());
        }
        return seq;
    }());
    PkeyOwner key = CaPublicKey(2);
    // EVP_PKEY_verify takes the 32 octets as the digest without hashing them again, so this checks
    // that ZrCaSign signed exactly the given digest.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key.get(), nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx, der.data(), der.size(), digest, sizeof digest), 1);
    EVP_PKEY_CTX_free(ctx);

    // Index 3 is past the last CA.
    EXPECT_EQ(ZrCaSign(3, digest, rs, &len), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(ZrCaSign(2, nullptr, rs, &len), ZR_ERR_INVALID_PARAM);
}

// A store certificate whose signature does not verify under its key fails
// the calls that load that CA with the verification code; the other CAs
// and the certificate itself are still handed out.
TEST(ServerLibrary, UnverifiableStoreCertificateFailsItsCa) {
    Bytes store = SharedStore();
    // Only CA 0's certificate changes, and its length stays the same, so the store is still
    // well-formed DER.
    store[EntryCertificate(store, 0).end() - 1] ^= 0x01;  // last signature octet
    TempDir dir;
    const std::string path = dir.Join("bad-sig.der");
    WriteFile(path, store);
    ServerSession session(path);
    const auto calls = CaCalls(0);
    // Handing out the certificate does not verify it; the calls that load the CA to sign or issue
    // do.
    EXPECT_EQ(calls[0].second, ZR_OK) << calls[0].first;
    EXPECT_EQ(calls[1].second, ZR_ERR_VERIFY_FAILED) << calls[1].first;
    EXPECT_EQ(calls[2].second, ZR_ERR_VERIFY_FAILED) << calls[2].first;
    // The other CAs still work when one certificate is bad.
    for (const auto& [call, rc] : CaCalls(2)) EXPECT_EQ(rc, ZR_OK) << call;
}

}  // namespace
}  // namespace zr::test
