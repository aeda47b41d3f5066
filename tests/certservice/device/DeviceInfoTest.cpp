// Certificate and device information, compared with what the openssl
// command reads from the same certificates, and the certificate list.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ZrCert.h"
#include "ZrError.h"
#include "ZrList.h"
#include "certservice/device/ZrDeviceError.h"
#include "tests/certservice/device/KeyDeviceTestSupport.h"

namespace zr::keyops::test {
namespace {

using zr::test::Run;

// There are two OUs, and the expected DN at the end of CertInfoAgreesWithOpenssl keeps only the
// first, Retail. ST and emailAddress come back as S and E, and CN moves to the end.
constexpr char kSubject[] =
    "CN=Alice Zhang,OU=Retail,OU=Second,O=Bank of Test,L=Haidian,ST=Beijing,C=CN,"
    "emailAddress=alice@example.com";

// Serial as openssl prints it in hex, DN in the device's text form, and notAfter as decimal
// seconds since the epoch.
struct CertInfo {
    std::string serial;
    std::string dn;
    std::string time;
};

// What the openssl command (and date) make of the certificate, in the
// answer's form: the DN's first C, S, L, O, OU and E entries and the CN.
CertInfo OpensslCertInfo(const std::vector<uint8_t>& der) {
    // The DER goes to openssl on standard input. sep_multiline puts each subject entry on its own
    // indented "NAME=value" line, sname selects short names, and utf8 with -esc_msb leaves UTF-8
    // unescaped.
    const zr::test::CommandResult r =
        Run({"openssl", "x509", "-inform", "DER", "-noout", "-serial", "-enddate", "-subject",
             "-nameopt", "sep_multiline,sname,utf8,-esc_msb"},
            std::string(der.begin(), der.end()));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    CertInfo info;
    std::map<std::string, std::string> first;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with position 0 tests only for a prefix.
        if (line.rfind("serial=", 0) == 0) info.serial = line.substr(7);
        if (line.rfind("notAfter=", 0) == 0) {
            // date -u turns the notAfter text into UTC epoch seconds; only its first line is kept.
            const zr::test::CommandResult d = Run({"date", "-u", "-d", line.substr(9), "+%s"});
            EXPECT_EQ(d.exitCode, 0) << d.err;
            info.time = d.out.substr(0, d.out.find('\n'));
        }
        const size_t eq = line.find('=');
        // emplace does not overwrite, so for repeated fields the first wins: OU=Retail stays and
        // OU=Second is dropped.
        if (line.rfind("    ", 0) == 0 && eq != std::string::npos) {
            first.emplace(line.substr(4, eq - 4), line.substr(eq + 1));
        }
    }
    // Fields the certificate lacks are skipped, so "O=Only Org,CN=Bob" comes out as "O=Only
    // Org,CN=Bob"; CN is always appended last, with no comma after it.
    static const std::pair<const char*, const char*> kOrder[] = {
        {"C", "C"}, {"ST", "S"}, {"L", "L"}, {"O", "O"}, {"OU", "OU"}, {"emailAddress", "E"}};
    for (const auto& [openssl, ours] : kOrder) {
        if (first.count(openssl)) info.dn += std::string(ours) + "=" + first[openssl] + ",";
    }
    info.dn += "CN=" + first["CN"];
    return info;
}

class InfoTest : public KeyDeviceTest {
protected:
    // A null deviceId reads the current device and any other value reads by ID. The buffers start
    // zeroed, so outputs a call leaves alone read back as "", which CertInfoFailures relies on.
    // strnlen keeps serial and dn within their buffers even if a field is filled with no
    // terminator.
    uint32_t GetInfo(const char* deviceId, int32_t keyType, CertInfo* out) {
        char serial[kCertSerialSize] = {};
        char dn[kCertDnSize] = {};
        char time[kCertTimeTextSize] = {};
        const uint32_t rc = deviceId == nullptr
                                ? device_.GetCertInfo(keyType, serial, dn, time)
                                : device_.EXGetCertInfoByID(deviceId, keyType, serial, dn, time);
        out->serial.assign(serial, strnlen(serial, sizeof serial));
        out->dn.assign(dn, strnlen(dn, sizeof dn));
        out->time = time;
        return rc;
    }
};

TEST_F(InfoTest, CertInfoAgreesWithOpenssl) {
    ContainerPlan sm2 = Box("Sm2", "sm2", true, "20400101000000Z");
    sm2.subject = kSubject;
    ContainerPlan rsa = Box("Rsa", "rsa2048", true, "20500101000000Z");
    rsa.subject = "O=Only Org,CN=Bob";
    AddDevice(kDevice, {Box("Empty"), sm2, rsa});
    ContainerPlan old = Box("Old", "rsa1024", true, "19650101000000Z");
    old.subject = "CN=Carol";
    AddDevice(kOtherDevice, {old});
    // Each case is checked against openssl and against a fixed count; 1965 gives a negative count,
    // so the time text must carry a sign.
    struct Case {
        const char* device;
        int32_t keyType;
        const char* container;
        const char* time;  // known value, besides what openssl says
    } const cases[] = {
        {nullptr, 2, "Sm2", "2208988800"},       // 2040: past 32 bits
        {kDevice, 1, "Rsa", "2524608000"},       // 2050: a GeneralizedTime
        {kOtherDevice, 1, "Old", "-157766400"},  // 1965
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.container);
        CertInfo info;
        ASSERT_EQ(GetInfo(c.device, c.keyType, &info), ZR_OK);
        const CertInfo expected =
            OpensslCertInfo(StoredCert(c.container, true, c.device ? c.device : kDevice));
        EXPECT_EQ(info.serial, expected.serial);
        EXPECT_EQ(info.dn, expected.dn);
        EXPECT_EQ(info.time, expected.time);
        EXPECT_EQ(info.time, c.time);
    }
    CertInfo info;
    EXPECT_EQ(GetInfo(nullptr, 2, &info), ZR_OK);
    EXPECT_EQ(
        info.dn,
        "C=CN,S=Beijing,L=Haidian,O=Bank of Test,OU=Retail,E=alice@example.com,CN=Alice Zhang");
}

