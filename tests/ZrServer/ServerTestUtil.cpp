/*
 * Helpers for the server tests: they find or build the CA store with the zr-make-ca-store tool,
 * walk its DER with the library's own reader, and rebuild stores from parts. The store layout they
 * assume is an outer SEQUENCE whose child 1 is a SEQUENCE of entries, and each entry holds a
 * private-key part at child 0 and a certificate at child 1. ServerSession pairs one library start
 * with one release around a chosen store path. The OpenSSL helpers turn store certificates and
 * keys into objects the tests can check.
 */
#include "ServerTestUtil.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "ZrError.h"
#include "ZrServer/ZrServer.h"
#include "base/DerReader.h"
#include "base/DerWriter.h"
#include "tests/support/TestSupport.h"

namespace zr::test {

std::string StoreToolPath() {
    return BinaryDir() + "/bin/zr-make-ca-store";
}

void MakeStore(const std::string& path) {
    const CommandResult r = Run({StoreToolPath(), path});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

const std::string& SharedStorePath() {
    // The test run's store, made fresh by the server_make_store fixture; a
    // run of the test program on its own makes it when it is missing.
    static const std::string path = [] {
        const std::string p = BinaryDir() + "/tests/ZrServer/ca-store/ZrCaStore.der";
        if (!std::filesystem::exists(p)) {
            std::filesystem::create_directories(std::filesystem::path(p).parent_path());
            MakeStore(p);
        }
        return p;
    }();
    return path;
}

Bytes SharedStore() {
    Bytes store = ReadFileBytes(SharedStorePath());
    // A wrong length is reported, but the test carries on with whatever was read.
    EXPECT_EQ(store.size(), kStoreLen);
    return store;
}

DerSpan DerAt(const Bytes& der, size_t offset) {
    zr::DerHeader h;
    zr::ByteReader r(zr::ByteView(der).Sub(offset));
    // A throw rather than a gtest failure, so a bad span stops the helper expression that needed
    // it.
    if (offset > der.size() || !zr::DerParseHeader(&r, &h)) {
        throw std::runtime_error("no DER header");
    }
    DerSpan s;
    s.offset = offset;
    s.header = h.headerLen;
    s.length = h.contentLen;
    // An element whose declared length runs past the buffer is refused here, which catches
    // truncated input.
    if (s.end() > der.size()) throw std::runtime_error("DER element past the end");
    return s;
}

std::vector<DerSpan> DerChildren(const Bytes& der, const DerSpan& parent) {
    std::vector<DerSpan> children;
    // Steps from child to child by each child's end. For example, content at 4 with a first child
    // of header 2 and length 3 puts the next child at 9.
    for (size_t at = parent.content(); at < parent.end();) {
        children.push_back(DerAt(der, at));
        at = children.back().end();
    }
    return children;
}

Bytes DerSlice(const Bytes& der, const DerSpan& span) {
    return Bytes(der.begin() + static_cast<long>(span.offset),
                 der.begin() + static_cast<long>(span.end()));
}

Bytes DerTlv(uint8_t tag, const Bytes& content) {
    zr::ByteWriter w;
    zr::DerPut(&w, tag, content);
    return w.Take();
}

DerSpan StoreEntry(const Bytes& store, int caIndex) {
    const DerSpan root = DerAt(store, 0);
    const DerSpan list = DerChildren(store, root).at(1);
    // at() throws for an index past the entries, such as 3 in a three-entry store.
    return DerChildren(store, list).at(static_cast<size_t>(caIndex));
}

DerSpan EntryPrivateKeyInfo(const Bytes& store, int caIndex) {
    return DerChildren(store, StoreEntry(store, caIndex)).at(0);
}

DerSpan EntryCertificate(const Bytes& store, int caIndex) {
    return DerChildren(store, StoreEntry(store, caIndex)).at(1);
}

Bytes StoreOf(const Bytes& entry0, const Bytes& entry1, const Bytes& entry2) {
    Bytes list = entry0;
    list.insert(list.end(), entry1.begin(), entry1.end());
    list.insert(list.end(), entry2.begin(), entry2.end());
    // The same layout StoreEntry reads: INTEGER 0 as child 0, the entry list as child 1.
    Bytes content = {0x02, 0x01, 0x00};
    const Bytes wrapped = DerTlv(0x30, list);
    content.insert(content.end(), wrapped.begin(), wrapped.end());
    return DerTlv(0x30, content);
}

ServerSession::ServerSession(const std::string& storePath) {
    // The path is set before the start so the library sees it. The destructor expects release to
    // return ZR_OK, so this session's start must be the only one still open.
    setenv("ZR_CA_STORE", storePath.c_str(), 1);
    EXPECT_EQ(ZrServerInit(), ZR_OK);
}

ServerSession::~ServerSession() {
    EXPECT_EQ(ZrServerRelease(), ZR_OK);
    unsetenv("ZR_CA_STORE");
}

X509Owner CertFromDer(const Bytes& der) {
    const unsigned char* p = der.data();
    // d2i_X509 gives null on bad DER, and the test is marked failed; the caller still gets the
    // empty owner.
    X509Owner cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    EXPECT_TRUE(cert) << "OpenSSL cannot read the certificate";
    return cert;
}

bool SignatureVerifies(X509* cert, EVP_PKEY* issuerKey) {
    // SM2 certificate checks need a distinguishing ID. This sets kId's 16 characters without the
    // terminator, and set0 hands id over to the certificate.
    if (EVP_PKEY_is_a(issuerKey, "SM2")) {
        static const char kId[] = "1234567812345678";
        ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
        ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kId), sizeof kId - 1);
        X509_set0_distinguishing_id(cert, id);
    }
    return X509_verify(cert, issuerKey) == 1;
}

