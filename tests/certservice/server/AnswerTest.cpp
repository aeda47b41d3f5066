// The answer: status lines, the fixed header lines byte for byte, and the
// JSON bodies built from the record.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "certservice/server/RequestTable.h"
#include "certservice/server/WriteAnswer.h"

namespace zr {
namespace {

// The record of the named request, its block empty.
void BeginAnswer(RequestContext& r, const char* function) {
    const RequestRow* row = FindRequest(function);
    ASSERT_NE(row, nullptr) << function;
    r.Begin(*row);
}

const char kHeaders[] =
    "Access-Control-Allow-Credentials:true\r\n"
    "Access-Control-Allow-Origin: *\r\n"
    "Access-Control-Allow-Methods: GET,POST\r\n"
    "Server: TarvelCert's HTTP Server/1.5\r\n"
    "Transfer-Encoding\tchunked\r\n\r\n";

TEST(StatusLine, Table) {
    struct Case {
        int32_t status;
        const char* line;
    } const cases[] = {
        {0, "200 OK"},
        {9001, "450 Bad Request device param"},
        {9002, "451 Method Not Allowed"},
        {9003, "452 Bad Request Head_Data"},
        {9004, "453 Bad Request POSTData"},
        {9005, "454 Bad Request SignDataError"},
        {9006, "455 No Device"},
        {9007, "456 Get Certificate Error"},
        {9008, "457 body text"},
        {9009, "458 PIN Lock"},
        {9010, "490 DlgErr 490"},
        {9011, "403 Origin Not Allowed"},
        {9012, "400 Bad Request"},
        // Every other code is a server error with the code in its reason.
        {256, "500 Else Error = 256"},
        {258, "500 Else Error = 258"},
        {8009, "500 Else Error = 8009"},
        {8010, "500 Else Error = 8010"},
        {8011, "500 Else Error = 8011"},
        {-1, "500 Else Error = -1"},
        {static_cast<int32_t>(0xE0600007u), "500 Else Error = -530579449"},
        {0x0A100017, "500 Else Error = 168820759"},
        {0x0A000003, "500 Else Error = 167772163"},
        {0x0A000024, "500 Else Error = 167772196"},
    };
    for (const Case& c : cases) EXPECT_EQ(StatusLine(c.status, "body text"), c.line) << c.status;
}

TEST(BuildHttpAnswer, ByteForByte) {
    std::string a;
    ASSERT_TRUE(BuildHttpAnswer("{}\n", 0, "", &a));
    EXPECT_EQ(a, std::string("HTTP/1.1 200 OK\r\n") + kHeaders + "{}\n");

    // Every non-zero status drops the body.
    ASSERT_TRUE(BuildHttpAnswer("{}\n", 256, "", &a));
    EXPECT_EQ(a, std::string("HTTP/1.1 500 Else Error = 256\r\n") + kHeaders);

    // The body ends at its first NUL.
    ASSERT_TRUE(BuildHttpAnswer(std::string("ab\0cd", 5), 0, "", &a));
    EXPECT_EQ(a, std::string("HTTP/1.1 200 OK\r\n") + kHeaders + "ab");

    // An allowed origin is echoed in place of "*".
    ASSERT_TRUE(BuildHttpAnswer("", 0, "https://bank.example", &a));
    std::string expected = std::string("HTTP/1.1 200 OK\r\n") + kHeaders;
    expected.replace(expected.find("Origin: *"), 9, "Origin: https://bank.example");
    EXPECT_EQ(a, expected);

    // A failed log-in's body follows its status line.
    ASSERT_TRUE(BuildHttpAnswer("{}\n", REQ_PIN_LOCK, "", &a, true));
    EXPECT_EQ(a, std::string("HTTP/1.1 458 PIN Lock\r\n") + kHeaders + "{}\n");

    // A request refused before it was read (its origin, its framing) gets
    // no Access-Control-Allow-Origin at all.
    for (const auto& [status, line] :
         {std::pair<int32_t, std::string>{REQ_ORIGIN_REFUSED, "403 Origin Not Allowed"},
          {REQ_BAD_FRAMING, "400 Bad Request"}}) {
        ASSERT_TRUE(BuildHttpAnswer("", status, "", &a));
        expected = "HTTP/1.1 " + line + "\r\n" + kHeaders;
        expected.erase(expected.find("Access-Control-Allow-Origin"), 32);
        EXPECT_EQ(a, expected) << line;
    }
}

TEST(BuildAnswerBody, PerRequest) {
    {
        RequestContext r;
        BeginAnswer(r, "GetVersion");
        std::strcpy(r.As<GetVersionBlock>()->version, "1.0.1.8");
        EXPECT_EQ(BuildAnswerBody(r), "{\n   \"version\" : \"1.0.1.8\"\n}\n");
        r.status = 5;
        EXPECT_EQ(BuildAnswerBody(r), "");
    }
    {
        RequestContext r;
        BeginAnswer(r, "GetDeviceID");
        EXPECT_EQ(BuildAnswerBody(r), "null\n");  // no device
        GetDeviceIDBlock& b = *r.As<GetDeviceIDBlock>();
        b.count = 2;
        std::strcpy(b.ids[0], "ZR0000000000002");
        std::strcpy(b.names[0], "NO Container");
        std::strcpy(b.ids[1], "ZR0000000000001");
        std::strcpy(b.names[1], "Demo User");
        // Members in byte order of their names, three-blank indent.
        EXPECT_EQ(BuildAnswerBody(r),
                  "{\n   \"ZR0000000000001\" : \"Demo User\",\n"
                  "   \"ZR0000000000002\" : \"NO Container\"\n}\n");
        b.count = 1000;  // never beyond the 20 slots
        EXPECT_NE(BuildAnswerBody(r), "");
    }
    {
        RequestContext r;
        BeginAnswer(r, "EXChangePinByID");
        r.As<EXChangePinByIDBlock>()->pinTryCount = 5;
        EXPECT_EQ(BuildAnswerBody(r), "{\n   \"nPinTryCount\" : 5,\n   \"status\" : 0\n}\n");
    }
    {
        // A failed log-in keeps its tries in the body; a request that never
        // reached the key (no tries written) has none.
        struct Case {
            const char* function;
            int32_t status;
            int32_t tries;
            const char* body;
        } const cases[] = {
            {"Login", 0, 0, "{\n   \"nPinTryCount\" : 0\n}\n"},
            {"Login", REQ_PIN_LOCK, -1, "{\n   \"nPinTryCount\" : -1\n}\n"},
            {"EXLoginByID", 0x0A000024, 4, "{\n   \"nPinTryCount\" : 4\n}\n"},
            {"EXLoginByID", REQ_TIMEOUT, 0, ""},
        };
        for (const Case& c : cases) {
            RequestContext r;
            BeginAnswer(r, c.function);
            r.status = c.status;
            if (r.As<LoginBlock>() != nullptr) r.As<LoginBlock>()->pinTryCount = c.tries;
            if (r.As<EXLoginByIDBlock>() != nullptr)
                r.As<EXLoginByIDBlock>()->pinTryCount = c.tries;
            EXPECT_EQ(BuildAnswerBody(r), c.body) << c.function << " " << c.status;
        }
    }
    {
        RequestContext r;
        BeginAnswer(r, "GetCertInfo");
        GetCertInfoBlock& b = *r.As<GetCertInfoBlock>();
        std::memset(b.sn, 'A', 32);  // a full 32-character serial
        std::strcpy(b.dn, "C=CN,CN=Demo");
        b.time = 2524607999;  // 2049-12-31 23:59:59: past 32 bits
        EXPECT_EQ(BuildAnswerBody(r), "{\n   \"dn\" : \"C=CN,CN=Demo\",\n   \"sn\" : \"" +
                                          std::string(32, 'A') +
                                          "\",\n   \"time\" : 2524607999\n}\n");
    }
    for (const char* fn : {"ImportCert", "ClearCachePin"}) {
        RequestContext r;
        BeginAnswer(r, fn);
        EXPECT_EQ(BuildAnswerBody(r), "null\n") << fn;
    }
    for (const char* fn : {"DeleteOldCert", "EXDeleteOldCertByID"}) {
        RequestContext r;
        BeginAnswer(r, fn);
        EXPECT_EQ(BuildAnswerBody(r), "") << fn;
    }
    RequestContext unread;  // a request that was never read
    EXPECT_EQ(BuildAnswerBody(unread), "");
}

}  // namespace
}  // namespace zr
