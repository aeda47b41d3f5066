// Certificate loading from the texts the key and the pages use, certificate
// times as seconds, and the provider's name lists.
#include <gtest/gtest.h>

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <algorithm>
#include <ctime>
#include <iterator>
#include <string>
#include <vector>

#include "certservice/device/CertText.h"
#include "certservice/device/CertTime.h"
#include "certservice/device/EnrolSupport.h"
#include "certservice/device/SkfNameList.h"
#include "certservice/device/extras/DeviceTextExtras.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::test::FixturePath;
using zr::test::ReadFileBytes;

std::vector<uint8_t> Bytes(const std::string& s) {
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(DecodeBase64Text, Cases) {
    struct Case {
        const char* text;
        std::string bytes;  // empty: does not decode
    } const cases[] = {
        {"TWFu", "Man"},
        {"TWE=", "Ma"},
        {"TQ==", "M"},
        {" T W\tF\nu\r\n\v\f", "Man"},  // every white-space character goes
        {"TWFuTWE=\n", "ManMa"},
        {"TWF", ""},       // not a whole block
        {"TW=u", ""},      // padding inside
        {"T===", ""},      // three pads
        {"TWFu!A==", ""},  // not of the alphabet
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zr::DecodeBase64Text(c.text, -1), Bytes(c.bytes)) << c.text;
    }
    EXPECT_TRUE(zr::DecodeBase64Text(nullptr, -1).empty());
    // An explicit length stops before the rest.
    EXPECT_EQ(zr::DecodeBase64Text("TWFuTWFu", 4), Bytes("Man"));
}

// With a line feed as separator the text is what the openssl command writes:
// lines of 64 characters, each ended by the separator.
TEST(EncodeBase64Text, LinesAsTheOpensslCommandWritesThem) {
    for (size_t n : {0u, 1u, 47u, 48u, 49u, 200u}) {
        SCOPED_TRACE(n);
        std::string data(n, '\0');
        for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 37 + 5);
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
        const auto ossl = zr::test::Run({"openssl", "base64", "-e"}, data);
        ASSERT_EQ(ossl.exitCode, 0);
        const std::string lines = zr::EncodeBase64Text(bytes, static_cast<long>(n), "\n");
        if (n > 0) {
            EXPECT_EQ(lines, ossl.out);
        }
        std::string flat = ossl.out;
        flat.erase(std::remove(flat.begin(), flat.end(), '\n'), flat.end());
        EXPECT_EQ(zr::EncodeBase64Text(bytes, static_cast<long>(n), nullptr), flat);
        EXPECT_EQ(zr::DecodeBase64Text(lines.c_str(), -1), Bytes(data));
    }
    // -1 takes the text's length; any separator text.
    EXPECT_EQ(zr::EncodeBase64Text(reinterpret_cast<const uint8_t*>("Man"), -1, "\r\n"),
              "TWFu\r\n");
    EXPECT_EQ(zr::EncodeBase64Text(nullptr, 3, nullptr), "");
}

TEST(LoadCertFromText, DerBase64AndPem) {
    const std::vector<uint8_t> der = ReadFileBytes(FixturePath("pki/rsa-leaf.crt.der"));
    ASSERT_FALSE(der.empty());
    const zr::test::CommandResult pem =
        zr::test::Run({"openssl", "x509", "-inform", "DER", "-outform", "PEM"},
                      std::string(der.begin(), der.end()));
    ASSERT_EQ(pem.exitCode, 0) << pem.err;
    const zr::test::CommandResult base64 =
        zr::test::Run({"base64", "-w", "64"}, std::string(der.begin(), der.end()));
    ASSERT_EQ(base64.exitCode, 0);

    const zr::X509Ptr expected = zr::LoadCertFromText(der.data(), der.size());
    ASSERT_TRUE(expected);
    std::vector<uint8_t> trailing = der;
    trailing.push_back(0);
    struct Case {
        const char* name;
        std::string text;
        bool loads;
    } const cases[] = {
        {"Base64 with line breaks", base64.out, true},
        {"PEM", pem.out, true},
        {"PEM after other text", "subject=...\n" + pem.out, true},
        {"PEM without its end", pem.out.substr(0, pem.out.find("-----END")), false},
        {"cut DER", std::string(der.begin(), der.begin() + der.size() / 2), false},
        {"DER with a byte after it", std::string(trailing.begin(), trailing.end()), false},
        {"Base64 of nonsense", "MQ==", false},
        {"text", "hello", false},
    };
    for (const Case& c : cases) {
        const zr::X509Ptr cert =
            zr::LoadCertFromText(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size());
        ASSERT_EQ(cert != nullptr, c.loads) << c.name;
        if (cert) {
            EXPECT_EQ(X509_cmp(cert.get(), expected.get()), 0) << c.name;
        }
    }
    EXPECT_FALSE(zr::LoadCertFromText(nullptr, 0));
}

