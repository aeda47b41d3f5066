/*
 * Fixed tables map key sizes to test subject names and container names, and switch statements map
 * key bits to a CA index and symmetric ids to provider algorithms. ServerLibScope ties the CA
 * library's release to a successful set-up. KeyRecordsMatch compares the public parts of two key
 * records, and it checks the lengths against the buffers before each memcmp.
 */
#include "certservice/device/extras/TestCertSupport.h"

#include <cstring>
#include <string>

#include "ZrError.h"
#include "ZrServer/ZrServer.h"
#include "ZrSymm.h"
#include "certservice/device/EnrolSupport.h"

namespace zr::device {

ServerLibScope::ServerLibScope() : m_rc(ZrServerInit()) {}
// Release follows only a set-up that returned ZR_OK, so a failed ZrServerInit is never paired with
// ZrServerRelease.
ServerLibScope::~ServerLibScope() {
    if (m_rc == ZR_OK) ZrServerRelease();
}

namespace {

constexpr char kTestDnSuffix[] = ",OU=Quorvanta,O=Quorvanta";

struct TestNames {
    int32_t keyLength;
    const char* doubleSign;
    const char* doubleEnc;
    const char* singleSign;
    const char* singleEnc;
};
// Rows are keyed by key length in bytes, not by bits as kTestContainers is.
constexpr TestNames kTestNames[] = {
    {32, "CN=SM2Double_Sign", "CN=SM2Double_Enc", "CN=SM2_Single_Sign", "CN=SM2_Single_Enc"},
    {128, "CN=RSA1024Double_Sign", "CN=RSA1024Double_Enc", "CN=RSA1024_Single_Sign",
     "CN=RSA1024_Single_Enc"},
    {256, "CN=RSA2048Double_Sign", "CN=RSA2048Double_Enc", "CN=RSA2048_Single_Sign",
     "CN=RSA2048_Single_Enc"},
};

struct TestContainer {
    uint32_t bits;
    const char* name;
    uint32_t keyType;
};
constexpr TestContainer kTestContainers[] = {
    {256, "ExampleContainerSM2", ZR_KEY_SM2},
    {1024, "ExampleContainerRsa1024", ZR_KEY_RSA},
    {2048, "ExampleContainerRsa2048", ZR_KEY_RSA},
};

}  // namespace

uint32_t TestSubjectDn(int32_t keyLength, int32_t usage, int32_t mode, char* dn) {
    if (dn == nullptr) return ZR_ERR_INVALID_PARAM;
    for (const TestNames& t : kTestNames) {
        if (t.keyLength != keyLength) continue;
        const bool sign = usage == kTestUsageSign;
        const char* cn = mode == kTestModeDouble ? (sign ? t.doubleSign : t.doubleEnc)
                                                 : (sign ? t.singleSign : t.singleEnc);
        const std::string text = std::string(cn) + kTestDnSuffix;
        // Each text is far shorter than kTestDnSize, so the zeroing supplies its terminating NUL.
        // Example: 128, usage 2, mode 0 gives "CN=RSA1024_Single_Sign,OU=Quorvanta,O=Quorvanta".
        std::memset(dn, 0, kTestDnSize);
        std::memcpy(dn, text.data(), text.size());
        return ZR_OK;
    }
    return ZR_ERR_INVALID_PARAM;
}

uint32_t ContainerNameForKeyBits(uint32_t bits, const char** name, uint32_t* keyType) {
    for (const TestContainer& c : kTestContainers) {
        if (c.bits != bits) continue;
        // The name points into the static table and is not copied, so it stays valid for the
        // program's life.
        if (name != nullptr) *name = c.name;
        if (keyType != nullptr) *keyType = c.keyType;
        return ZR_OK;
    }
    return ZR_OK;
}

uint32_t ContainerNameForKeyLength(int32_t keyLength, char* name, uint32_t* length) {
    if (name == nullptr || length == nullptr) return ZR_ERR_INVALID_PARAM;
    for (const TestContainer& c : kTestContainers) {
        // The product is taken in 64 bits, so no int32_t length overflows before the compare.
        if (static_cast<int64_t>(c.bits) != int64_t{keyLength} * 8) continue;
        const size_t n = std::strlen(c.name);
        // The room must exceed the name's length to hold its NUL. For 32 bytes the name
        // "ExampleContainerSM2" has 19 characters: a *length of 19 gives ZR_ERR_BUFFER_TOO_SMALL
        // with 19 written back, and 20 succeeds.
        if (*length <= n) {
            *length = static_cast<uint32_t>(n);
            return ZR_ERR_BUFFER_TOO_SMALL;
        }
        std::memcpy(name, c.name, n + 1);
        *length = static_cast<uint32_t>(n);
        return ZR_OK;
    }
    return ZR_ERR_INVALID_PARAM;
}

uint32_t CaIndexForKeyBits(uint32_t bits, int32_t* caIndex) {
    if (caIndex == nullptr) return ZR_ERR_INVALID_PARAM;
    switch (bits) {
        case 1024:
            *caIndex = 0;
            return ZR_OK;
        case 2048:
            *caIndex = 1;
            return ZR_OK;
        case 256:
            *caIndex = 2;
            return ZR_OK;
        default:
            // An unknown size leaves *caIndex untouched.
            return ZR_ERR_INVALID_PARAM;
    }
}

uint32_t SkfSymmetricAlgorithm(uint32_t symmId, uint32_t* algorithm) {
    if (algorithm == nullptr) return ZR_ERR_INVALID_PARAM;
    switch (symmId) {
        case ZR_SYMM_3DES_3KEY:
            *algorithm = 0xF2000001u;
            return ZR_OK;
        case ZR_SYMM_EXTERN1:
            *algorithm = 0x201u;
            return ZR_OK;
        case ZR_SYMM_EXTERN2:
            *algorithm = 0x101u;
            return ZR_OK;
        case ZR_SYMM_SM4:
            *algorithm = 0x401u;
            return ZR_OK;
        default:
            return ZR_ERR_INVALID_PARAM;
    }
}

int KeyRecordsMatch(const ZrAsymKey* a, const ZrAsymKey* b) {
    if (a == nullptr || b == nullptr || a->type != b->type || a->len != b->len) return 0;
    if (a->type == ZR_KEY_RSA) {
        // One length check against the buffer covers both records, since their lengths are equal.
        // Each exponent must have at least three bytes so that the offset of its last three stays
        // inside it. Example: exponents 00 01 00 01 (length 4) and 01 00 01 (length 3) match.
        if (a->len > sizeof a->rsa.n || a->rsa.eLen < 3 || b->rsa.eLen < 3 ||
            a->rsa.eLen > sizeof a->rsa.e || b->rsa.eLen > sizeof b->rsa.e) {
            return 0;
        }
        return std::memcmp(a->rsa.n, b->rsa.n, a->len) == 0 &&
               std::memcmp(a->rsa.e + a->rsa.eLen - 3, b->rsa.e + b->rsa.eLen - 3, 3) == 0;
    }
    if (a->type == ZR_KEY_SM2) {
        if (a->len > sizeof a->sm2.X) return 0;
        return std::memcmp(a->sm2.X, b->sm2.X, a->len) == 0 &&
               std::memcmp(a->sm2.Y, b->sm2.Y, a->len) == 0;
    }
    return 0;
}

}  // namespace zr::device
