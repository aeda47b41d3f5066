// The record's trip to the device worker and back.
#include <gtest/gtest.h>

#include <cstring>

#include "certservice/server/RequestCodec.h"

namespace zr {
namespace {

TEST(RequestCodec, InputsGoOutputsComeBack) {
    RequestContext sent;
    std::strcpy(sent.function, "EXLoginByID");
    std::strcpy(sent.exLoginByID.devId, "ABCDEFGHIJKLMNO");
    std::strcpy(sent.exLoginByID.pin, "123456");
    sent.signData.inData.assign(100000, 'x');
    SecureBytes bytes;
    EncodeRequestFields(sent, FieldFlow::In, &bytes);

    RequestContext worker;
    ByteReader in(bytes.data(), bytes.size());
    ASSERT_TRUE(DecodeRequestFields(in, FieldFlow::In, worker));
    EXPECT_TRUE(in.empty());
    EXPECT_STREQ(worker.function, "EXLoginByID");
    EXPECT_STREQ(worker.exLoginByID.pin, "123456");
    EXPECT_EQ(worker.signData.inData, sent.signData.inData);

    worker.status = -5;
    worker.exLoginByID.pinTryCount = 4;
    worker.getCertInfo.time = 4102444800;  // 2100-01-01: 64 bits on the way back
    worker.exGetCertInfoByID.time = -631152000;
    std::memset(worker.getCertInfo.sn, 'S', 33);  // a text without its NUL comes back cut
    std::strcpy(worker.exLoginByID.pin, "changed");
    bytes.clear();
    EncodeRequestFields(worker, FieldFlow::Out, &bytes);
    ByteReader back(bytes.data(), bytes.size());
    ASSERT_TRUE(DecodeRequestFields(back, FieldFlow::Out, sent));
    EXPECT_EQ(sent.status, -5);
    EXPECT_EQ(sent.exLoginByID.pinTryCount, 4);
    EXPECT_EQ(sent.getCertInfo.time, 4102444800);
    EXPECT_EQ(sent.exGetCertInfoByID.time, -631152000);
    EXPECT_EQ(std::string(sent.getCertInfo.sn, 33), std::string(32, 'S') + '\0');
    EXPECT_STREQ(sent.exLoginByID.pin, "123456");  // inputs never come back
}

TEST(RequestCodec, RefusesBrokenBytes) {
    RequestContext r;
    std::strcpy(r.function, "GetVersion");
    SecureBytes bytes;
    EncodeRequestFields(r, FieldFlow::In, &bytes);
    for (size_t cut : {size_t{0}, size_t{3}, bytes.size() / 2, bytes.size() - 1}) {
        RequestContext out;
        ByteReader in(bytes.data(), cut);
        EXPECT_FALSE(DecodeRequestFields(in, FieldFlow::In, out)) << cut;
    }
    // A text longer than its field, and one exactly as wide, which would
    // leave no room for its NUL; one byte less fits.
    const std::pair<size_t, bool> lengths[] = {{1025, false}, {1024, false}, {1023, true}};
    for (const auto& [n, fits] : lengths) {
        SecureBytes text = {0, 0, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
        text.resize(4 + n, 'f');
        RequestContext out;
        ByteReader in(text.data(), text.size());
        DecodeRequestFields(in, FieldFlow::In, out);
        EXPECT_EQ(in.position() == text.size(), fits) << n;
        EXPECT_EQ(std::strlen(out.function), fits ? n : 0) << n;
    }
}

}  // namespace
}  // namespace zr
