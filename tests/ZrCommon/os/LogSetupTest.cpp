// The installer build with logging: log calls end up as records in the
// shared-memory ring.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ZrCommon.h"
#include "log/ZrLogger.h"
#include "log/ZrShmLogger.h"
#include "platform/text/TextCodec.h"
#include "platform/thread/Thread.h"
#include "setup/ZrEccToolkit.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::kLogRecordSize;
using Rec = zr::ZrLogRecord;

uint32_t U32(const uint8_t* r, size_t offset) {
    uint32_t v;
    std::memcpy(&v, r + offset, 4);
    return v;
}

uint64_t U64(const uint8_t* r, size_t offset) {
    uint64_t v;
    std::memcpy(&v, r + offset, 8);
    return v;
}

// The field must hold a NUL within the record; the logger terminates every text field.
std::string Text(const uint8_t* r, size_t offset) {
    return reinterpret_cast<const char*>(r + offset);
}

// The library started, and a consumer attached to its ring.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(ZrCommonLibInit(), ZR_OK);
        ASSERT_TRUE(consumer_.Open(true));
    }
    void TearDown() override { ZrCommonLibRelease(); }

    // Pops in batches of 64 until Pop returns 0, copying each record out, so a test sees every
    // record still in the ring, oldest first.
    std::vector<std::vector<uint8_t>> Records() {
        std::vector<std::vector<uint8_t>> out;
        std::vector<uint8_t> buf(kLogRecordSize * 64);
        for (uint32_t n; (n = consumer_.Pop(buf.data(), 64)) != 0;) {
            for (uint32_t k = 0; k < n; ++k) {
                out.emplace_back(buf.begin() + k * kLogRecordSize,
                                 buf.begin() + (k + 1) * kLogRecordSize);
            }
        }
        return out;
    }

    zr::CZrShmLogger consumer_;
};

TEST_F(LogTest, RecordCarriesTheCall) {
    // Turns Unix seconds into 100-ns ticks since 1601 (11644473600 s lie between the two epochs),
    // the scale of the time field; 50000000 ticks below are 5 s.
    const uint64_t before = (static_cast<uint64_t>(std::time(nullptr)) + 11644473600ull) * 10000000;
    ZrLogEx(ZR_LOG_TRACE, "src/ZrSetupExec.cpp", 42, "step %d of %s", 3, "five");
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    const uint8_t* r = records[0].data();
    EXPECT_EQ(U32(r, Rec::kLevel), ZR_LOG_TRACE);
    EXPECT_EQ(Text(r, Rec::kFile), "src/ZrSetupExec.cpp");
    EXPECT_EQ(U32(r, Rec::kLine), 42u);
    EXPECT_EQ(Text(r, Rec::kMessage), "step 3 of five");
    EXPECT_EQ(U32(r, Rec::kProcessId), zr::platform::CurrentProcessId());
    EXPECT_EQ(U32(r, Rec::kThreadId), zr::platform::CurrentThreadId());
    const uint64_t time = U64(r, Rec::kTime);
    EXPECT_GE(time, before);
    EXPECT_LT(time, before + 50000000ull);  // within 5 s
    EXPECT_NE(U64(r, Rec::kCounter), 0u);
    // Every byte from 0x10A8 to the end of the record stays zero.
    EXPECT_EQ(ZrMemCmpValue(r + 0x10A8, 0, kLogRecordSize - 0x10A8), 0);
}

// A failure inside the elliptic-curve layer leaves its result code, file
// and line in the log.
TEST_F(LogTest, CryptoFailuresAreLogged) {
    ZrEccCtx* ctx = nullptr;
    // The failing call leaves exactly one RESULT record holding the bare source file name, a
    // nonzero line and the code in hex.
    ASSERT_EQ(ZrEccCtxNew(0x114, &ctx), ZR_ERR_UNSUPPORTED);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    const uint8_t* r = records[0].data();
    EXPECT_EQ(U32(r, Rec::kLevel), ZR_LOG_RESULT);
    EXPECT_EQ(Text(r, Rec::kFile), "Ecc.cpp");
    EXPECT_NE(U32(r, Rec::kLine), 0u);
    EXPECT_EQ(Text(r, Rec::kMessage), "u4Result = E0600013");
}