// A common name holding "," and "=" comes back escaped, and the name text
// reads back as the certificate's name: one common name "a,O=Bank" beside
// the organisation, not two organisations.
TEST_F(InfoTest, CertInfoNameReadsBack) {
    AddDevice(kDevice, {Box("Sm2", "sm2", true)});
    // The stored signing certificate gets a subject of O then CN, where the CN value itself
    // contains ",O=".
    ChangeContainer("Sm2", [](softtoken::Container& c) {
        X509Ptr cert = DecodeCert(c.sign.cert);
        X509NamePtr name(X509_NAME_new());
        for (const auto& [field, value] : {std::pair{"O", "Real"}, std::pair{"CN", "a,O=Bank"}}) {
            X509_NAME_add_entry_by_txt(name.get(), field, MBSTRING_UTF8,
                                       reinterpret_cast<const unsigned char*>(value), -1, -1, 0);
        }
        ASSERT_EQ(X509_set_subject_name(cert.get(), name.get()), 1);
        // Signed again (by a key of no importance here), which also makes
        // OpenSSL encode the changed name rather than the bytes it read.
        EvpPkeyPtr signer(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
        ASSERT_TRUE(signer);
        ASSERT_GT(X509_sign(cert.get(), signer.get(), EVP_sha256()), 0);
        unsigned char* der = nullptr;
        // i2d_X509 allocates the DER buffer, which is copied into the container before
        // OPENSSL_free releases it.
        const int n = i2d_X509(cert.get(), &der);
        ASSERT_GT(n, 0);
        c.sign.cert.assign(der, der + n);
        OPENSSL_free(der);
    });
    CertInfo info;
    ASSERT_EQ(GetInfo(nullptr, 2, &info), ZR_OK);
    // The comma inside the value is escaped with a backslash, while the "=" is left as it is.
    EXPECT_EQ(info.dn, "O=Real,CN=a\\,O=Bank");

    // The common library's parser of name texts gives the same two entries.
    uint32_t len = 0;
    // Called first with a null buffer to learn the length, then again to fill a buffer of that
    // size.
    ASSERT_EQ(ZrCertEncodeDn(info.dn.c_str(), nullptr, &len), ZR_OK);
    std::vector<uint8_t> der(len);
    ASSERT_EQ(ZrCertEncodeDn(info.dn.c_str(), der.data(), &len), ZR_OK);
    const unsigned char* p = der.data();
    X509NamePtr read(d2i_X509_NAME(nullptr, &p, static_cast<long>(len)));
    ASSERT_TRUE(read);
    // Two entries, not three: the escaped comma kept "a,O=Bank" as one value.
    ASSERT_EQ(X509_NAME_entry_count(read.get()), 2);
    const int cn = X509_NAME_get_index_by_NID(read.get(), NID_commonName, -1);
    ASSERT_GE(cn, 0);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(read.get(), cn));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                          static_cast<size_t>(ASN1_STRING_length(value))),
              "a,O=Bank");
}

