// The exports of libZrServer.so over the CA store and this library's own
// copy of the common code.
#include "ZrServer/ZrServer.h"

#include <cstring>
#include <mutex>
#include <new>

#include "CaStore.h"
#include "ZrCertConstruct.h"
#include "ZrError.h"
#include "ZrLib.h"
#include "ZrP10.h"
#include "core/ZrGuarded.h"
#include "core/ZrLibInternal.h"

namespace zr {
namespace {

// Start and stop are counted by this library's copy of the common frame;
// this lock keeps the store's reading and wiping in step with the count.
std::mutex& StartLock() {
    static std::mutex lock;
    return lock;
}

// The CA settings of ZrCertConstruct are process-wide: storing a CA and
// constructing under it must not interleave with another thread's pair.
std::mutex& IssueLock() {
    static std::mutex lock;
    return lock;
}

uint32_t IssueUnderCa(const ZrAsymKey& subjectKey, int32_t caIndex, uint32_t keyUsageSelector,
                      const char* subjectDnText, uint8_t* certOut, uint32_t* certLenOut) {
    WipedKey ca;
    char dn[kCaDnArea] = {};
    uint32_t dnLen = sizeof dn;
    uint32_t rc = CaLoadByIndex(caIndex, &ca.key, dn, &dnLen);
    if (rc != ZR_OK) return rc;
    std::lock_guard<std::mutex> hold(IssueLock());
    rc = ZrCaSetParam(&ca.key, dn, static_cast<uint32_t>(std::strlen(dn)));
    if (rc == ZR_OK) {
        rc = ZrCertConstruct(&subjectKey, subjectDnText,
                             static_cast<uint32_t>(std::strlen(subjectDnText)), keyUsageSelector,
                             certOut, certLenOut);
    }
    // The settings would otherwise keep a copy of the CA's private key.
    const ZrAsymKey none{};
    ZrCaSetParam(&none, nullptr, 0);
    return rc;
}

}  // namespace
}  // namespace zr

ZR_SERVER_API uint32_t ZrServerInit(void) {
    return zr::Guarded([] {
        std::lock_guard<std::mutex> hold(zr::StartLock());
        ZrCommonLibInit();
        if (zr::LibRefCount() == 1) zr::CaStoreOpen();
        return ZR_OK;
    });
}

ZR_SERVER_API uint32_t ZrServerRelease(void) {
    return zr::Guarded([] {
        std::lock_guard<std::mutex> hold(zr::StartLock());
        const uint32_t rc = ZrCommonLibRelease();
        if (rc == ZR_OK && zr::LibRefCount() == 0) zr::CaStoreClose();
        return rc;
    });
}

ZR_SERVER_API uint32_t ZrP10Parse(const uint8_t* der, uint32_t len, char* dnOut,
                                  uint32_t* dnLenInOut, ZrAsymKey* keyOut,
                                  ZrAsymKey* secondKeyOut) {
    return zr::Guarded(
        [&] { return ZrP10ParseRequest(der, len, keyOut, secondKeyOut, dnOut, dnLenInOut); });
}

ZR_SERVER_API uint32_t ZrIssueCert(const ZrAsymKey* subjectKey, int32_t caIndex,
                                   uint32_t keyUsageSelector, const char* subjectDnText,
                                   uint8_t* certOut, uint32_t* certLenOut) {
    if (subjectKey == nullptr || subjectDnText == nullptr || certOut == nullptr ||
        certLenOut == nullptr) {
        return ZR_ERR_INVALID_PARAM;
    }
    return zr::Guarded([&] {
        return zr::IssueUnderCa(*subjectKey, caIndex, keyUsageSelector, subjectDnText, certOut,
                                certLenOut);
    });
}

ZR_SERVER_API uint32_t ZrGetCaCertViaIndex(int32_t caIndex, uint8_t* certOut,
                                           uint32_t* certLenOut) {
    if (certOut == nullptr || certLenOut == nullptr) return ZR_ERR_INVALID_PARAM;
    return zr::Guarded([&] {
        zr::SecureBytes entry;
        const uint32_t rc = zr::CaStoreGetEntry(caIndex, &entry);
        if (rc != ZR_OK) return rc;
        return zr::CaEntryGetCert(zr::ByteView(entry.data(), entry.size()), certOut,
                                  ZR_SERVER_CERT_CAPACITY, certLenOut);
    });
}

ZR_SERVER_API uint32_t ZrCaSign(int32_t caIndex, const uint8_t* in, uint8_t* out,
                                uint32_t* outLenInOut) {
    if (in == nullptr || outLenInOut == nullptr) return ZR_ERR_INVALID_PARAM;
    return zr::Guarded([&] {
        zr::WipedKey ca;
        char dn[zr::kCaDnArea];
        uint32_t dnLen = sizeof dn;
        const uint32_t rc = zr::CaLoadByIndex(caIndex, &ca.key, dn, &dnLen);
        if (rc != ZR_OK) return rc;
        return ZrAsymSign(&ca.key, in, out, outLenInOut);
    });
}
