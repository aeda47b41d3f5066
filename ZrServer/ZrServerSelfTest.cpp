// The console self test of the library (export Test): a request round trip
// and a certificate for each of the three CAs.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "CaStore.h"
#include "ZrCert.h"
#include "ZrError.h"
#include "ZrHash.h"
#include "ZrP10.h"
#include "ZrPadding.h"
#include "ZrServer/ZrServer.h"
#include "ZrSm2.h"
#include "base/SecureBuffer.h"
#include "pki/ZrCertFields.h"
#include "platform/clock/Clock.h"
#include "platform/text/TextCodec.h"

namespace zr {
namespace {

constexpr uint32_t kArea = 4096;
constexpr uint32_t kNameArea = 256;
constexpr const char* kRsaSubject = "CN=TestGenP10Info,OU=Rsa,O=TestCa";
constexpr const char* kSm2Subject = "CN=TestGenP10Info,OU=Sm2,O=TestCa";
// The default signer identity of GM/T 0009.
constexpr const char* kSm2SignerId = "1234567812345678";

// The lines are written in the ANSI code page (UTF-8 here unless it is set to
// GBK), as the console expects them.
void Print(std::string_view utf8) {
    std::string text;
    if (!platform::ConvertCodePage(platform::kCodePageUtf8, platform::AnsiCodePage(), utf8,
                                   &text)) {
        text.assign(utf8);
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

void PrintFailure(uint32_t rc) {
    char line[96];
    std::snprintf(line, sizeof line, "    P10包及证书测试失败！返回码 u4Result = 0x%08X\n", rc);
    Print(line);
}

// The last (up to) three octets of e, right-aligned.
bool LastExponentOctets(const ZrAsymKey& k, uint8_t out[3]) {
    if (k.rsa.eLen > sizeof k.rsa.e) return false;
    const uint32_t n = k.rsa.eLen < 3 ? k.rsa.eLen : 3;
    std::memset(out, 0, 3);
    std::memcpy(out + 3 - n, k.rsa.e + k.rsa.eLen - n, n);
    return true;
}

bool KeyRecordPublicEquals(const ZrAsymKey& a, const ZrAsymKey& b) {
    if (a.type != b.type || a.len != b.len) return false;
    if (a.type == ZR_KEY_RSA) {
        uint8_t ea[3], eb[3];
        return a.len <= sizeof a.rsa.n && std::memcmp(a.rsa.n, b.rsa.n, a.len) == 0 &&
               LastExponentOctets(a, ea) && LastExponentOctets(b, eb) &&
               std::memcmp(ea, eb, 3) == 0;
    }
    if (a.type == ZR_KEY_SM2) {
        return a.len == 32 && std::memcmp(a.sm2.X, b.sm2.X, 32) == 0 &&
               std::memcmp(a.sm2.Y, b.sm2.Y, 32) == 0;
    }
    return false;
}

// The certificate of CA caIndex must be valid now: one that has expired or
// is not yet valid fails its CA's block with ZR_ERR_VERIFY_FAILED, as a
// verifier would refuse what it issues.
uint32_t CaCertValidNow(int32_t caIndex) {
    std::vector<uint8_t> cert(kArea);
    uint32_t certLen = 0;
    uint32_t rc = ZrGetCaCertViaIndex(caIndex, cert.data(), &certLen);
    ZrCertInfo info{};
    if (rc == ZR_OK) rc = ZrCertParse(cert.data(), certLen, nullptr, 0, &info);
    char notBefore[32], notAfter[32];
    uint32_t notBeforeLen = sizeof notBefore, notAfterLen = sizeof notAfter;
    if (rc == ZR_OK) {
        rc = ZrCertParseValidity(info.validity, static_cast<uint32_t>(info.validityLen), notBefore,
                                 &notBeforeLen, notAfter, &notAfterLen);
    }
    if (rc != ZR_OK) return rc;
    // Both texts and now are YYYYMMDDhhmmss and three fraction digits.
    const std::string now = ZrValidityTextAt(platform::NowUnixSeconds());
    return now < notBefore || now > notAfter ? ZR_ERR_VERIFY_FAILED : ZR_OK;
}

// Signs the request info with key A: RSA PKCS#1 v1.5 over hashId, SM2 over
// SM3(Z || info).
uint32_t SignInfo(const ZrAsymKey& a, uint32_t hashId, const std::vector<uint8_t>& info,
                  std::vector<uint8_t>* sig) {
    uint8_t block[512] = {};
    const auto infoLen = static_cast<uint32_t>(info.size());
    if (a.type == ZR_KEY_RSA) {
        const uint8_t prefixLen = ZrHashGetOid(hashId, block);
        const uint8_t digestLen = ZrHashData(hashId, info.data(), infoLen, block + prefixLen);
        if (digestLen == 0 || a.len > sizeof block) return ZR_ERR_INVALID_PARAM;
        uint32_t paddedLen = 0;
        const uint32_t rc =
            ZrPadding(block, prefixLen + digestLen, ZR_PAD_PKCS1_TYPE1, a.len, block, &paddedLen);
        if (rc != ZR_OK) return rc;
    } else {
        std::vector<uint8_t> zInfo(32);
        uint32_t rc = ZrSm2GetZa(kSm2SignerId, a.sm2.X, a.sm2.Y, zInfo.data());
        if (rc != ZR_OK) return rc;
        zInfo.insert(zInfo.end(), info.begin(), info.end());
        const auto zInfoLen = static_cast<uint32_t>(zInfo.size());
        if (ZrHashData(ZR_HASH_SM3, zInfo.data(), zInfoLen, block) == 0)
            return ZR_ERR_INVALID_PARAM;
    }
    sig->assign(kArea, 0);
    uint32_t sigLen = kArea;
    const uint32_t rc = ZrAsymSign(&a, block, sig->data(), &sigLen);
    sig->resize(rc == ZR_OK ? sigLen : 0);
    return rc;
}

// One block of the self test: keys A and B, a request for A carrying B,
// parsed back and compared, and a certificate for A under caIndex.
uint32_t SelfTestRoundTrip(uint32_t keyType, uint32_t hashId, uint32_t keyLen, int32_t caIndex,
                           uint8_t* certOut, uint32_t* certLenOut, ZrAsymKey* keyOut) {
    const char* subject = keyType == ZR_KEY_RSA ? kRsaSubject : kSm2Subject;
    WipedKey a, b, c, d;
    uint32_t rc = ZR_OK;
    for (WipedKey* k : {&a, &b}) {
        k->key.type = keyType;
        k->key.len = keyLen;
        if (rc == ZR_OK) rc = ZrAsymGenKeyPair(&k->key);
        k->key.len = keyLen;
    }
    std::vector<uint8_t> info(kArea), sig, request(kArea);
    uint32_t infoLen = kArea, requestLen = kArea;
    if (rc == ZR_OK) rc = ZrP10GenRequestInfo(&a.key, &b.key, subject, info.data(), &infoLen);
    if (rc == ZR_OK) {
        info.resize(infoLen);
        Print("        1. 生成P10Info成功！\n");
        rc = SignInfo(a.key, hashId, info, &sig);
    }
    if (rc == ZR_OK) {
        rc = ZrP10GenRequest(info.data(), infoLen, sig.data(), hashId, request.data(), &requestLen);
    }
    if (rc == ZR_OK) Print("        2. 生成P10包成功！\n");
    char name[kNameArea] = {};
    uint32_t nameLen = sizeof name;
    if (rc == ZR_OK) rc = ZrP10Parse(request.data(), requestLen, name, &nameLen, &c.key, &d.key);
    if (rc != ZR_OK) {
        PrintFailure(rc);
        return rc;
    }
    Print("        3. 解析P10包成功！\n");

    const bool sameName =
        nameLen == std::strlen(subject) + 1 && std::memcmp(name, subject, nameLen) == 0;
    if (!sameName || !KeyRecordPublicEquals(a.key, c.key) || !KeyRecordPublicEquals(b.key, d.key)) {
        Print("        4. 解析P10包数据有误！\n");
        return ZR_ERR_BAD_DATA;
    }
    Print("        4. 解析P10包数据正确！\n");

    std::vector<uint8_t> cert(kArea);
    uint32_t certLen = 0;
    rc = CaCertValidNow(caIndex);
    if (rc == ZR_OK) rc = ZrIssueCert(&a.key, caIndex, 2, subject, cert.data(), &certLen);
    if (rc != ZR_OK) {
        PrintFailure(rc);
        return rc;
    }
    Print("        5. 生成证书（公钥方式）成功！\n");
    std::memcpy(certOut, cert.data(), certLen);
    *certLenOut = certLen;
    *keyOut = a.key;
    return ZR_OK;
}

uint32_t SelfTestRsa(uint32_t hashId, uint32_t modulusLen, int32_t caIndex, uint8_t* certOut,
                     uint32_t* certLenOut, ZrAsymKey* keyOut) {
    return SelfTestRoundTrip(ZR_KEY_RSA, hashId, modulusLen, caIndex, certOut, certLenOut, keyOut);
}

uint32_t SelfTestSm2(uint32_t hashId, uint32_t keyLen, int32_t caIndex, uint8_t* certOut,
                     uint32_t* certLenOut, ZrAsymKey* keyOut) {
    return SelfTestRoundTrip(ZR_KEY_SM2, hashId, keyLen, caIndex, certOut, certLenOut, keyOut);
}

// The three blocks and the CA certificates, each while all went well.
uint32_t RunBlocks() {
    std::vector<uint8_t> cert(kArea);
    uint32_t certLen = 0;
    WipedKey key;
    Print("RSA1024测试：\n");
    Print("    P10包及证书测试开始：\n");
    uint32_t rc = SelfTestRsa(ZR_HASH_SHA1, 128, 0, cert.data(), &certLen, &key.key);
    if (rc == ZR_OK) {
        Print("\nRSA2048测试：\n");
        Print("    P10包及证书测试开始：\n");
        rc = SelfTestRsa(ZR_HASH_SHA1, 256, 1, cert.data(), &certLen, &key.key);
    }
    if (rc == ZR_OK) {
        Print("\nSM2测试：\n");
        Print("    P10包及证书测试开始：\n");
        rc = SelfTestSm2(ZR_HASH_SM3, 32, 2, cert.data(), &certLen, &key.key);
    }
    for (int32_t ca = 0; ca < 3 && rc == ZR_OK; ++ca) {
        rc = ZrGetCaCertViaIndex(ca, cert.data(), &certLen);
    }
    return rc;
}

uint32_t RunSelfTest() {
    uint32_t rc = ZrServerInit();
    Print("初始化ZrServer成功！\n");
    // A second start: the count goes to 2, and both are undone at the end.
    if (rc == ZR_OK) rc = ZrServerInit();
    if (rc == ZR_OK) {
        try {
            rc = RunBlocks();
        } catch (...) {
            rc = ZR_ERR_NO_MEMORY;
        }
    }
    ZrServerRelease();
    ZrServerRelease();
    Print("释放ZrServer成功！\n");
    return rc;
}

}  // namespace
}  // namespace zr

ZR_SERVER_API uint32_t Test(void) {
    try {
        return zr::RunSelfTest();
    } catch (...) {
        return ZR_ERR_NO_MEMORY;
    }
}