TEST_F(LogTest, LongTextsAreCut) {
    // 73 + 1 + 126 = 200 characters; the 128-byte file field keeps the last 127, here the '/' and
    // all the f's, plus NUL.
    const std::string longFile = std::string(73, 'd') + "/" + std::string(126, 'f');  // 200
    const std::string longText(5000, 'x');
    ZrLogEx(ZR_LOG_ERROR, longFile.c_str(), 1, "%s", longText.c_str());
    // A null file leaves the whole file field zero, while a null format writes no record, hence
    // two records.
    ZrLogEx(ZR_LOG_ERROR, nullptr, 2, "no file");
    ZrLogEx(ZR_LOG_ERROR, "f", 3, nullptr);  // nothing
    const auto records = Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(Text(records[0].data(), Rec::kFile), longFile.substr(200 - 127));
    EXPECT_EQ(Text(records[0].data(), Rec::kMessage), std::string(4096, 'x'));
    EXPECT_EQ(ZrMemCmpValue(records[1].data() + Rec::kFile, 0, 128), 0);
}

// 5000 bytes make 10000 hex characters and each record carries 2048 bytes as 4096 characters:
// chunks of 4096, 4096 and 1808. Zero length still logs one empty message, a null pointer nothing,
// giving four records.
TEST_F(LogTest, ByteArraysGoAsHexIn2048ByteChunks) {
    std::vector<uint8_t> data(5000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
    ZrLogByteArrayEx(ZR_LOG_TRACE, "f", 1, data.data(), 5000);
    ZrLogByteArrayEx(ZR_LOG_TRACE, "f", 2, data.data(), 0);
    ZrLogByteArrayEx(ZR_LOG_TRACE, "f", 3, nullptr, 10);
    const auto records = Records();
    ASSERT_EQ(records.size(), 4u);
    const std::string hex = zr::test::ToHex(data);
    EXPECT_EQ(Text(records[0].data(), Rec::kMessage), hex.substr(0, 4096));
    EXPECT_EQ(Text(records[1].data(), Rec::kMessage), hex.substr(4096, 4096));
    EXPECT_EQ(Text(records[2].data(), Rec::kMessage), hex.substr(8192));
    EXPECT_EQ(Text(records[2].data(), Rec::kMessage).size(), 1808u);
    EXPECT_EQ(Text(records[3].data(), Rec::kMessage), "");
}

TEST_F(LogTest, WideTextGoesInTheAnsiCodePage) {
    // With the default code page the text comes out as UTF-8; under GBK the two characters become
    // D6D0 CEC4.
    ZrLogExW(ZR_LOG_TRACE, "f", 1, u"%s=%d", u"中文", 7);
    zr::platform::SetAnsiCodePage(zr::platform::kCodePageGbk);
    ZrLogExW(ZR_LOG_TRACE, "f", 2, u"%s", u"中文");
    // Cut at a character boundary: 2000 three-byte characters in UTF-8.
    zr::platform::SetAnsiCodePage(zr::platform::kCodePageUtf8);
    // 2000 characters are 6000 bytes; the 4096-byte limit fits 1365 whole characters (4095 bytes),
    // and a 1366th, needing 4098, is left out, not split.
    ZrLogExW(ZR_LOG_TRACE, "f", 3, u"%s", std::u16string(2000, u'中').c_str());
    const auto records = Records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(Text(records[0].data(), Rec::kMessage), "中文=7");
    EXPECT_EQ(zr::test::ToHex(std::vector<uint8_t>(records[1].begin() + Rec::kMessage,
                                                   records[1].begin() + Rec::kMessage + 5)),
              "D6D0CEC400");
    EXPECT_EQ(Text(records[2].data(), Rec::kMessage), [] {
        std::string s;
        for (int i = 0; i < 1365; ++i) s += "中";
        return s;
    }());
}

TEST_F(LogTest, LibraryFailuresAreLogged) {
    uint8_t* buf = nullptr;
    uint32_t len = 0;
    // The installer build reports an open failure as ZR_ERR_MUTEX_OPEN.
    EXPECT_EQ(ZrFileReadA("C:\\missing.bin", &buf, &len), ZR_ERR_MUTEX_OPEN);
    const auto records = Records();
    ASSERT_EQ(records.size(), 1u);
    // The failure is logged at RESULT level with the bare file name and the code in hex.
    EXPECT_EQ(U32(records[0].data(), Rec::kLevel), ZR_LOG_RESULT);
    EXPECT_EQ(Text(records[0].data(), Rec::kMessage), "u4Result = E0600015");
    EXPECT_EQ(Text(records[0].data(), Rec::kFile), "ZrFile.cpp");
}

// Releasing the fixture's init turns logging off until the next init; TearDown then releases that
// second init.
TEST_F(LogTest, NothingIsLoggedAfterTheLastRelease) {
    ZrCommonLibRelease();
    ZrLogEx(ZR_LOG_TRACE, "f", 1, "lost");
    EXPECT_TRUE(Records().empty());
    ZrCommonLibInit();
    ZrLogEx(ZR_LOG_TRACE, "f", 1, "kept");
    EXPECT_EQ(Records().size(), 1u);
}

// Writes from two processes with two threads each, at the same time; the
// consumer reads every record back whole.
TEST_F(LogTest, TwoProcessesWriteAndEveryRecordComesBackWhole) {
    // Bodies run to 1000 + 1999 = 2999 characters, so each message stays under the 4096 cut, and
    // 8000 records fit the ring without drops.
    constexpr int kPerThread = 2000;
    auto writeFromTwoThreads = [](int tag) {
        std::vector<std::thread> threads;
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([tag, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    // A long message of a known pattern, so a torn copy shows.
                    const std::string body(1000 + i % 3000, static_cast<char>('a' + (i % 26)));
                    ZrLogEx(ZR_LOG_TRACE, "two.cpp", static_cast<uint32_t>(i), "%d %d %d %s", tag,
                            t, i, body.c_str());
                }
            });
        }
        for (auto& th : threads) th.join();
    };
    // The child waits for Signal, so both processes write at once rather than one after the other.
    zr::test::ForkedChild child([&](zr::test::ForkedChild& self) {
        self.Wait();
        writeFromTwoThreads(1);
        return 0;
    });
    child.Signal();
    writeFromTwoThreads(0);
    ASSERT_EQ(child.Join(), 0);

    // Per (process tag, thread), holds the i expected next, starting at 0 by map default.
    std::map<std::pair<int, int>, int> next;
    int total = 0;
    for (const auto& r : Records()) {
        int tag = -1, t = -1, i = -1;
        char body[5000] = {};
        const std::string message = Text(r.data(), Rec::kMessage);
        // %4999s stops at whitespace, which no body holds, so body gets the whole pattern.
        ASSERT_EQ(std::sscanf(message.c_str(), "%d %d %d %4999s", &tag, &t, &i, body), 4)
            << message.substr(0, 40);
        EXPECT_EQ(std::string(body), std::string(1000 + i % 3000, static_cast<char>('a' + i % 26)));
        EXPECT_EQ(U32(r.data(), Rec::kLine), static_cast<uint32_t>(i));
        EXPECT_EQ(i, next[std::make_pair(tag, t)]++) << "records of one thread stay in order";
        ++total;
    }
    EXPECT_EQ(total, 4 * kPerThread);
}

