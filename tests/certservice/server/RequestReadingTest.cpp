// The reading step's parts: the header, the method, the body, the Origin
// rule, and the JSON check with the copy into the record.
#include <gtest/gtest.h>
#include <json/json.h>

#include <string>
#include <vector>

#include "certservice/server/ReadRequest.h"
#include "certservice/server/RequestTable.h"
#include "certservice/server/ValidateRequest.h"
#include "certservice/server/WriteAnswer.h"

namespace zr {
namespace {

// The parser takes the first line that begins exactly "Content-Length:". It skips blanks and one
// sign, then reads digits up to the first non-digit, and takes zero when there are none. A minus
// sign with a nonzero value is refused. More digits than fit saturate at UINT64_MAX instead of
// wrapping.
TEST(ParseContentLength, Cases) {
    struct Case {
        const char* name;
        std::string data;
        HeadResult result;
        uint64_t content;
        // The expected header length counts every byte through the blank line's CRLF. After h,
        // "Content-Length: 25\r\n" is 20 bytes and the blank line adds 2, so the header is
        // h.size() + 22.
        size_t header;
    };
    // Here the Content-Length line always comes after other lines, so the line-start and case
    // rules are tested away from the buffer's first byte.
    const std::string h = "POST / HTTP/1.1\r\nHost: x\r\n";
    const Case cases[] = {
        {"plain", h + "Content-Length: 25\r\n\r\n{}", HeadResult::Ok, 25, h.size() + 22},
        {"blanks and plus", h + "Content-Length:  +7\r\n\r\n", HeadResult::Ok, 7, h.size() + 23},
        {"no digits reads 0", h + "Content-Length: abc\r\n\r\n", HeadResult::Ok, 0, h.size() + 23},
        {"digits then text", h + "Content-Length: 12x\r\n\r\n", HeadResult::Ok, 12, h.size() + 23},
        {"negative", h + "Content-Length: -5\r\n\r\n", HeadResult::BadLength, 0, 0},
        {"minus zero", h + "Content-Length: -0\r\n\r\n", HeadResult::Ok, 0, h.size() + 22},
        {"huge saturates", h + "Content-Length: 99999999999999999999999\r\n\r\n", HeadResult::Ok,
         UINT64_MAX, h.size() + 43},
        {"no blank line", h + "Content-Length: 5\r\n", HeadResult::Incomplete, 0, 0},
        {"no length line", h + "\r\n{}", HeadResult::Incomplete, 0, 0},
        {"length only in the body", h + "\r\nContent-Length: 5\r\n\r\n", HeadResult::Incomplete, 0,
         0},
        {"name is case-sensitive", h + "content-length: 5\r\n\r\n", HeadResult::Incomplete, 0, 0},
        {"not at a line start", h + "X-Content-Length: 5\r\n\r\n", HeadResult::Incomplete, 0, 0},
        {"first of two", h + "Content-Length: 3\r\nContent-Length: 9\r\n\r\n", HeadResult::Ok, 3,
         h.size() + 40},
    };
    for (const Case& c : cases) {
        RequestHead head;
        EXPECT_EQ(ParseContentLength(c.data, &head), c.result) << c.name;
        // Only an Ok result fills the head's fields, so for failing cases the test checks the
        // result and nothing else.
        if (c.result != HeadResult::Ok) continue;
        EXPECT_EQ(head.contentLength, c.content) << c.name;
        EXPECT_EQ(head.headerLength, c.header) << c.name;
        // The total is header plus content. A saturated content length keeps the total at
        // UINT64_MAX instead of wrapping past zero.
        EXPECT_EQ(head.total, c.content == UINT64_MAX ? UINT64_MAX : c.header + c.content)
            << c.name;
    }
}

// A header that fills the largest allowed request exactly must still be scanned only within the
// given length.
TEST(ParseContentLength, NeverReadsPastTheData) {
    // The whole buffer is header, with no NUL after it.
    std::string full(kMaxRequestBytes, 'a');
    RequestHead head;
    EXPECT_EQ(ParseContentLength(std::string_view(full.data(), full.size()), &head),
              HeadResult::Incomplete);
    const std::string tail = "\r\nContent-Length: 1\r\n\r\n";
    // After this replacement, the blank line's final CRLF ends on the buffer's last byte.
    full.replace(full.size() - tail.size(), tail.size(), tail);
    ASSERT_EQ(ParseContentLength(full, &head), HeadResult::Ok);
    EXPECT_EQ(head.headerLength, kMaxRequestBytes);
    // Content-Length announces one byte but none follows, so the body is what actually arrived,
    // which is nothing.
    EXPECT_EQ(ExtractBody(full, head), "");
}

// Only the exact uppercase method at the first byte counts, followed by a space or the end of the
// data. A longer word, a lower-case one, a leading blank or a long run of P's is not POST.
TEST(IsPostRequest, Cases) {
    struct Case {
        std::string data;
        bool post;
    } const cases[] = {
        {"POST / HTTP/1.1", true},
        {"POST", true},
        {"post / HTTP/1.1", false},
        {"GET / HTTP/1.1", false},
        {"POSTX / x", false},
        {" POST / x", false},
        {"", false},
        {std::string(150, 'P'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsPostRequest(c.data), c.post) << c.data;
}

// The body is the announced number of bytes after the header, shortened to what arrived and cut at
// the first NUL. Bytes past the announced length are dropped: announcing 4 with "abcdEXTRA" gives
// "abcd".
TEST(ExtractBody, ShortLongAndNul) {
    const std::string h = "POST / HTTP/1.1\r\nContent-Length: ";
    struct Case {
        std::string data;
        std::string body;
    } const cases[] = {
        {h + "4\r\n\r\nabcd", "abcd"},
        {h + "4\r\n\r\nabcdEXTRA", "abcd"},
        {h + "9\r\n\r\nabc", "abc"},  // the client closed early
        {h + "7\r\n\r\nab" + std::string(1, '\0') + "cd", "ab"},
        {h + "0\r\n\r\n", ""},
        {h + "0\r\n\r\n" + std::string(5000, '['), ""},
        {h + "1\r\n\r\n" + std::string(5000, '['), "["},
    };
    for (const Case& c : cases) {
        RequestHead head;
        ASSERT_EQ(ParseContentLength(c.data, &head), HeadResult::Ok) << c.data;
        EXPECT_EQ(ExtractBody(c.data, head), c.body) << c.data;
    }
}

// The header name matches in any case, and both a missing blank after the colon and a trailing
// blank are accepted. The value must equal an allowed origin exactly, so a longer host that starts
// with an allowed one is refused.
TEST(CheckOrigin, Cases) {
    ServiceSettings settings;
    settings.allowedOrigins = {"https://bank.example", "http://localhost:8000"};
    struct Case {
        std::string headerLines;
        OriginResult result;
        std::string origin;
    } const cases[] = {
        {"", OriginResult::None, ""},
        {"Origin: https://bank.example\r\n", OriginResult::Allowed, "https://bank.example"},
        {"origin:http://localhost:8000 \r\n", OriginResult::Allowed, "http://localhost:8000"},
        {"Origin: https://evil.example\r\n", OriginResult::Refused, ""},
        {"Origin: https://bank.example.evil\r\n", OriginResult::Refused, ""},
        {"Origin: null\r\n", OriginResult::Refused, ""},
        // Two Origin lines are refused whichever comes first, and even when
        // both are allowed.
        {"Origin: https://bank.example\r\nOrigin: https://evil.example\r\n", OriginResult::Refused,
         ""},
        {"Origin: https://evil.example\r\nOrigin: https://bank.example\r\n", OriginResult::Refused,
         ""},
        {"Origin: https://bank.example\r\nOrigin: https://bank.example\r\n", OriginResult::Refused,
         ""},
        {"X-Origin: https://evil.example\r\n", OriginResult::None, ""},
    };
    for (const Case& c : cases) {
        const std::string header = "POST / HTTP/1.1\r\nHost: x\r\n" + c.headerLines + "\r\n";
        // The seed value shows that the out-parameter is overwritten for every result and left
        // empty unless the origin is allowed.
        std::string origin = "unchanged";
        EXPECT_EQ(CheckOrigin(header, settings, &origin), c.result) << c.headerLines;
        EXPECT_EQ(origin, c.origin) << c.headerLines;
    }
}

// The reading step over a connection's TLS records, and how the connection
// went on after them: whether the service answers (and with which status)
// or closes without an answer. The ways the fuzzing client of the service
// (tests/fuzz/fuzz-service-requests.py) sends requests; a request is
// answered unless nothing came, or the body it announced never came while
// the client kept its side open (the deadline) or broke the TLS stream.
TEST(RequestReader, RecordsAndHowTheyEnd) {
    ServiceSettings settings;
    settings.allowedOrigins = {"https://bank.example"};
    const std::string body = R"({"function":"GetVersion"})";
    // The announced 25 is the exact length of body, so head + body is one complete request.
    const std::string head = "POST / HTTP/1.1\r\nContent-Length: 25\r\n\r\n";
    // This announces 40 while only the 25-byte body follows, leaving the body 15 bytes short.
    const std::string longer = "POST / HTTP/1.1\r\nContent-Length: 40\r\n\r\n";
    enum class Then {
        Nothing,       // the records alone
        ClientCloses,  // the client's end of the stream (alert, or TCP half-close)
        ReadFails,     // the deadline, or a broken TLS record
    };
    // Each case feeds its records to Add one at a time. The then field says how the stream ends if
    // Add never settles the request. The cases show the first record may be a lone first byte, but
    // a header split anywhere else is a framing error.
    struct Case {
        const char* name;
        std::vector<std::string> records;
        Then then;
        int32_t status;
        bool answered;
    } const cases[] = {
        {"a whole request", {head + body}, Then::Nothing, REQ_OK, true},
        {"the body in later records",
         {head, body.substr(0, 5), body.substr(5)},
         Then::Nothing,
         REQ_OK,
         true},
        {"the first byte alone", {"P", (head + body).substr(1)}, Then::Nothing, REQ_OK, true},
        {"the first byte alone, then the deadline", {"P"}, Then::ReadFails, REQ_BAD_FRAMING, true},
        {"the first byte alone, then the client closes",
         {"P"},
         Then::ClientCloses,
         REQ_BAD_FRAMING,
         true},
        {"the header over two records",
         {head.substr(0, 20), head.substr(20) + body},
         Then::Nothing,
         REQ_BAD_FRAMING,
         true},
        {"a body shorter than its length, then the client closes",
         {longer + body},
         Then::ClientCloses,
         REQ_OK,
         true},
        {"a body shorter than its length, then the deadline",
         {longer + body},
         Then::ReadFails,
         NET_READ_FAILED,
         false},
        {"too large: answered at the header",
         {"POST / HTTP/1.1\r\nContent-Length: 2097152\r\n\r\n"},
         Then::Nothing,
         NET_REQUEST_TOO_LARGE,
         true},
        {"an origin not allowed: answered at the header",
         {"POST / HTTP/1.1\r\nOrigin: https://evil.example\r\nContent-Length: 25\r\n\r\n"},
         Then::Nothing,
         REQ_ORIGIN_REFUSED,
         true},
        {"nothing, then the client closes", {}, Then::ClientCloses, NET_PEER_CLOSED, false},
        {"nothing, then the deadline", {}, Then::ReadFails, NET_TLS_FAILED, false},
    };
    // Each case gets a fresh record and reader, since the reader keeps what earlier records gave
    // it.
    for (const Case& c : cases) {
        RequestContext record;
        RequestReader reader(settings);
        bool read = false;
        // Records after a refusal at the header are not read (they are
        // drained after the answer).
        for (const std::string& r : c.records) {
            // Add returns true once the request is settled, whether read whole or refused at the
            // header, and no record after that is fed.
            if (read) break;
            // Each record must fit within the read size the reader asks for next.
            ASSERT_LE(r.size(), reader.NextReadSize()) << c.name;
            read = reader.Add(r.data(), r.size(), record);
        }
        bool answering = read;
        // The end of the stream matters only when Add never settled the request. ClientClosed and
        // ReadFailed set the status and return whether an answer still goes out. So a short body
        // followed by the client closing is still answered with REQ_OK, while the same short body
        // hitting the deadline gets NET_READ_FAILED and no answer.
        if (!read && c.then == Then::ClientCloses) answering = reader.ClientClosed(record);
        if (!read && c.then == Then::ReadFails) answering = reader.ReadFailed(record);
        EXPECT_EQ(record.status, c.status) << c.name;
        std::string answer;
        // A case counts as answered only if the reader chose to answer and AnswerFor then produced
        // the answer text. AnswerFor is not called otherwise.
        EXPECT_EQ(answering && AnswerFor(record, &answer), c.answered) << c.name;
    }
}

// Objects nested `depth` deep: {"a":{"a":...1...}}.
std::string DeepObjects(size_t depth) {
    // For a depth of 2 this builds {"a":{"a":1}}: two openings, the 1, then two closing braces.
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
}

// A body is taken only when it parses as a JSON object whose "function" is a string naming a known
// request in its exact case, and each member that request needs is present as text, a number or
// null. Arrays or objects as members, text too long for its field, NULs and nesting too deep are
// refused. Comments, trailing text and extra members pass. Nesting of 500 levels passes and 5000
// fails, even after a valid name.
TEST(ValidateRequest, NamesMembersAndTypes) {
    struct Case {
        const char* name;
        std::string body;
        bool ok;
    } const cases[] = {
        {"GetVersion", R"({"function":"GetVersion"})", true},
        {"extra members of any type", R"({"function":"GetVersion","x":[1,{}],"y":null})", true},
        {"comments accepted", "/* c */ {\"function\":\"GetVersion\"} // end", true},
        {"trailing text ignored", R"({"function":"GetVersion"} junk)", true},
        {"name case", R"({"function":"getversion"})", false},
        {"unknown name", R"({"function":"ChangePin"})", false},
        {"missing function", R"({"dn":"x"})", false},
        {"empty object", "{}", false},
        {"array root", R"(["function"])", false},
        {"string root", R"("GetVersion")", false},
        {"not JSON", "function=GetVersion", false},
        {"empty text", "", false},
        {"function array", R"({"function":["GetVersion"]})", false},
        {"function object", R"({"function":{"a":1}})", false},
        {"function number", R"({"function":5})", false},
        {"missing member", R"({"function":"EXLoginByID","pin":"1234"})", false},
        {"member array", R"({"function":"Login","pin":["1234"]})", false},
        {"member object", R"({"function":"Login","pin":{"v":"1234"}})", false},
        {"keyType array", R"({"function":"GetCertInfo","keyType":[2]})", false},
        {"member null is empty text", R"({"function":"Login","pin":null})", true},
        {"member number as text", R"({"function":"Login","pin":123456})", true},
        {"pin of 31 fits", R"({"function":"Login","pin":")" + std::string(31, '1') + "\"}", true},
        {"pin of 32 is too long", R"({"function":"Login","pin":")" + std::string(32, '1') + "\"}",
         false},
        {"DevID of 32 is too long",
         R"({"function":"EXDeleteOldCertByID","DevID":")" + std::string(32, 'D') + "\"}", false},
        // A NUL would cut the text the device sees.
        {"NUL in a member", R"({"function":"Login","pin":"12\u0000)" + std::string(4, '9') + "\"}",
         false},
        {"NUL in the name", R"({"function":"GetVersion\u0000junk"})", false},
        {"NUL in DevID", R"({"function":"EXDeleteOldCertByID","DevID":"ZR01\u0000x"})", false},
        {"deep nesting", std::string(5000, '[') + std::string(5000, ']'), false},
        {"deep objects", DeepObjects(5000), false},
        {"function, then deep nesting",
         R"({"function":"GetVersion","x":)" + DeepObjects(5000) + "}", false},
        {"nesting the parser still takes",
         R"({"function":"GetVersion","x":)" + DeepObjects(500) + "}", true},
    };
    // Each case gets a fresh record, so no block from an earlier case can make it pass.
    for (const Case& c : cases) {
        RequestContext record;
        EXPECT_EQ(ValidateRequest(c.body, record), c.ok) << c.name;
    }
}

