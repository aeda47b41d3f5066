// Helpers of the certificate-authority library's tests: CA stores made by
// the tool, a started library bound to a store, DER slicing to damage a
// store, and OpenSSL as the independent judge of requests and certificates.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ZrAsym.h"

namespace zr::test {

using Bytes = std::vector<uint8_t>;

// The store's fixed layout.
inline constexpr size_t kStoreLen = 3651;
inline constexpr size_t kCertLen[3] = {523, 784, 406};

std::string StoreToolPath();
// Runs the tool; fails the test when it fails.
void MakeStore(const std::string& path);
// The store made once for the test run (made here when missing).
const std::string& SharedStorePath();
Bytes SharedStore();

// One DER element inside a buffer.
struct DerSpan {
    size_t offset = 0;  // of the identifier octet
    size_t header = 0;
    size_t length = 0;  // content
    size_t end() const { return offset + header + length; }
    size_t content() const { return offset + header; }
};
// The element at `offset`; fails the test when it is malformed.
DerSpan DerAt(const Bytes& der, size_t offset);
// The children of a constructed element.
std::vector<DerSpan> DerChildren(const Bytes& der, const DerSpan& parent);
Bytes DerSlice(const Bytes& der, const DerSpan& span);
// tag, shortest length, content.
Bytes DerTlv(uint8_t tag, const Bytes& content);

// Entry caIndex of a store, and the pieces of an entry.
DerSpan StoreEntry(const Bytes& store, int caIndex);
DerSpan EntryPrivateKeyInfo(const Bytes& store, int caIndex);
DerSpan EntryCertificate(const Bytes& store, int caIndex);
// A store with the three entries given.
Bytes StoreOf(const Bytes& entry0, const Bytes& entry1, const Bytes& entry2);

// While alive: ZR_CA_STORE names `storePath` and libZrServer.so is started.
class ServerSession {
public:
    explicit ServerSession(const std::string& storePath);
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;
};

// OpenSSL objects.
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Owner = std::unique_ptr<X509, X509Free>;
using PkeyOwner = std::unique_ptr<EVP_PKEY, PkeyFree>;

X509Owner CertFromDer(const Bytes& der);
// The certificate's signature checked under `issuerKey` (SM2 with the
// default signer identity).
bool SignatureVerifies(X509* cert, EVP_PKEY* issuerKey);
std::string NameText(const X509_NAME* name);

// A fresh key pair of the common library (libZrCommon.so).
ZrAsymKey MakeKey(uint32_t type, uint32_t len);
// A key record holding the public part of an OpenSSL key.
ZrAsymKey PublicRecord(EVP_PKEY* key);

// The self test's lines of one block that passes, before its last line
// (the certificate issued).
inline const std::string kBlockLines =
    "    P10包及证书测试开始：\n"
    "        1. 生成P10Info成功！\n"
    "        2. 生成P10包成功！\n"
    "        3. 解析P10包成功！\n"
    "        4. 解析P10包数据正确！\n";
inline const std::string kIssued = "        5. 生成证书（公钥方式）成功！\n";

// Runs the openssl command; fails the test when it fails.
std::string OpenSsl(const std::vector<std::string>& args);

}  // namespace zr::test
