// The device classes: slot order, kinds, factory, names and credentials.
#include <gtest/gtest.h>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "ZrCommon.h"
#include "ZrError.h"
#include "base/OsslPtr.h"
#include "certservice/device/extras/CZrExampleSkf.h"
#include "certservice/device/extras/DeviceHelpers.h"
#include "certservice/device/extras/TestCertSupport.h"
#include "certservice/device/extras/ZrExampleFactory.h"

namespace {

// The virtual-table index of a virtual member function (Itanium C++ ABI: the
// pointer holds 1 + the byte offset into the table).
template <typename F>
size_t SlotOf(F f) {
    static_assert(sizeof(F) == 2 * sizeof(uintptr_t));
    uintptr_t raw[2];
    std::memcpy(raw, &f, sizeof raw);
    // Under the Itanium ABI a pointer to a virtual member holds 1 plus the byte offset of its
    // table entry in its first word, so the low bit is set. A non-virtual member's plain function
    // address fails this expectation, and the slot computed below is then meaningless.
    EXPECT_EQ(raw[0] & 1u, 1u) << "not a virtual function";
    // With 8-byte pointers, an entry at byte offset 16 is stored as 17, and (17 - 1) / 8 gives
    // slot 2.
    return (raw[0] - 1) / sizeof(void*);
}

// Pins the table index of every virtual operation. Adding, removing or reordering a virtual
// declaration in the class moves all later operations and fails here.
TEST(DeviceClasses, VirtualOperationsKeepTheirSlots) {
    using S = CZrExampleSkf;
    // Slot 0 (the destructor) takes the first two table entries.
    const size_t slots[] = {
        SlotOf(&S::GetType),
        SlotOf(&S::SetProvider),
        SlotOf(&S::SetCredential),
        SlotOf(&S::CreateTestCert),
        SlotOf(&S::EnumCerts),
        SlotOf(&S::ImportPfx),
        SlotOf(&S::Sign),
        SlotOf(&S::Encrypt),
        SlotOf(&S::Decrypt),
        SlotOf(&S::GetSerialNumber),
        SlotOf(&S::SetName),
        SlotOf(&S::Verify),
        SlotOf(&S::ConnectDevice),
        SlotOf(&S::Login),
        SlotOf(&S::EXLoginByID),
        SlotOf(&S::UnloadProvider),
        SlotOf(&S::TmpPubKey),
        SlotOf(&S::EXTmpPubKeyByID),
        SlotOf(&S::GetCertInfo),
        SlotOf(&S::EXGetCertInfoByID),
        SlotOf(&S::GetDeviceInfo),
        SlotOf(&S::DeleteOldCert),
        SlotOf(&S::EXDeleteOldCertByID),
        SlotOf(&S::ClearCachePin),
        SlotOf(&S::DeleteEmptyContainer),
        SlotOf(&S::SignData),
        SlotOf(&S::EXSignDataByID),
        SlotOf(&S::ImportCert),
        SlotOf(&S::ImportSignCert),
        SlotOf(&S::EXImportCertByID),
        SlotOf(&S::EXImportSignCertByID),
        SlotOf(&S::GetCertReq),
        SlotOf(&S::EXGetCertReqByID),
        SlotOf(&S::GetDeviceID),
        SlotOf(&S::P7EncodeData),
        SlotOf(&S::P7DecodeData),
        SlotOf(&S::EXChangePinByID),
    };
    // Keeps the list and the loop in step: an operation added to the class must also be added
    // here, or this count check fails before any slot is compared.
    ASSERT_EQ(std::size(slots), 37u);
    for (size_t i = 0; i < std::size(slots); ++i) {
        // Table entries 0 and 1 hold the destructor pair, so the i-th listed operation, counting
        // from 0, sits at index i + 2. GetType, the first, is at 2, and EXChangePinByID, the 37th,
        // is at 38.
        EXPECT_EQ(slots[i], i + 2) << "operation of slot " << i + 1;
    }
    // The interface itself declares slots 1 to 12 at the same places.
    EXPECT_EQ(SlotOf(&IZrExample::GetType), 2u);
    // Verify is the 12th operation, at index 13 in both tables. A call made through an IZrExample
    // pointer therefore lands on the class's own function.
    EXPECT_EQ(SlotOf(&IZrExample::Verify), 13u);
}

TEST(DeviceClasses, SkfDeviceKindAndUnofferedVerify) {
    CZrExampleSkf device;
    int32_t kind = -1;
    EXPECT_EQ(device.GetType(&kind), ZR_OK);
    // Kind 2 is also the only kind the factory test below shows being created.
    EXPECT_EQ(kind, 2);
    // Verify is refused with ZR_ERR_INVALID_PARAM whether its arguments are null or well formed.
    // The device offers no verification at all.
    EXPECT_EQ(device.Verify(nullptr, 0, nullptr, 0, nullptr, 0), ZR_ERR_INVALID_PARAM);
    const uint8_t data[4] = {1, 2, 3, 4};
    EXPECT_EQ(device.Verify("CN=x", 0x80000006u, data, 4, data, 4), ZR_ERR_INVALID_PARAM);
    // None of these calls loads a provider library.
    EXPECT_FALSE(device.ProviderLoaded());
}

// The service's device object leaves the interface operations that no
// request reaches to CZrExampleSkf: each is refused and writes nothing.
TEST(DeviceClasses, RequestDeviceOffersNoUnreachedOperation) {
    CZrExampleSkfRequests device;
    const uint8_t data[4] = {1, 2, 3, 4};
    uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    uint32_t ids[2] = {5, 5};
    uint32_t length = sizeof out;
    char text[8] = "x";
    // Every argument is prefilled so that the checks after the calls can prove that no refused
    // operation wrote to it.
    EXPECT_EQ(device.CreateTestCert(1, 32, 0x80000006u, 0), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(device.EnumCerts(ids, &length), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(device.ImportPfx("missing.pfx", "pass"), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(device.Sign("CN=x", 0x80000006u, 0, data, 4, out, &length), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(device.Encrypt("CN=x", data, 4, out, &length), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(device.Decrypt("CN=x", data, 4, out, &length), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(device.GetSerialNumber(text, &length), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(device.Verify("CN=x", 0x80000006u, data, 4, data, 4), ZR_ERR_INVALID_PARAM);
    // length went to EnumCerts, Sign, Encrypt, Decrypt and GetSerialNumber. Still holding 8 shows
    // that none of them stored a size.
    EXPECT_EQ(length, sizeof out);
    EXPECT_EQ(ids[0], 5u);
    EXPECT_EQ(out[0], 9u);
    EXPECT_STREQ(text, "x");
    EXPECT_FALSE(device.ProviderLoaded());
}

TEST(DeviceClasses, Factory) {
    // The out pointer starts non-null and is never dereferenced. Seeing nullptr after the refused
    // kind 1 proves the factory clears the out pointer on failure.
    IZrExample* object = reinterpret_cast<IZrExample*>(0x1);
    EXPECT_EQ(CreateExampleObject(1, &object), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(CreateExampleObject(2, nullptr), ZR_ERR_INVALID_PARAM);

    ASSERT_EQ(CreateExampleObject(2, &object), ZR_OK);
    ASSERT_NE(object, nullptr);
    int32_t kind = -1;
    EXPECT_EQ(object->GetType(&kind), ZR_OK);
    EXPECT_EQ(kind, 2);
    // Release destroys the object and nulls the caller's pointer, which is why the next call sees
    // NULL and has nothing to do.
    EXPECT_EQ(ReleaseExampleObject(&object), ZR_OK);
    EXPECT_EQ(object, nullptr);
    // A pointer that holds NULL: nothing to do.
    EXPECT_EQ(ReleaseExampleObject(&object), ZR_OK);
    // Only a null address of the pointer is an error; a pointer that itself holds NULL is
    // accepted.
    EXPECT_EQ(ReleaseExampleObject(nullptr), ZR_ERR_INVALID_PARAM);
}

// The tables behind the test certificates and raw key operations.
TEST(DeviceClasses, TestCertificateTables) {
    using namespace zr::device;
    // Each row gives a key length in bytes, a usage, a mode and the DN expected. In the names, 128
    // bytes gives RSA1024, 256 gives RSA2048 and 32 gives SM2. A length of 64 is refused, and the
    // DN buffer stays empty.
    const struct {
        int32_t length, usage, mode;
        uint32_t rc;
        const char* dn;
    } dns[] = {
        {128, 1, 0, ZR_OK, "CN=RSA1024_Single_Enc,OU=Quorvanta,O=Quorvanta"},
        {32, 2, 1, ZR_OK, "CN=SM2Double_Sign,OU=Quorvanta,O=Quorvanta"},
        {256, 7, 1, ZR_OK, "CN=RSA2048Double_Enc,OU=Quorvanta,O=Quorvanta"},
        {32, 2, 5, ZR_OK, "CN=SM2_Single_Sign,OU=Quorvanta,O=Quorvanta"},
        {64, 2, 1, ZR_ERR_INVALID_PARAM, ""},
    };
    for (const auto& c : dns) {
        // The buffer is zeroed so that a refused row compares equal to "".
        char dn[kTestDnSize] = {};
        EXPECT_EQ(TestSubjectDn(c.length, c.usage, c.mode, dn), c.rc) << c.dn;
        EXPECT_STREQ(dn, c.dn);
    }
    const struct {
        uint32_t bits;
        uint32_t rc;
        int32_t index;
    } cas[] = {
        {1024, ZR_OK, 0}, {2048, ZR_OK, 1}, {256, ZR_OK, 2}, {4096, ZR_ERR_INVALID_PARAM, -1}};
    for (const auto& c : cas) {
        int32_t index = -1;
        // Key sizes of 1024, 2048 and 256 bits map to CA indices 0, 1 and 2. 4096 is refused, and
        // index keeps its preset -1.
        EXPECT_EQ(CaIndexForKeyBits(c.bits, &index), c.rc) << c.bits;
        EXPECT_EQ(index, c.index) << c.bits;
    }
    const struct {
        uint32_t id, rc, alg;
    } algs[] = {{4, ZR_OK, 0xF2000001u},
                {256, ZR_OK, 0x201u},
                {512, ZR_OK, 0x101u},
                {1024, ZR_OK, 0x401u},
                {8, ZR_ERR_INVALID_PARAM, 0}};
    for (const auto& c : algs) {
        uint32_t alg = 0;
        // An unknown identifier such as 8 is refused, and alg keeps its preset 0.
        EXPECT_EQ(SkfSymmetricAlgorithm(c.id, &alg), c.rc) << c.id;
        EXPECT_EQ(alg, c.alg) << c.id;
    }
    char name[64];
    uint32_t len = sizeof name;
    EXPECT_EQ(ContainerNameForKeyLength(128, name, &len), ZR_OK);
    EXPECT_STREQ(name, "ExampleContainerRsa1024");
    // len returns the 23 characters of the name, not counting the terminator.
    EXPECT_EQ(len, 23u);
    // len must be reset because the previous call overwrote the room it gave with 23.
    len = sizeof name;
    EXPECT_EQ(ContainerNameForKeyLength(64, name, &len), ZR_ERR_INVALID_PARAM);
    const char* bitsName = "untouched";
    uint32_t type = 0;
    EXPECT_EQ(ContainerNameForKeyBits(256, &bitsName, &type), ZR_OK);
    EXPECT_STREQ(bitsName, "ExampleContainerSM2");
    EXPECT_EQ(type, 2u);
    bitsName = "untouched";
    // 512 bits returns ZR_OK yet writes no name, so the preset text survives.
    EXPECT_EQ(ContainerNameForKeyBits(512, &bitsName, &type), ZR_OK);
    EXPECT_STREQ(bitsName, "untouched");

    // Key records: SM2 by point, RSA by modulus and the exponent's last bytes.
    ZrAsymKey a{}, b{};
    a.type = b.type = ZR_KEY_SM2;
    a.len = b.len = 32;
    a.sm2.X[0] = b.sm2.X[0] = 7;
    EXPECT_EQ(KeyRecordsMatch(&a, &b), 1);
    // SM2 records match only when their points are equal; a single differing byte of Y breaks the
    // match.
    b.sm2.Y[31] = 1;
    EXPECT_EQ(KeyRecordsMatch(&a, &b), 0);
    ZrAsymKey r{}, s{};
    r.type = s.type = ZR_KEY_RSA;
    r.len = s.len = 128;
    r.rsa.n[0] = s.rsa.n[0] = 0xC1;
    r.rsa.eLen = 3;
    std::memcpy(r.rsa.e, "\x01\x00\x01", 3);
    s.rsa.eLen = 4;
    std::memcpy(s.rsa.e, "\x00\x01\x00\x01", 4);
    // An exponent of 01 00 01 matches 00 01 00 01: only the exponent's last bytes are compared, so
    // a leading zero byte does not matter.
    EXPECT_EQ(KeyRecordsMatch(&r, &s), 1);
    s.rsa.n[127] = 1;
    EXPECT_EQ(KeyRecordsMatch(&r, &s), 0);
    r.type = s.type = 3;
    // A record of unrecognised type 3 never matches, not even when compared with itself.
    EXPECT_EQ(KeyRecordsMatch(&r, &r), 0);
}

// The helpers nothing calls: local time in milliseconds, and an envelope
// that splits again.
TEST(DeviceClasses, LocalTimeAndEnvelopeRoundTrip) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    // CurrentTimeMs counts local wall-clock time as if it were UTC. timegm of the local
    // broken-down time gives exactly that, which is then scaled to milliseconds. The 2000 ms
    // margin lets the clock tick between the two reads.
    const int64_t expected = static_cast<int64_t>(timegm(&local)) * 1000;
    const int64_t got = static_cast<int64_t>(zr::device::CurrentTimeMs());
    EXPECT_LE(std::llabs(got - expected), 2000);

    // ZrCommon must be initialised before keys are generated, and it is released at the end.
    ASSERT_EQ(ZrCommonLibInit(), ZR_OK);
    ZrAsymKey recipient{}, pair{};
    recipient.type = pair.type = ZR_KEY_SM2;
    recipient.len = pair.len = 32;
    ASSERT_EQ(ZrAsymGenKeyPair(&recipient), ZR_OK);
    ASSERT_EQ(ZrAsymGenKeyPair(&pair), ZR_OK);
    EXPECT_EQ(zr::device::EnvelopeRoundTrip(&recipient, ZR_SYMM_SM4, &pair), ZR_OK);
    // Changing only the recipient's type makes it differ from the SM2 pair, and the round trip
    // must then fail.
    recipient.type = ZR_KEY_RSA;  // a pair of another type is refused
    EXPECT_NE(zr::device::EnvelopeRoundTrip(&recipient, ZR_SYMM_SM4, &pair), ZR_OK);
    ZrCommonLibRelease();
}

TEST(DeviceClasses, SetNameIsBounded) {
    CZrExampleSkf device;
    EXPECT_STREQ(device.Name(), "");
    EXPECT_EQ(device.SetName("token one"), ZR_OK);
    EXPECT_STREQ(device.Name(), "token one");
    const std::string longest(255, 'n');
    // 255 characters is the longest name accepted. A 256-character name is refused and leaves the
    // previous name in place.
    EXPECT_EQ(device.SetName(longest.c_str()), ZR_OK);
    EXPECT_EQ(device.Name(), longest);
    const std::string tooLong(256, 'x');
    EXPECT_EQ(device.SetName(tooLong.c_str()), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(device.Name(), longest);
    EXPECT_EQ(device.SetName(nullptr), ZR_ERR_INVALID_PARAM);
}

// Subclasses only to lift the non-public static SealRsaKeyPairComponents into reach of the test.
class SealProbe : public CZrExampleSkf {
public:
    using CZrExampleSkf::SealRsaKeyPairComponents;
};

// Writes one key parameter big-endian, left-padded to width bytes. A missing parameter, or a value
// wider than width, gives an empty vector, which the callers' size checks catch.
std::vector<uint8_t> BnBytes(const EVP_PKEY* key, const char* name, int width) {
    BIGNUM* bn = nullptr;
    std::vector<uint8_t> out(static_cast<size_t>(width));
    if (EVP_PKEY_get_bn_param(key, name, &bn) != 1 ||
        BN_bn2binpad(bn, out.data(), width) != width) {
        out.clear();
    }
    BN_clear_free(bn);
    return out;
}

// An issuer's RSA-2048 key pair (components least significant byte first)
// sealed to an RSA key: OpenSSL opens the PKCS#1 session key with the
// recipient's key and the SM4-ECB sealed RSAPrivateKey with that session
// key, and finds the pair's own DER.
TEST(DeviceClasses, SealsIssuerRsaKeyPair) {
    zr::EvpPkeyPtr pair(EVP_RSA_gen(2048)), recipient(EVP_RSA_gen(2048));
    ASSERT_TRUE(pair && recipient);
    std::vector<uint8_t> layout;
    const struct {
        const char* name;
        int width;
    } parts[] = {{OSSL_PKEY_PARAM_RSA_N, 256},         {OSSL_PKEY_PARAM_RSA_FACTOR1, 128},
                 {OSSL_PKEY_PARAM_RSA_FACTOR2, 128},   {OSSL_PKEY_PARAM_RSA_EXPONENT1, 128},
                 {OSSL_PKEY_PARAM_RSA_EXPONENT2, 128}, {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, 128},
                 {OSSL_PKEY_PARAM_RSA_D, 256}};
    // Each component is read big-endian and appended reversed, giving least significant byte
    // first. The order is n (256 bytes), then p, q, dp, dq and qinv (128 bytes each), then d (256
    // bytes), 1152 bytes in all.
    for (const auto& part : parts) {
        auto bytes = BnBytes(pair.get(), part.name, part.width);
        ASSERT_EQ(bytes.size(), static_cast<size_t>(part.width)) << part.name;
        layout.insert(layout.end(), bytes.rbegin(), bytes.rend());
    }
    const auto modulus = BnBytes(recipient.get(), OSSL_PKEY_PARAM_RSA_N, 256);
    ASSERT_EQ(ZrCommonLibInit(), ZR_OK);
    std::vector<uint8_t> cipher;
    zr::SecureBytes sealed;
    ASSERT_EQ(SealProbe::SealRsaKeyPairComponents(zr::ByteView(layout), zr::ByteView(modulus),
                                                  &cipher, &sealed),
              ZR_OK);
    // A layout one byte short of 1152 is refused, and so is a modulus view missing its first byte.
    EXPECT_EQ(SealProbe::SealRsaKeyPairComponents(zr::ByteView(layout).Sub(0, 1151),
                                                  zr::ByteView(modulus), &cipher, &sealed),
              ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(SealProbe::SealRsaKeyPairComponents(zr::ByteView(layout),
                                                  zr::ByteView(modulus).Sub(1), &cipher, &sealed),
              ZR_ERR_INVALID_PARAM);
    ZrCommonLibRelease();

    // Opens the session key with the recipient's private key under PKCS#1 v1.5 padding. It must
    // come out as 16 bytes, the size of an SM4 key.
    zr::EvpPkeyCtxPtr dec(EVP_PKEY_CTX_new(recipient.get(), nullptr));
    ASSERT_TRUE(dec);
    ASSERT_EQ(EVP_PKEY_decrypt_init(dec.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set_rsa_padding(dec.get(), RSA_PKCS1_PADDING), 1);
    std::vector<uint8_t> sessionKey(256);
    size_t keyLen = sessionKey.size();
    ASSERT_EQ(EVP_PKEY_decrypt(dec.get(), sessionKey.data(), &keyLen, cipher.data(), cipher.size()),
              1);
    ASSERT_EQ(keyLen, 16u);
    zr::EvpCipherCtxPtr sm4(EVP_CIPHER_CTX_new());
    // One block beyond the input gives room for both the update and the final step.
    std::vector<uint8_t> der(sealed.size() + 16);
    int n = 0, fin = 0;
    ASSERT_EQ(EVP_DecryptInit_ex(sm4.get(), EVP_sm4_ecb(), nullptr, sessionKey.data(), nullptr), 1);
    ASSERT_EQ(EVP_DecryptUpdate(sm4.get(), der.data(), &n, sealed.data(),
                                static_cast<int>(sealed.size())),
              1);
    // The final step checks and strips the block padding; a wrong session key makes it fail.
    ASSERT_EQ(EVP_DecryptFinal_ex(sm4.get(), der.data() + n, &fin), 1);
    der.resize(static_cast<size_t>(n + fin));
    unsigned char* own = nullptr;
    // For an RSA key, i2d_PrivateKey writes the RSAPrivateKey DER, and the opened bytes must equal
    // it exactly.
    const int ownLen = i2d_PrivateKey(pair.get(), &own);
    ASSERT_GT(ownLen, 0);
    EXPECT_EQ(der, std::vector<uint8_t>(own, own + ownLen));
    OPENSSL_clear_free(own, static_cast<size_t>(ownLen));
}

// The comparator by container name, DN and identifier: any one differing
// makes the entries differ.
TEST(DeviceClasses, CertEntryComparator) {
    CertListEntry base{};
    std::strcpy(base.dn, "CN=Alice,O=Zr");
    std::strcpy(base.containerName, "Box");
    base.id = 7;
    base.usage = kCertUsageSign;
    const struct {
        const char* name;
        void (*change)(CertListEntry*);
        int32_t expect;
    } cases[] = {
        {"same", [](CertListEntry*) {}, 0},
        {"other usage and key",
         [](CertListEntry* e) {
             e->usage = kCertUsageEncrypt;
             e->keyType = 1;
         },
         0},
        {"other id", [](CertListEntry* e) { e->id = 8; }, 1},
        {"other DN", [](CertListEntry* e) { std::strcpy(e->dn, "CN=Alice,O=Zs"); }, 1},
        {"other container", [](CertListEntry* e) { std::strcpy(e->containerName, "Box2"); }, 1},
    };
    for (const auto& c : cases) {
        CertListEntry other = base;
        c.change(&other);
        EXPECT_EQ(zr::device::CompareCertEntries(&base, &other), c.expect) << c.name;
        // Both argument orders give 1 for any difference. The result is a same-or-different flag,
        // not an ordering.
        EXPECT_EQ(zr::device::CompareCertEntries(&other, &base), c.expect) << c.name;
    }
}

// Subclasses only to reach the non-public Credential accessor.
class CredentialProbe : public CZrExampleSkf {
public:
    using CZrExampleSkf::Credential;
};

TEST(DeviceClasses, SetCredentialSlots) {
    CredentialProbe device;
    struct Case {
        int32_t index;
        const char* text;
        int32_t length;
        uint32_t rc;
        const char* stored;  // what slot `index` holds afterwards (valid index only)
    } cases[] = {
        {0, "123456", 6, ZR_OK, "123456"},
        {1, "5092716038459162", 16, ZR_OK, "5092716038459162"},
        {2, "30517942", 8, ZR_OK, "30517942"},
        {2, "30517942", 4, ZR_OK, "3051"},  // length bytes are copied
        {0,
         "12\0"
         "34",
         5, ZR_OK, "12"},            // the slot's text ends at its NUL
        {0, nullptr, 0, ZR_OK, ""},  // clears the slot
        {0, nullptr, 3, ZR_ERR_INVALID_PARAM, ""},
        {1, "key", -1, ZR_ERR_INVALID_PARAM, "5092716038459162"},
        {3, "x", 1, ZR_ERR_INVALID_PARAM, nullptr},
        {-1, "x", 1, ZR_ERR_INVALID_PARAM, nullptr},
    };
    // The rows run in order on one device, and each row sees what the rows before it left. For
    // example, slot 1's refused length of -1 still reads the 16-digit text written by the second
    // row.
    for (const Case& c : cases) {
        EXPECT_EQ(device.SetCredential(c.index, c.text, c.length), c.rc) << c.index;
        if (c.stored) {
            EXPECT_STREQ(device.Credential(c.index), c.stored) << c.index;
        }
    }
    // 259 characters fit the 260-byte slot; 260 do not and change nothing.
    const std::string longest(259, 'k');
    EXPECT_EQ(device.SetCredential(1, longest.c_str(), 259), ZR_OK);
    EXPECT_EQ(device.Credential(1), longest);
    const std::string tooLong(260, 'z');
    // A refused text leaves the slot exactly as it was.
    EXPECT_EQ(device.SetCredential(1, tooLong.c_str(), 260), ZR_ERR_INVALID_PARAM);
    EXPECT_EQ(device.Credential(1), longest);
}

}  // namespace