TEST(ValidateRequest, CopiesMembersIntoTheRequestsBlock) {
    RequestContext r;
    ASSERT_TRUE(ValidateRequest(
        R"({"function":"EXSignDataByID","InData":"hello","keyType":"2","DevID":"ABCDEFGHIJKLMNO"})",
        r));
    ASSERT_TRUE(r.Is(RequestId::EXSignDataByID));
    EXPECT_STREQ(r.row()->name, "EXSignDataByID");
    const EXSignDataByIDBlock& b = *r.As<EXSignDataByIDBlock>();
    EXPECT_EQ(b.inData, "hello");
    EXPECT_EQ(b.keyType, 2);
    EXPECT_STREQ(b.devId, "ABCDEFGHIJKLMNO");
    // The record holds only the block of the request it carries, so asking for another request's
    // block gives nullptr.
    EXPECT_EQ(r.As<SignDataBlock>(), nullptr);  // the record holds this request's block only

    // A refused request leaves the record carrying none (nothing of a PIN
    // that was read before a later member failed).
    ASSERT_FALSE(ValidateRequest(
        R"({"function":"EXLoginByID","pin":"123456","DevID":")" + std::string(40, 'D') + "\"}", r));
    // A refusal after an earlier member was copied still clears the record's request, so the PIN
    // copied first does not remain.
    EXPECT_EQ(r.row(), nullptr);

    // keyType becomes an integer from text or a number. Leading blanks are skipped and digits are
    // read up to the first non-digit. Text without digits, null and true give 0. A fraction is
    // truncated (2.9 gives 2), negatives stay negative, and a value beyond int32 saturates at
    // INT32_MAX.
    struct KeyType {
        std::string json;
        int32_t value;
    } const keyTypes[] = {
        {"\"2\"", 2}, {"1", 1},    {"\" 2x\"", 2}, {"\"RSA\"", 0}, {"\"\"", 0},
        {"null", 0},  {"true", 0}, {"-3", -3},     {"2.9", 2},     {"\"99999999999\"", INT32_MAX},
    };
    for (const KeyType& k : keyTypes) {
        RequestContext rec;
        ASSERT_TRUE(ValidateRequest(R"({"function":"GetCertInfo","keyType":)" + k.json + "}", rec))
            << k.json;
        EXPECT_EQ(rec.As<GetCertInfoBlock>()->keyType, k.value) << k.json;
    }
}

