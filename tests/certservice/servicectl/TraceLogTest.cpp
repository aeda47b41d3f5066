// The trace and plain file loggers, in this process's own system root.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "certservice/server/extras/FileLog.h"
#include "certservice/server/extras/TraceLog.h"
#include "platform/clock/Clock.h"
#include "platform/module/Module.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/thread/Thread.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace zr {
namespace {

// The directory that stands in for drive D under the test root, built once on first use; the tests
// read "D:\\..." paths back from it, as AppendToFile("D:\\out.bin") shows with DriveD() +
// "/out.bin".
const std::string& DriveD() {
    static const std::string path = test::TestRoot() + "/drive_d";
    return path;
}

// 2020-05-07 09:03:12.045 local time.
int64_t SampleMoment() {
    int64_t seconds = 0;
    EXPECT_TRUE(platform::LocalTimeToUnixSeconds(2020, 5, 7, 9, 3, 12, &seconds));
    // Seconds become milliseconds and 45 ms are added. The trace prefix prints this as ".0045"
    // (four digits), while the plain log prints it as ":45".
    return seconds * 1000 + 45;
}

std::string Prefix() {
    // If the path had no '/', rfind returns npos and npos + 1 wraps to 0, so the whole path would
    // be used as the name.
    const std::string exe = platform::ExecutablePath();
    return "[2020-05-07 09:03:12.0045][" + std::to_string(getpid()) + "-" +
           std::to_string(platform::CurrentThreadId()) + "][" + exe.substr(exe.rfind('/') + 1) +
           "] ";
}

// Each test starts with no drive D directory and the clock pinned to SampleMoment. TearDown unpins
// it with nullopt, so later tests see real time again.
struct LogTest : ::testing::Test {
    void SetUp() override {
        std::filesystem::remove_all(DriveD());
        platform::SetNowMillisecondsForTesting(SampleMoment());
    }
    void TearDown() override {
        platform::SetNowMillisecondsForTesting(std::nullopt);
        std::filesystem::remove_all(DriveD());
    }
    std::string TraceFile() const { return DriveD() + "/TarvelCertSrv.log"; }
    void TurnTracingOn() {
        // mkdir fails if the directory already exists, so this can run at most once per test,
        // after SetUp has removed it.
        ASSERT_EQ(mkdir(DriveD().c_str(), 0700), 0);
        test::WriteFile(TraceFile(), "");
    }
};

// Without the trace file, TraceLogPath returns 0 but still fills in the path. Each trace call
// returns -1, Leave still returns 0, and no directory is made.
TEST_F(LogTest, TracingIsOffWithoutTheTraceFile) {
    std::string path;
    EXPECT_EQ(TraceLogPath(&path), 0);
    EXPECT_EQ(path, "D:\\TarvelCertSrv.log");
    EXPECT_EQ(TraceError("e %d", 1), -1);
    EXPECT_EQ(TraceInfo(0, 0, "i"), -1);
    EXPECT_EQ(TraceInfoLarge("l"), -1);
    FunctionTrace trace("Work");
    EXPECT_EQ(trace.Leave(), 0);
    EXPECT_FALSE(std::filesystem::exists(DriveD()));  // nothing created
}

TEST_F(LogTest, TraceLines) {
    TurnTracingOn();
    std::string path;
    // It returns 1 once the file exists.
    EXPECT_EQ(TraceLogPath(&path), 1);
    EXPECT_EQ(TraceError("open %s: %d", "dev", 7), 0);
    EXPECT_EQ(TraceInfo(3, 4, "count=%u", 12u), 0);
    EXPECT_EQ(TraceInfoLarge("%s", "big"), 0);
    // Lines are appended in call order, each as prefix, "ERR " or "INF ", message and CRLF.
    // TraceInfo's two leading integers do not appear in the line.
    EXPECT_EQ(test::ReadFileText(TraceFile()), Prefix() + "ERR open dev: 7\r\n" + Prefix() +
                                                   "INF count=12\r\n" + Prefix() + "INF big\r\n");
}

TEST_F(LogTest, FunctionEnterAndLeave) {
    TurnTracingOn();
    // Both the empty name and the null name are shown as the placeholder name.
    for (const char* name : {"ReadRequest", "", static_cast<const char*>(nullptr)}) {
        // Truncating the file means each pass reads only the lines of its own FunctionTrace.
        std::filesystem::resize_file(TraceFile(), 0);
        FunctionTrace trace(name);
        EXPECT_EQ(trace.Leave(), 0);
        const std::string shown = name != nullptr && *name ? name : "Function_Name_Not_Define";
        const std::string text = test::ReadFileText(TraceFile());
        const std::string enter = Prefix() + "FUNC -> " + shown + "()\r\n";
        ASSERT_EQ(text.substr(0, enter.size()), enter);
        const std::string leave = text.substr(enter.size());
        // The 8 is the length of "FUNC <- ".
        EXPECT_EQ(leave.substr(0, Prefix().size() + 8 + shown.size()),
                  Prefix() + "FUNC <- " + shown);
        // Under the pinned clock no time passes, so the elapsed time is 0 with six decimals. A
        // leave line ends with a blank line (CRLF twice).
        EXPECT_TRUE(std::regex_match(leave.substr(Prefix().size() + 8 + shown.size()),
                                     std::regex(R"(\(\),use time:0\.\d{6}s\r\n\r\n)")))
            << leave;
    }
}

// A function entered before tracing was on still leaves with its name.
TEST_F(LogTest, LeaveTracedAfterTheFileAppeared) {
    // No enter line is written because the file is absent here. rfind(..., 0) == 0 checks that the
    // file begins with the leave line.
    FunctionTrace trace("Late");
    TurnTracingOn();
    EXPECT_EQ(trace.Leave(), 0);
    EXPECT_EQ(test::ReadFileText(TraceFile()).rfind(Prefix() + "FUNC <- Late(),use time:0.", 0),
              0u);
}

// Messages longer than their line buffer are cut; the line keeps its end.
TEST_F(LogTest, LongLinesAreCut) {
    TurnTracingOn();
    // 400000 characters far exceed any of the line buffers.
    const std::string huge(400000, 'm');
    struct Case {
        std::function<void()> write;
        size_t size;
        const char* end;
    } const cases[] = {
        {[&] { TraceError("%s", huge.c_str()); }, kTraceMessageLineSize, "\r\n"},
        {[&] { TraceInfo(0, 0, "%s", huge.c_str()); }, kTraceMessageLineSize, "\r\n"},
        {[&] { TraceInfoLarge("%s", huge.c_str()); }, kTraceLargeLineSize, "\r\n"},
    };
    for (const Case& c : cases) {
        std::filesystem::resize_file(TraceFile(), 0);
        c.write();
        const std::string text = test::ReadFileText(TraceFile());
        // The line is one byte shorter than its buffer, which keeps a byte for the terminating
        // NUL. The CRLF is kept, and the character before it is still 'm', so the message is what
        // gets cut.
        EXPECT_EQ(text.size(), c.size - 1);
        EXPECT_EQ(text.substr(text.size() - 2), c.end);
        EXPECT_EQ(text[text.size() - 3], 'm');
    }
    // A function name keeps its first 1023 characters.
    std::filesystem::resize_file(TraceFile(), 0);
    // The constructor writes the enter line at once; the trace is still alive at the read, so no
    // leave line appears yet.
    FunctionTrace trace(huge.c_str());
    EXPECT_EQ(test::ReadFileText(TraceFile()),
              Prefix() + "FUNC -> " + std::string(kTraceNameSize - 1, 'm') + "()\r\n");
}

TEST_F(LogTest, AppendToFile) {
    ASSERT_EQ(mkdir(DriveD().c_str(), 0700), 0);
    const char data[] = "ab";
    EXPECT_EQ(AppendToFile("D:\\out.bin", data, 2), 0);
    EXPECT_EQ(AppendToFile("d:\\OUT.BIN", data, 1), 0);  // Windows names ignore case
    // 2 bytes and then 1 byte, both taken from the start of data, append to "aba".
    EXPECT_EQ(test::ReadFileText(DriveD() + "/out.bin"), "aba");
    struct Case {
        const char* what;
        const char* path;
        const void* data;
        size_t length;
    } const bad[] = {
        {"no path", nullptr, data, 2},
        {"no data", "D:\\out.bin", nullptr, 2},
        {"nothing to write", "D:\\out.bin", data, 0},
        {"a folder", "D:\\", data, 2},
        {"no drive E", "E:\\out.bin", data, 2},
    };
    for (const Case& c : bad) EXPECT_EQ(AppendToFile(c.path, c.data, c.length), -1) << c.what;
    // A failing write to drive E must not create its directory.
    EXPECT_FALSE(std::filesystem::exists(test::TestRoot() + "/drive_e"));
}

TEST_F(LogTest, PlainLogEntries) {
    LogToFile("lost");  // no drive D: nothing written, nothing created
    EXPECT_FALSE(std::filesystem::exists(DriveD()));

    ASSERT_EQ(mkdir(DriveD().c_str(), 0700), 0);
    LogToFile("hello");
    // The clock moves 5 hours and 600 ms on, so 9:3:12:45 becomes 14:3:12:645.
    platform::SetNowMillisecondsForTesting(SampleMoment() + 60 * 60 * 1000 * 5 + 600);
    LogToFileSlow(" world\n");
    // Plain entries have no zero padding and put milliseconds after a colon. They are concatenated
    // with no separator or added newline, into a different file from the trace log.
    EXPECT_EQ(test::ReadFileText(DriveD() + "/tarvelCertSvrLogs.txt"),
              "2020-5-7 9:3:12:45hello2020-5-7 14:3:12:645 world\n");
}

}  // namespace
}  // namespace zr