std::string NameText(const X509_NAME* name) {
    char buf[512];
    // Names longer than the 512-octet buffer come back cut short.
    X509_NAME_oneline(name, buf, sizeof buf);
    return buf;
}

ZrAsymKey MakeKey(uint32_t type, uint32_t len) {
    ZrAsymKey key{};
    key.type = type;
    key.len = len;
    EXPECT_EQ(ZrAsymGenKeyPair(&key), ZR_OK);
    // Set again after generation, so the caller's len is kept whatever ZrAsymGenKeyPair writes
    // there.
    key.len = len;
    return key;
}

ZrAsymKey PublicRecord(EVP_PKEY* key) {
    ZrAsymKey rec{};
    if (EVP_PKEY_is_a(key, "RSA")) {
        BIGNUM *n = nullptr, *e = nullptr;
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_N, &n);
        EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_E, &e);
        rec.type = ZR_KEY_RSA;
        // The modulus length in octets, for example 128 for a 1024-bit n; BN_bn2binpad writes
        // exactly that many.
        rec.len = static_cast<uint32_t>(BN_num_bytes(n));
        BN_bn2binpad(n, rec.rsa.n, static_cast<int>(rec.len));
        rec.rsa.eLen = static_cast<uint32_t>(BN_num_bytes(e));
        BN_bn2binpad(e, rec.rsa.e, static_cast<int>(rec.rsa.eLen));
        BN_free(n);
        BN_free(e);
    } else {
        // The uncompressed point is a prefix octet, then X, then Y: 1 + 32 + 32 = 65, with X at
        // offset 1 and Y at 33.
        uint8_t point[65];
        size_t len = 0;
        EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point,
                                        sizeof point, &len);
        EXPECT_EQ(len, 65u);
        rec.type = ZR_KEY_SM2;
        rec.len = 32;
        std::memcpy(rec.sm2.X, point + 1, 32);
        std::memcpy(rec.sm2.Y, point + 33, 32);
    }
    return rec;
}

std::string OpenSsl(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"openssl"};
    argv.insert(argv.end(), args.begin(), args.end());
    const CommandResult r = Run(argv);
    // args.at(0) throws on an empty argument list.
    EXPECT_EQ(r.exitCode, 0) << "openssl " << args.at(0) << ": " << r.err;
    return r.out;
}

}  // namespace zr::test
