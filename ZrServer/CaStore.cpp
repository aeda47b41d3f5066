#include "CaStore.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "ZrCert.h"
#include "ZrDer.h"
#include "ZrError.h"
#include "ZrMem.h"
#include "asn1/ZrBer.h"
#include "asn1/ZrDerKey.h"
#include "asn1/ZrOid.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/module/Module.h"

namespace zr {
namespace {

// The store's trees hold the CA private keys: their contents are wiped
// before they are freed.
void WipeContents(ZrBerNode* node) {
    for (; node != nullptr; node = node->next) {
        if (node->content != nullptr) ZrMemSafeClear(node->content, node->contentLen);
        WipeContents(node->firstChild);
    }
}

struct SecretTreeDeleter {
    void operator()(ZrBerNode* root) const {
        if (root == nullptr) return;
        if (root->content != nullptr) ZrMemSafeClear(root->content, root->contentLen);
        WipeContents(root->firstChild);
        ZrBerFreeTree(root);
    }
};
using SecretTreePtr = std::unique_ptr<ZrBerNode, SecretTreeDeleter>;

uint32_t DecodeSecret(ByteView der, SecretTreePtr* out) {
    if (der.empty() || der.size() > UINT32_MAX) return ZR_ERR_BAD_DATA;
    ZrBerNode* root = nullptr;
    const uint32_t rc = ZrBerDecode(der.data(), static_cast<uint32_t>(der.size()), &root);
    if (rc == ZR_OK) out->reset(root);
    return rc;
}

// The node's encoding in a wiped buffer; the plain one it passes through is
// wiped too.
uint32_t EncodeSecret(const ZrBerNode* node, SecureBytes* out) {
    std::vector<uint8_t> der;
    const uint32_t rc = BerEncode(node, &der);
    out->assign(der.begin(), der.end());
    ZrMemSafeClear(der.data(), static_cast<uint32_t>(der.size()));
    return rc;
}

bool Is(const ZrBerNode* node, uint16_t tag) {
    return node != nullptr && node->tag == tag;
}

// The children of a node, when it has exactly `count`.
bool ExactChildren(const ZrBerNode* node, ZrBerNode** children, uint32_t count) {
    uint32_t n = count;
    return ZrBerGetChildren(node, children, &n) == ZR_OK && n == count;
}

// The root's entry list: its first child must be an INTEGER (the store
// version) and its second a SEQUENCE.
uint32_t EntryList(const ZrBerNode* root, const ZrBerNode** listOut) {
    const ZrBerNode* version = root->firstChild;
    const ZrBerNode* list = version == nullptr ? nullptr : version->next;
    if (!Is(version, kTagInteger) || !Is(list, kTagSequence)) return ZR_ERR_INVALID_PARAM;
    *listOut = list;
    return ZR_OK;
}

// The whole store in the form the CA calls expect: one DER element, the
// version and exactly three entries of a PrivateKeyInfo and a Certificate.
bool HasStoreForm(ByteView der) {
    SecretTreePtr root;
    const ZrBerNode* list = nullptr;
    if (DecodeSecret(der, &root) != ZR_OK || !Is(root.get(), kTagSequence) ||
        EntryList(root.get(), &list) != ZR_OK || list->next != nullptr) {
        return false;
    }
    ZrBerNode* entries[3];
    if (!ExactChildren(list, entries, 3)) return false;
    for (const ZrBerNode* entry : entries) {
        ZrBerNode* parts[2];
        if (!Is(entry, kTagSequence) || !ExactChildren(entry, parts, 2) ||
            !Is(parts[0], kTagSequence) || !Is(parts[1], kTagSequence)) {
            return false;
        }
    }
    return true;
}

struct CaStoreState {
    std::mutex lock;
    SecureBytes der;
    uint32_t status = ZR_ERR_NOT_SET;
};

CaStoreState& Store() {
    static CaStoreState state;
    return state;
}

// A copy of the store taken under its lock, so that a release on another
// thread cannot pull it away mid-call.
uint32_t CopyStore(SecureBytes* out) {
    CaStoreState& s = Store();
    std::lock_guard<std::mutex> hold(s.lock);
    if (s.status != ZR_OK) return s.status;
    *out = s.der;
    return ZR_OK;
}

// The store's default place beside this library; empty when the library's
// own path is unknown (the current folder is never a default).
std::string DefaultStorePath() {
    const std::string lib = platform::ModulePathOf(reinterpret_cast<const void*>(&CaStoreOpen));
    const size_t slash = lib.rfind('/');
    if (slash == std::string::npos) return {};
    return lib.substr(0, slash + 1) + kCaStoreDefaultName;
}

// ZR_OK with the file's octets, ZR_ERR_BAD_DATA when it holds more than a
// store, ZR_ERR_NOT_SET when it cannot be read.
uint32_t ReadStoreFile(const std::string& path, SecureBytes* out) {
    if (path.empty()) return ZR_ERR_NOT_SET;
    int err = 0;
    if (platform::ReadWholeFileChunks(
            path,
            [out](const char* p, size_t n) {
                const auto* b = reinterpret_cast<const uint8_t*>(p);
                out->insert(out->end(), b, b + n);
            },
            &err, kCaStoreMaxLen)) {
        return ZR_OK;
    }
    out->clear();
    return err == EFBIG ? ZR_ERR_BAD_DATA : ZR_ERR_NOT_SET;
}

}  // namespace

WipedKey::~WipedKey() {
    ZrMemSafeClear(&key, sizeof key);
}

std::string CaStorePath() {
    const char* setting = std::getenv(kCaStoreSetting);
    if (setting != nullptr && setting[0] != '\0') return setting;
    return DefaultStorePath();
}

uint32_t CaStoreOpen() {
    SecureBytes der;
    uint32_t status = ReadStoreFile(CaStorePath(), &der);
    if (status == ZR_OK && !HasStoreForm(ByteView(der.data(), der.size()))) {
        status = ZR_ERR_BAD_DATA;
    }
    if (status != ZR_OK) der.clear();
    CaStoreState& s = Store();
    std::lock_guard<std::mutex> hold(s.lock);
    s.der.swap(der);
    s.status = status;
    return status;
}

void CaStoreClose() {
    CaStoreState& s = Store();
    std::lock_guard<std::mutex> hold(s.lock);
    SecureBytes().swap(s.der);
    s.status = ZR_ERR_NOT_SET;
}

uint32_t CaStoreGetEntry(int32_t caIndex, SecureBytes* entryOut) {
    SecureBytes der;
    uint32_t rc = CopyStore(&der);
    if (rc != ZR_OK) return rc;
    SecretTreePtr root;
    rc = DecodeSecret(ByteView(der.data(), der.size()), &root);
    if (rc != ZR_OK) return rc;
    const ZrBerNode* list = nullptr;
    rc = EntryList(root.get(), &list);
    if (rc != ZR_OK) return rc;
    if (caIndex < 0 || caIndex > 2) return ZR_ERR_INVALID_PARAM;
    const ZrBerNode* entry = list->firstChild;
    for (int32_t i = 0; i < caIndex && entry != nullptr; ++i) entry = entry->next;
    if (!Is(entry, kTagSequence)) return ZR_ERR_INVALID_PARAM;
    return EncodeSecret(entry, entryOut);
}

uint32_t CaEntryGetCert(ByteView entry, uint8_t* certOut, uint32_t capacity, uint32_t* certLenOut) {
    SecretTreePtr tree;
    uint32_t rc = DecodeSecret(entry, &tree);
    if (rc != ZR_OK) return rc;
    const ZrBerNode* first = tree->firstChild;
    const ZrBerNode* cert = first == nullptr ? nullptr : first->next;
    if (!Is(cert, kTagSequence)) return ZR_ERR_INVALID_PARAM;
    std::vector<uint8_t> der;
    rc = BerEncode(cert, &der);
    if (rc != ZR_OK) return rc;
    *certLenOut = static_cast<uint32_t>(der.size());
    if (der.size() > capacity) return ZR_ERR_BUFFER_TOO_SMALL;
    std::memcpy(certOut, der.data(), der.size());
    return ZR_OK;
}

uint32_t CaEntryLoad(ByteView entry, ZrAsymKey* keyOut, char* dnOut, uint32_t* dnLenInOut) {
    SecretTreePtr tree;
    uint32_t rc = DecodeSecret(entry, &tree);
    if (rc != ZR_OK) return rc;

    // PrivateKeyInfo = SEQUENCE { INTEGER, AlgorithmIdentifier, OCTET STRING }.
    const ZrBerNode* pki = tree->firstChild;
    ZrBerNode* parts[3];
    if (!Is(pki, kTagSequence) || !ExactChildren(pki, parts, 3) || !Is(parts[0], kTagInteger) ||
        !Is(parts[1], kTagSequence) || !Is(parts[2], kTagOctetString) ||
        parts[2]->contentLen == 0) {
        return ZR_ERR_INVALID_PARAM;
    }
    uint32_t hashId = 0, keyType = 0;
    rc = ZrDerParseAlgorithmIdNode(parts[1], &hashId, &keyType);
    if (rc != ZR_OK) return rc;
    const ZrBerNode* privateKey = parts[2];
    rc = ZrDerDecodePriKey(privateKey->content, privateKey->contentLen, keyOut);
    if (rc != ZR_OK) return rc;
    // The key must be of the kind its identifier names.
    if (keyOut->type != keyType) return ZR_ERR_INVALID_PARAM;

    const ZrBerNode* certNode = pki->next;
    if (!Is(certNode, kTagSequence)) return ZR_ERR_INVALID_PARAM;
    std::vector<uint8_t> cert;
    rc = BerEncode(certNode, &cert);
    if (rc != ZR_OK) return rc;

    if (keyType == ZR_KEY_SM2) {
        // The SM2 entry keeps its public point in the certificate only: the
        // seventh of the TBSCertificate's eight elements.
        ZrBerNode* tbs[8];
        if (!ExactChildren(certNode->firstChild, tbs, 8)) return ZR_ERR_INVALID_PARAM;
        rc = ZrDerDecodeSpkiNode(keyOut, tbs[6]);
        if (rc == ZR_OK) {
            rc = ZrDerDecodePriKey(privateKey->content, privateKey->contentLen, keyOut);
        }
        if (rc != ZR_OK) return rc;
    }

    // The self-signature must verify under the loaded key.
    ZrCertInfo info{};
    rc = ZrCertParse(cert.data(), static_cast<uint32_t>(cert.size()), keyOut,
                     keyType == ZR_KEY_SM2 ? 1 : 0, &info);
    if (rc != ZR_OK) return rc;
    return ZrCertParseDn(info.subject, static_cast<uint32_t>(info.subjectLen), dnOut, dnLenInOut);
}

uint32_t CaLoadByIndex(int32_t caIndex, ZrAsymKey* keyOut, char* dnOut, uint32_t* dnLenInOut) {
    SecureBytes entry;
    const uint32_t rc = CaStoreGetEntry(caIndex, &entry);
    if (rc != ZR_OK) return rc;
    return CaEntryLoad(ByteView(entry.data(), entry.size()), keyOut, dnOut, dnLenInOut);
}

}  // namespace zr