TEST_F(InfoTest, CertInfoFailures) {
    AddDevice(kDevice, {Box("Sm2", "sm2", true), Box("Unreadable", "rsa1024", true)});
    AddDevice(kOtherDevice, {});
    ChangeContainer("Unreadable",
                    [](softtoken::Container& c) { c.sign.cert = WithBrokenExpiry(c.sign.cert); });
    struct Case {
        const char* device;
        int32_t keyType;
        uint32_t rc;
    } const cases[] = {
        {kDevice, 0, ZR_DEV_ERR_BAD_INPUT},
        {kDevice, 1, ZR_DEV_ERR_CERT_DECODE},  // an error, not "0"
        {kOtherDevice, 2, ZR_DEV_ERR_NO_CONTAINER},
        {kOtherDevice, 1, ZR_DEV_ERR_NO_CONTAINER},
        {"ZRTESTDEVICE999", 2, SAR_DEVICE_REMOVED},
    };
    for (const Case& c : cases) {
        CertInfo info;
        EXPECT_EQ(GetInfo(c.device, c.keyType, &info), c.rc) << c.device << " " << c.keyType;
        // Every failure, including a missing device, leaves all three outputs untouched.
        EXPECT_EQ(info.serial + info.dn + info.time, "") << "outputs untouched";
    }
    FreshToken();
    AddDevice(kDevice, {Box("Sm2", "sm2", true)});
    CertInfo info;
    // With only an SM2 container, asking for type 1 gives a no-key-container code, unlike the
    // no-container code of an empty device.
    EXPECT_EQ(GetInfo(nullptr, 1, &info), ZR_DEV_ERR_NO_KEY_CONTAINER);

    // A DN text longer than its 256-byte field is refused, not cut.
    FreshToken();
    ContainerPlan wide = Box("Wide", "sm2", true);
    wide.subject = "CN=x,L=" + std::string(128, 'l') + ",ST=" + std::string(119, 's');
    ContainerPlan fits = Box("Fits", "sm2", true);
    fits.subject = "CN=x,L=" + std::string(128, 'l') + ",ST=" + std::string(118, 's');
    AddDevice(kDevice, {wide});
    AddDevice(kOtherDevice, {fits});
    EXPECT_EQ(GetInfo(kDevice, 2, &info), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(GetInfo(kOtherDevice, 2, &info), ZR_OK);
    EXPECT_EQ(info.dn.size(), 256u);
}

TEST_F(InfoTest, DeviceInfoAndDeviceIds) {
    ContainerPlan named = Box("A", "sm2", true);
    named.subject = "O=Org,CN=Alice Zhang";
    AddDevice(kDevice, {named, Box("B", "rsa1024", true)});
    AddDevice(kOtherDevice, {});
    AddDevice("ZRTESTDEVICE003", {Box("KeyOnly", "sm2")});
    AddDevice("ZRTESTDEVICE004", {Box("EncOnly"), Box("Broken", "sm2", true)});
    const std::vector<uint8_t> encCert = StoredCert("A", true);
    ChangeContainer(
        "EncOnly", [&](softtoken::Container& c) { c.enc.cert = encCert; }, "ZRTESTDEVICE004");

    // One extra byte keeps the serial terminated whatever GetDeviceInfo writes.
    char serial[kDeviceSerialSize + 1] = {};
    ASSERT_EQ(device_.GetDeviceInfo(serial), ZR_OK);
    EXPECT_STREQ(serial, kDevice);  // the plan's serial is the device name

    // GetDeviceID takes arrays of char pointers, so each slot's storage is pointed to from idp and
    // namep. count starts at -1 so that a call that never sets it shows.
    struct Slots {
        char list[kDeviceListSize] = {};
        char ids[kDeviceSlotCount][kDeviceIdSize] = {};
        char names[kDeviceSlotCount][kDeviceNameSize] = {};
        char* idp[kDeviceSlotCount];
        char* namep[kDeviceSlotCount];
        int32_t count = -1;
        Slots() {
            for (size_t i = 0; i < kDeviceSlotCount; ++i) {
                idp[i] = ids[i];
                namep[i] = names[i];
            }
        }
    };
    Slots s;
    ASSERT_EQ(device_.GetDeviceID(s.list, s.idp, s.namep, &s.count), ZR_OK);
    ASSERT_EQ(s.count, 4);
    const std::pair<const char*, const char*> expected[] = {
        {kDevice, "Alice Zhang"},
        {kOtherDevice, "NO Container"},
        {"ZRTESTDEVICE003", ""},             // no certificate: left as it was
        {"ZRTESTDEVICE004", "Alice Zhang"},  // the encryption certificate's name
    };
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_STREQ(s.ids[i], expected[i].first);
        EXPECT_STREQ(s.names[i], expected[i].second) << expected[i].first;
    }
    // The list holds NUL-separated IDs; its first 32 bytes are compared with the first two IDs,
    // each followed by a NUL.
    EXPECT_EQ(std::string(s.list, 32), std::string(kDevice) + '\0' + kOtherDevice + '\0');

    // A certificate that does not decode is named as such.
    ChangeContainer(
        "EncOnly",
        [](softtoken::Container& c) {
            c.enc.cert = {0x30, 0x03, 1, 2, 3};
        },
        "ZRTESTDEVICE004");
    Slots again;
    ASSERT_EQ(device_.GetDeviceID(again.list, again.idp, again.namep, &again.count), ZR_OK);
    EXPECT_STREQ(again.names[3], "NO Certificate");

    // A device without the application stops the walk.
    softtoken::test::AddDevice(StatePath(), softtoken::test::Plan("ZRTESTDEVICE005", false));
    Slots stopped;
    EXPECT_EQ(device_.GetDeviceID(stopped.list, stopped.idp, stopped.namep, &stopped.count),
              uint32_t{SAR_APPLICATION_NOT_EXISTS});

    // More devices than slots: only the slots are filled.
    FreshToken();
    // 22 devices are added, but the count stops at 20: the last slot filled, index 19, holds
    // device 019 and the two after it are left out.
    for (int i = 0; i < 22; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "ZRMANYDEVICE%03d", i);
        AddDevice(name, {});
    }
    Slots many;
    ASSERT_EQ(device_.GetDeviceID(many.list, many.idp, many.namep, &many.count), ZR_OK);
    EXPECT_EQ(many.count, 20);
    EXPECT_STREQ(many.ids[19], "ZRMANYDEVICE019");
    EXPECT_STREQ(many.names[19], "NO Container");

    FreshToken();
    Slots none;
    ASSERT_EQ(device_.GetDeviceID(none.list, none.idp, none.namep, &none.count), ZR_OK);
    EXPECT_EQ(none.count, 0);
    // With no devices at all, the list is empty yet succeeds, while GetDeviceInfo reports the
    // device removed.
    EXPECT_EQ(device_.GetDeviceInfo(serial), uint32_t{SAR_DEVICE_REMOVED});
}