// OpenSSL reads a constructed end-of-contents tag as the parameters of the
// outer signature algorithm and writes it back as a plain one, which it
// refuses: such a certificate must be refused when read, and as the first
// certificate of a PKCS#7 whose certificate is stored in its own encoding.
TEST(LoadCertFromText, RefusesWhatWouldNotReadBack) {
    const std::vector<uint8_t> der = ReadFileBytes(FixturePath("pki/rsa-leaf.crt.der"));
    ASSERT_FALSE(der.empty());
    const zr::test::CommandResult pem =
        zr::test::Run({"openssl", "x509", "-inform", "DER"}, std::string(der.begin(), der.end()));
    ASSERT_EQ(pem.exitCode, 0) << pem.err;
    const zr::test::CommandResult p7 = zr::test::Run(
        {"openssl", "crl2pkcs7", "-nocrl", "-certfile", "/dev/stdin", "-outform", "DER"}, pem.out);
    ASSERT_EQ(p7.exitCode, 0) << p7.err;
    const std::vector<uint8_t> goodP7(p7.out.begin(), p7.out.end());
    // The outer algorithm's NULL parameters, just before the signature.
    const auto broken = [](std::vector<uint8_t> bytes) {
        static const uint8_t kNullThenBits[] = {0x05, 0x00, 0x03};
        const auto at = std::find_end(bytes.begin(), bytes.end(), std::begin(kNullThenBits),
                                      std::end(kNullThenBits));
        EXPECT_NE(at, bytes.end());
        if (at != bytes.end()) *at = 0x20;
        return bytes;
    };

    ASSERT_TRUE(zr::LoadCertFromText(der.data(), der.size()));
    const std::vector<uint8_t> badDer = broken(der);
    EXPECT_FALSE(zr::LoadCertFromText(badDer.data(), badDer.size()));
    const std::string badText =
        zr::EncodeBase64Text(badDer.data(), static_cast<long>(badDer.size()), "\n");
    EXPECT_FALSE(
        zr::LoadCertFromText(reinterpret_cast<const uint8_t*>(badText.data()), badText.size()));

    EXPECT_EQ(zr::device::FirstCertificateOfP7(zr::ByteView(goodP7.data(), goodP7.size())), der);
    const std::vector<uint8_t> badP7 = broken(goodP7);
    EXPECT_TRUE(zr::device::FirstCertificateOfP7(zr::ByteView(badP7.data(), badP7.size())).empty());
}

int64_t Seconds(int type, const std::string& text, int* error) {
    zr::OsslPtr<ASN1_STRING, ASN1_STRING_free> t(ASN1_STRING_type_new(type));
    ASN1_STRING_set(t.get(), text.data(), static_cast<int>(text.size()));
    return zr::CertificateTimeToSeconds(t.get(), error);
}