TEST(LogFile, SecondSinkAppendsToTheLogFile) {
    // The file sink writes each record to the file only; with the folder missing, it writes
    // nothing.
    const int32_t mode = zr::kLogSinkFile;
    zr::CZrLogger logger(&mode);
    EXPECT_FALSE(logger.Shm().IsOpen()) << "the file sink does not open the ring";
    const std::string dir = zr::test::TestRoot() + "/drive_c/Log";
    const std::string file = dir + "/os_log_setup_testLog.dat";
    logger.WriteLog(1, "f", 1, "no folder");
    EXPECT_FALSE(std::filesystem::exists(file)) << "the folder is not made";
    std::filesystem::create_directories(dir);
    logger.WriteLog(1, "f", 2, "first");
    logger.WriteLog(3, "f", 3, "second");
    const auto bytes = zr::test::ReadFileBytes(file);
    // The file is an all-zero header followed by one full-size record per write.
    ASSERT_EQ(bytes.size(), zr::kLogFileHeader + 2 * kLogRecordSize);
    EXPECT_EQ(ZrMemCmpValue(bytes.data(), 0, zr::kLogFileHeader), 0);
    const uint8_t* second = bytes.data() + zr::kLogFileHeader + kLogRecordSize;
    EXPECT_EQ(U32(second, Rec::kLevel), 3u);
    EXPECT_EQ(Text(second, Rec::kMessage), "second");
}

}  // namespace