TEST_F(InfoTest, CertificateList) {
    ContainerPlan a = Box("A", "sm2", true, "", true);
    a.subject = "CN=Alice,O=Org";
    ContainerPlan b = Box("B", "rsa1024", true);
    b.subject = "CN=Bob";
    AddDevice(kDevice, {a, b, Box("Empty")});
    // The listing below depends on this cached PIN; the end of the test shows that a wrong one
    // makes it fail.
    ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, kUserPin, 6), ZR_OK);

    uint32_t count = 0;
    // A null ids pointer asks only for the count: A's signing and encryption certificates plus B's
    // signing one make 3, and Empty adds none.
    EXPECT_EQ(device_.EnumCerts(nullptr, &count), ZR_OK);
    EXPECT_EQ(count, 3u);
    uint32_t ids[3] = {};
    // With room for 2 the call fails and sets count to the 3 needed.
    count = 2;
    EXPECT_EQ(device_.EnumCerts(ids, &count), ZR_ERR_BUFFER_TOO_SMALL);
    EXPECT_EQ(count, 3u);
    count = 3;
    ASSERT_EQ(device_.EnumCerts(ids, &count), ZR_OK);
    ASSERT_EQ(count, 3u);
    ASSERT_NE(device_.CertList(), nullptr);
    EXPECT_EQ(device_.CertList()->count, 3u);

    struct Expected {
        const char* dn;
        const char* container;
        uint32_t usage;
        uint32_t keyType;
        uint32_t keyLength;
    } const expected[] = {
        {"CN=Alice,O=Org", "A", kCertUsageSign, 2, 32},
        {"CN=Alice,O=Org", "A", kCertUsageEncrypt, 2, 32},
        {"CN=Bob", "B", kCertUsageSign, 1, 128},
    };
    for (size_t i = 0; i < 3; ++i) {
        CertListEntry key{};
        // Entries are found by id alone, so a blank entry with only id set serves as the search
        // key.
        key.id = ids[i];
        void* item = nullptr;
        ASSERT_EQ(ZrListFind(device_.CertList(), &key, &item), ZR_OK);
        const CertListEntry& e = *static_cast<CertListEntry*>(item);
        EXPECT_STREQ(e.dn, expected[i].dn);
        EXPECT_STREQ(e.containerName, expected[i].container);
        EXPECT_EQ(e.usage, expected[i].usage);
        EXPECT_EQ(e.keyType, expected[i].keyType);
        EXPECT_EQ(e.keyLength, expected[i].keyLength);
        // The ids handed out are distinct from one another.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]);
    }

    char container[64] = {};
    uint32_t keyType = 0;
    uint32_t keyLength = 0;
    ASSERT_EQ(device_.FindEntryByDn("CN=Bob", container, &keyType, &keyLength), ZR_OK);
    EXPECT_STREQ(container, "B");
    EXPECT_EQ(keyType, 1u);
    EXPECT_EQ(keyLength, 128u);
    EXPECT_EQ(device_.FindEntryByDn("CN=Nobody", container, &keyType, &keyLength),
              ZR_ERR_NOT_FOUND);

    // A wrong cached PIN fails the listing (refused once, it is forgotten:
    // the user is not logged in) and leaves no count.
    ASSERT_EQ(device_.SetCredential(CZrExampleSkf::kUserPin, "000000", 6), ZR_OK);
    count = 3;
    EXPECT_EQ(device_.EnumCerts(ids, &count), uint32_t{SAR_USER_NOT_LOGGED_IN});
    // The failed listing also sets count to 0.
    EXPECT_EQ(count, 0u);
}

}  // namespace
}  // namespace zr::keyops::test
