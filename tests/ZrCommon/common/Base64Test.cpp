// The one Base64 (base/Base64.h) in the readings its callers use: one table,
// a column per reading, what each gives and what each refuses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/Base64.h"
#include "base/SecureBuffer.h"

namespace {

using zr::Base64Reading;
using Skip = Base64Reading::Skip;
using Pads = Base64Reading::Pads;

struct Reading {
    const char* caller;
    Base64Reading how;
};
const Reading kReadings[] = {
    {"common library", {Skip::kNothing, Pads::kOptional}},
    {"certificate text", {Skip::kWhiteSpace, Pads::kRequired}},
    {"token state file", {Skip::kNothing, Pads::kRequired}},
    {"device layer", {Skip::kLineBreaksAndBlanks, Pads::kLegacy}},
};
constexpr size_t kColumns = sizeof kReadings / sizeof kReadings[0];

const std::nullopt_t no = std::nullopt;  // refused

TEST(Base64, EachReadingGivesAndRefuses) {
    struct Case {
        std::string text;
        std::optional<std::string> bytes[kColumns];
    } const cases[] = {
        {"YWJj", {"abc", "abc", "abc", "abc"}},
        {"YWI=", {"ab", "ab", "ab", "ab"}},
        {"YQ==", {"a", "a", "a", "a"}},
        {"", {"", "", "", ""}},
        // Pads left off.
        {"YWI", {"ab", no, no, ""}},
        {"YWJjZA", {"abcd", no, no, "abc"}},
        {"Y", {no, no, no, ""}},
        // Pads that do not end a group of two or three digits.
        {"YQ=", {no, no, no, ""}},
        {"Y===", {no, no, no, "`"}},
        {"====", {no, no, no, std::string(1, '\0')}},
        {"AAAA=", {no, no, no, std::string(3, '\0')}},
        {"YWJ==", {no, no, no, "ab"}},
        // Pads inside: the device reads them as zero digits that lower every
        // later group.
        {"TW=u", {no, no, no, "M`"}},
        {"YWI=YWJj", {no, no, no, "abab"}},
        {"YQ==YQ==", {no, no, no, "aa"}},
        // What each passes over.
        {"YW\r\nJj", {no, "abc", no, "abc"}},
        {"Y W J j", {no, "abc", no, "abc"}},
        {"YQ= =", {no, "a", no, "a"}},
        {"YW\tJj", {no, "abc", no, no}},
        {"\vYWJj\f", {no, "abc", no, no}},
        {"YWJj\n", {no, "abc", no, "abc"}},
        // Never of the alphabet.
        {"YWJ*", {no, no, no, no}},
        {"YW-j", {no, no, no, no}},
        {"YWJj\xff", {no, no, no, no}},
        {std::string("YW\0j", 4), {no, no, no, no}},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i < kColumns; ++i) {
            std::vector<uint8_t> out;
            const bool ok = zr::Base64Decode(c.text, kReadings[i].how, &out);
            const std::optional<std::string> got =
                ok ? std::optional<std::string>(std::string(out.begin(), out.end())) : no;
            EXPECT_EQ(got, c.bytes[i]) << "\"" << c.text << "\" read as the "
                                       << kReadings[i].caller << " reads it";
        }
    }
}

// A refusal of what the sink takes ends the decoding at once.
TEST(Base64, TheSinkStopsIt) {
    std::string got;
    const bool ok = zr::Base64DecodeEach("YWJjZGVm", kReadings[0].how, [&](uint8_t b) {
        if (got.size() == 4) return false;
        got.push_back(static_cast<char>(b));
        return true;
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(got, "abcd");
}

TEST(Base64, EncodeInLinesOrOne) {
    struct Case {
        std::string bytes;
        zr::Base64Lines lines;
        std::string text;
    } const cases[] = {
        {"", {}, ""},
        {"a", {}, "YQ=="},
        {"ab", {}, "YWI="},
        {"abc", {}, "YWJj"},
        {"abcd", {}, "YWJjZA=="},
        {"", {4, "\n"}, ""},
        {"abc", {4, "\n"}, "YWJj\n"},
        {"abcd", {4, "\r\n"}, "YWJj\r\nZA==\r\n"},
        {"abcdefg", {6, "|"}, "YWJjZG|VmZw==|"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zr::Base64Encode(zr::ByteView(c.bytes), c.lines), c.text) << c.bytes;
    }
    // The same text into a string for secrets.
    EXPECT_EQ(std::string(zr::Base64Encode<zr::SecureString>(zr::ByteView("abcd"))), "YWJjZA==");
    EXPECT_EQ(zr::Base64TextSize(0), 0u);
    EXPECT_EQ(zr::Base64TextSize(4), 8u);
}

}  // namespace