// Every text input of every request, from the table itself: one that fills
// its width but for the NUL is taken and copied whole; one octet more is
// refused, whichever member it is.
TEST(ValidateRequest, EveryInputAtItsWidthAndOnePast) {
    size_t inputs = 0;
    for (const RequestRow& row : RequestRows()) {
        for (const RequestField& target : row.Listed()) {
            // Int32 inputs have no width to test, so only text and string inputs are checked.
            if (target.flow != FieldFlow::In || target.kind == FieldKind::Int32) continue;
            ++inputs;
            for (const size_t extra : {size_t{0}, size_t{1}}) {
                // For a field 32 wide this is 31 'w's, which fills it up to the NUL, or 32, which
                // is one past.
                const std::string value(target.width - 1 + extra, 'w');
                Json::Value body;
                body["function"] = row.name;
                for (const RequestField& f : row.Listed()) {
                    if (f.flow != FieldFlow::In) continue;
                    // Every other input gets a short valid value, 1 for integers and "x" for text,
                    // so only the target decides whether the body is taken.
                    body[f.member] = f.kind == FieldKind::Int32 ? Json::Value(1)
                                     : &f == &target            ? Json::Value(value)
                                                                : Json::Value("x");
                }
                RequestContext record;
                const bool ok = ValidateRequest(Json::FastWriter().write(body), record);
                EXPECT_EQ(ok, extra == 0)
                    << row.name << " " << target.member << " " << value.size();
                if (!ok) continue;
                // String members are held in a std::string and text members in a fixed char field,
                // so each is read back through its own accessor.
                const std::string stored = target.kind == FieldKind::String
                                               ? StringField(target, record.block())
                                               : std::string(TextField(target, record.block()));
                EXPECT_EQ(stored, value) << row.name << " " << target.member;
            }
        }
    }
    // At least 20 inputs must be found, so the test cannot pass by walking an empty table.
    EXPECT_GE(inputs, 20u);
}

}  // namespace
}  // namespace zr