TEST(CertificateTimeToSeconds, Cases) {
    constexpr int U = V_ASN1_UTCTIME;
    constexpr int G = V_ASN1_GENERALIZEDTIME;
    struct Case {
        int type;
        std::string text;
        int64_t seconds;
        int error;
    } const cases[] = {
        {U, "491231235959Z", 2524607999, 0},  // two-digit years below 50 are 20xx
        {U, "500101000000Z", -631152000, 0},
        {U, "700101000000Z", 0, 0},
        {U, "380119031408Z", 2147483648, 0},  // one second past 32 bits
        {U, "2001011200Z", 1577880000, 0},    // no seconds
        {U, "200101120000+0800", 1577851200, 0},
        {U, "200101040000Z", 1577851200, 0},
        {U, "200101040000-0130", 1577856600, 0},
        {G, "20500101000000Z", 2524608000, 0},
        {G, "20500101000000.123Z", 2524608000, 0},
        {G, "21000301000000Z", 4107542400, 0},  // 2100 is not a leap year
        {G, "20000229120000Z", 951825600, 0},   // 2000 is
        {G, "19000301000000Z", -2203891200, 0},
        {G, "00000101000000Z", -62167219200, 0},
        {G, "99991231235959Z", 253402300799, 0},
        {U, "491231235959Zx", 0, 1},  // characters after the zone
        {U, "491231235959", 0, 1},    // a UTCTime needs its zone
        {U, "491331235959Z", 0, 1},   // month 13
        {U, "491232235959Z", 0, 1},
        {U, "491231245959Z", 0, 1},
        {U, "4912312359Z9", 0, 1},
        {U, "200101120000+1300", 0, 1},  // offset hours up to 12
        {U, "200101120000+08", 0, 1},
        {U, "4912", 0, 1},
        {U, "", 0, 1},
        {G, "2050010100000Z", 0, 1},
        {U,
         std::string("4912312359\0"
                     "9Z",
                     13),
         0, 1},                          // ends before its length
        {U, "700101000000+0100", 0, 2},  // before 1970 although the year is 1970
        {U, "691231230000-0100", 0, 2},
        {V_ASN1_OCTET_STRING, "491231235959Z", 0, 1},
    };
    for (const Case& c : cases) {
        int error = -1;
        EXPECT_EQ(Seconds(c.type, c.text, &error), c.seconds) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
    int error = -1;
    EXPECT_EQ(zr::CertificateTimeToSeconds(nullptr, &error), 0);
    EXPECT_EQ(error, 1);
}

TEST(CertificateTimeToSeconds, AgreesWithTheCalendarLibrary) {
    // Every month start and end from 1950 to 2199, against timegm.
    for (int year = 1950; year < 2200; year += 7) {
        for (int month = 1; month <= 12; ++month) {
            for (int day : {1, 28}) {
                char text[32];
                std::snprintf(text, sizeof text, "%04d%02d%02d235958Z", year, month, day);
                std::tm tm{};
                tm.tm_year = year - 1900;
                tm.tm_mon = month - 1;
                tm.tm_mday = day;
                tm.tm_hour = 23;
                tm.tm_min = 59;
                tm.tm_sec = 58;
                int error = -1;
                EXPECT_EQ(Seconds(V_ASN1_GENERALIZEDTIME, text, &error), timegm(&tm)) << text;
            }
        }
    }
}

TEST(CertificateTimeToSeconds, GeneralizedTimeWithoutZoneIsLocalTime) {
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    setenv("TZ", "Asia/Shanghai", 1);
    tzset();
    int error = -1;
    // 08:00 in Beijing is midnight UTC.
    EXPECT_EQ(Seconds(V_ASN1_GENERALIZEDTIME, "20200101080000", &error), 1577836800);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Seconds(V_ASN1_GENERALIZEDTIME, "20200101080000.5", &error), 1577836800);
    if (old) {
        setenv("TZ", saved.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(SplitNameList, Windows) {
    const std::string list("alpha\0beta\0gamma\0\0", 18);
    struct Case {
        size_t maxChars;
        size_t maxNames;
        std::vector<std::string> names;
    } const cases[] = {
        {std::string::npos, std::string::npos, {"alpha", "beta", "gamma"}},
        {std::string::npos, 2, {"alpha", "beta"}},
        {11, std::string::npos, {"alpha", "beta"}},  // "beta" ends at the 11th character
        {10, std::string::npos, {"alpha"}},          // a name cut by the window is dropped
        {0, std::string::npos, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zr::SplitNameList(list, c.maxChars, c.maxNames), c.names) << c.maxChars;
    }
    EXPECT_TRUE(zr::SplitNameList(std::string("\0\0", 2)).empty());
    EXPECT_EQ(zr::SplitNameList(std::string("a\0\0b\0", 5)), std::vector<std::string>{"a"});
}

}  // namespace
