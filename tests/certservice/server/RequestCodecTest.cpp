// The record's trip to the device worker and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "certservice/server/RequestCodec.h"

namespace zr {
namespace {

void BeginCoded(RequestContext& r, const char* function) {
    const RequestRow* row = FindRequest(function);
    ASSERT_NE(row, nullptr) << function;
    r.Begin(*row);
}

TEST(RequestCodec, InputsGoOutputsComeBack) {
    RequestContext sent;
    BeginCoded(sent, "EXLoginByID");
    std::strcpy(sent.As<EXLoginByIDBlock>()->devId, "ABCDEFGHIJKLMNO");
    std::strcpy(sent.As<EXLoginByIDBlock>()->pin, "123456");
    SecureBytes bytes;
    EncodeRequestFields(sent, FieldFlow::In, &bytes);
    // The name and the request's own two inputs, nothing of other requests.
    EXPECT_EQ(bytes.size(), 4 + 11 + 4 + 6 + 4 + 15u);

    RequestContext worker;
    ByteReader in(bytes.data(), bytes.size());
    ASSERT_TRUE(DecodeRequestFields(in, FieldFlow::In, worker));
    EXPECT_TRUE(in.empty());
    ASSERT_TRUE(worker.Is(RequestId::EXLoginByID));
    EXPECT_STREQ(worker.As<EXLoginByIDBlock>()->pin, "123456");
    EXPECT_STREQ(worker.As<EXLoginByIDBlock>()->devId, "ABCDEFGHIJKLMNO");

    worker.status = -5;
    worker.As<EXLoginByIDBlock>()->pinTryCount = 4;
    std::strcpy(worker.As<EXLoginByIDBlock>()->pin, "changed");
    bytes.clear();
    EncodeRequestFields(worker, FieldFlow::Out, &bytes);
    ByteReader back(bytes.data(), bytes.size());
    ASSERT_TRUE(DecodeRequestFields(back, FieldFlow::Out, sent));
    EXPECT_TRUE(back.empty());
    EXPECT_EQ(sent.status, -5);
    EXPECT_EQ(sent.As<EXLoginByIDBlock>()->pinTryCount, 4);
    EXPECT_STREQ(sent.As<EXLoginByIDBlock>()->pin, "123456");  // inputs never come back

    // Long inputs, 64-bit outputs and a text that lost its NUL.
    RequestContext sign;
    BeginCoded(sign, "SignData");
    sign.As<SignDataBlock>()->inData.assign(100000, 'x');
    bytes.clear();
    EncodeRequestFields(sign, FieldFlow::In, &bytes);
    RequestContext signed_;
    ByteReader signIn(bytes.data(), bytes.size());
    ASSERT_TRUE(DecodeRequestFields(signIn, FieldFlow::In, signed_));
    EXPECT_EQ(signed_.As<SignDataBlock>()->inData, sign.As<SignDataBlock>()->inData);

    for (const int64_t time : {int64_t{4102444800}, int64_t{-631152000}}) {
        RequestContext info, infoBack;
        BeginCoded(info, "GetCertInfo");
        BeginCoded(infoBack, "GetCertInfo");
        info.As<GetCertInfoBlock>()->time = time;  // 2100-01-01, 1950-01-01
        std::memset(info.As<GetCertInfoBlock>()->sn, 'S', 33);
        bytes.clear();
        EncodeRequestFields(info, FieldFlow::Out, &bytes);
        ByteReader infoIn(bytes.data(), bytes.size());
        ASSERT_TRUE(DecodeRequestFields(infoIn, FieldFlow::Out, infoBack));
        EXPECT_EQ(infoBack.As<GetCertInfoBlock>()->time, time);
        EXPECT_EQ(std::string(infoBack.As<GetCertInfoBlock>()->sn, 33),
                  std::string(32, 'S') + '\0');
    }
}

TEST(RequestCodec, RefusesBrokenBytes) {
    RequestContext r;
    BeginCoded(r, "EXDeleteOldCertByID");
    SecureBytes bytes;
    EncodeRequestFields(r, FieldFlow::In, &bytes);
    for (size_t cut : {size_t{0}, size_t{3}, bytes.size() / 2, bytes.size() - 1}) {
        RequestContext out;
        ByteReader in(bytes.data(), cut);
        EXPECT_FALSE(DecodeRequestFields(in, FieldFlow::In, out)) << cut;
    }
    // A name that is none of the requests; outputs for a record that
    // carries no request.
    const uint8_t unknown[] = {0, 0, 0, 4, 'n', 'o', 'p', 'e'};
    RequestContext none;
    ByteReader unknownIn(unknown, sizeof unknown);
    EXPECT_FALSE(DecodeRequestFields(unknownIn, FieldFlow::In, none));
    const uint8_t status[] = {0, 0, 0, 0};
    ByteReader statusIn(status, sizeof status);
    EXPECT_FALSE(DecodeRequestFields(statusIn, FieldFlow::Out, none));

    // A DevID longer than its field, and one exactly as wide, which would
    // leave no room for its NUL; one byte less fits.
    const std::pair<size_t, bool> lengths[] = {{33, false}, {32, false}, {31, true}};
    for (const auto& [n, fits] : lengths) {
        SecureBytes text = {0, 0, 0, 19};
        const std::string name = "EXDeleteOldCertByID";
        text.insert(text.end(), name.begin(), name.end());
        text.insert(text.end(), {0, 0, 0, static_cast<uint8_t>(n)});
        text.resize(text.size() + n, 'D');
        RequestContext out;
        ByteReader in(text.data(), text.size());
        EXPECT_EQ(DecodeRequestFields(in, FieldFlow::In, out), fits) << n;
        ASSERT_TRUE(out.Is(RequestId::EXDeleteOldCertByID));
        EXPECT_EQ(std::strlen(out.As<EXDeleteOldCertByIDBlock>()->devId), fits ? n : 0) << n;
    }
}

// The text slots of a block that travel in `flow`, in the codec's order.
std::vector<std::pair<char*, size_t>> Texts(const RequestRow& row, void* block, FieldFlow flow) {
    struct Collect {
        FieldFlow flow;
        std::vector<std::pair<char*, size_t>>* out;
        void operator()(char* text, size_t width, FieldFlow f) const {
            if (f == flow) out->emplace_back(text, width);
        }
        void operator()(int32_t&, FieldFlow) const {}
        void operator()(int64_t&, FieldFlow) const {}
        void operator()(std::string&, FieldFlow) const {}
    };
    std::vector<std::pair<char*, size_t>> out;
    VisitBlockFields(row, block, Collect{flow, &out});
    return out;
}

std::string TextOf(const std::pair<char*, size_t>& slot) {
    return std::string(slot.first, strnlen(slot.first, slot.second));
}

// Every text field of every request, from the table itself, each slot of a
// list apart: filled to its width but for the NUL, each comes back whole
// and in its own slot; one octet more (a text that lost its NUL) comes cut
// to the field; a length that leaves no room for the NUL is refused.
TEST(RequestCodec, EveryTextAtItsWidthAndOnePast) {
    size_t texts = 0;
    for (const RequestRow& row : RequestRows()) {
        for (const FieldFlow flow : {FieldFlow::In, FieldFlow::Out}) {
            RequestContext sent, got, cut, tooLong;
            for (RequestContext* r : {&sent, &got, &cut, &tooLong}) r->Begin(row);
            const auto slots = Texts(row, sent.block(), flow);
            if (slots.empty()) continue;
            texts += slots.size();
            // Each slot its own letter, the NUL its field's last octet.
            std::vector<std::string> expected;
            for (size_t i = 0; i < slots.size(); ++i) {
                expected.emplace_back(slots[i].second - 1, static_cast<char>('A' + i % 26));
                std::memcpy(slots[i].first, expected[i].data(), expected[i].size());
            }
            SecureBytes bytes;
            EncodeRequestFields(sent, flow, &bytes);
            ByteReader in(bytes.data(), bytes.size());
            ASSERT_TRUE(DecodeRequestFields(in, flow, got)) << row.name;
            const auto back = Texts(row, got.block(), flow);
            ASSERT_EQ(back.size(), slots.size());
            for (size_t i = 0; i < back.size(); ++i) {
                EXPECT_EQ(TextOf(back[i]), expected[i]) << row.name << " text " << i;
            }

            // The first text without its NUL: cut to its field on the way.
            slots[0].first[slots[0].second - 1] = 'X';
            bytes.clear();
            EncodeRequestFields(sent, flow, &bytes);
            ByteReader cutIn(bytes.data(), bytes.size());
            ASSERT_TRUE(DecodeRequestFields(cutIn, flow, cut)) << row.name;
            EXPECT_EQ(TextOf(Texts(row, cut.block(), flow)[0]), expected[0]) << row.name;

            // The first text sent one octet longer than its field holds but
            // for the NUL: its length, then its octets and one more.
            const auto n = static_cast<uint32_t>(expected[0].size());
            const uint8_t length[4] = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
            std::vector<uint8_t> field(length, length + 4);
            field.insert(field.end(), expected[0].begin(), expected[0].end());
            auto at = std::search(bytes.begin(), bytes.end(), field.begin(), field.end());
            ASSERT_NE(at, bytes.end()) << row.name;
            const auto pos = static_cast<size_t>(at - bytes.begin());
            bytes[pos + 2] = static_cast<uint8_t>((n + 1) >> 8);
            bytes[pos + 3] = static_cast<uint8_t>(n + 1);
            bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(pos + field.size()), 'X');
            ByteReader longIn(bytes.data(), bytes.size());
            EXPECT_FALSE(DecodeRequestFields(longIn, flow, tooLong)) << row.name;
        }
    }
    EXPECT_GE(texts, 60u);  // GetDeviceID alone lists 40 slots
}

}  // namespace
}  // namespace zr
