#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <thread>

#include "base/UniqueFd.h"
#include "certservice/server/ServiceLog.h"
#include "certservice/server/WorkerLog.h"
#include "tests/support/TestSupport.h"

namespace zr {
namespace {

// A worker's line as the service's log shows it: nothing in it starts a
// line, moves a terminal's cursor or is obeyed by one; text, tabs and UTF-8
// stay as they are.
TEST(WorkerLog, LinesShowNothingATerminalObeys) {
    const struct {
        std::string in;
        std::string shown;
    } cases[] = {
        {"plain text\twith a tab", "plain text\twith a tab"},
        {"\rTarvelCertSrv: stopped", "\\x0DTarvelCertSrv: stopped"},
        {"\x1b[2K\x1b[1Gover", "\\x1B[2K\\x1B[1Gover"},
        {std::string("nul\0bell\a del\x7f", 14), "nul\\x00bell\\x07 del\\x7F"},
        // UTF-8 text, and a C1 control (U+009B, a terminal's CSI) in UTF-8.
        {"\xE4\xB8\xAD\xE6\x96\x87 \xC2\xA0", "\xE4\xB8\xAD\xE6\x96\x87 \xC2\xA0"},
        {"\xC2\x9B"
         "2K",
         "\\xC2\\x9B2K"},
        // Bytes that are no UTF-8: a lone C1 byte, a cut sequence, an
        // overlong form, a surrogate.
        {"\x9b"
         "2K",
         "\\x9B2K"},
        {"\xE4\xB8", "\\xE4\\xB8"},
        {"\xC0\xAF", "\\xC0\\xAF"},
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WorkerLogText(c.in), c.shown) << c.shown;
    }
}

// The lines a worker writes through its pipe: marked, a long one cut at its
// limit (at a whole character), a last one without its line end kept, and
// beyond the budget dropped, which the log says once.
TEST(WorkerLog, MarkedCutAndBoundedLines) {
    test::TempDir dir;
    OpenServiceLog(dir.path());
    {
        WorkerLog log;
        const int fd = log.Open();
        ASSERT_GE(fd, 0);
        // Cut inside a three-octet character: the character goes whole.
        std::string text =
            "first\n" + std::string(kWorkerLineLimit - 1, 'L') + "\xE4\xB8\xAD" + "LL\nsecond\n";
        for (int i = 0; i < 200; ++i) text += std::string(999, 'f') + "\n";
        text += "unended";
        // As a worker writes it (Start closes the service's copy of the
        // write end): more than a pipe holds, so from a thread of its own.
        const UniqueFd worker(dup(fd));
        ASSERT_TRUE(log.Start(77));
        std::thread writer(
            [&worker, &text] { (void)!write(worker.get(), text.data(), text.size()); });
        writer.join();
        log.Stop();
    }
    OpenServiceLog("");
    const std::string written = test::ReadFileText(dir.Join(kServiceLogFileName));
    EXPECT_NE(written.find("] [device worker 77] first\n"), std::string::npos);
    EXPECT_NE(
        written.find("] [device worker 77] " + std::string(kWorkerLineLimit - 1, 'L') + " [cut]\n"),
        std::string::npos);
    EXPECT_NE(written.find("] [device worker 77] second\n"), std::string::npos);
    size_t lines = 0, said = 0;
    for (size_t at = 0; (at = written.find("[device worker 77] fff", at)) != std::string::npos;
         ++at) {
        ++lines;
    }
    for (size_t at = 0;
         (at = written.find("its further lines are dropped", at)) != std::string::npos; ++at) {
        ++said;
    }
    EXPECT_EQ(said, 1u);
    EXPECT_GT(lines, 10u);
    EXPECT_LT(lines, 200u);
    EXPECT_LE(written.size(), kWorkerLogBudget + 1024);
    // Beyond the budget: dropped, the unended last line too.
    EXPECT_EQ(written.find("unended"), std::string::npos);

    // Another service's: within its budget, the last line without its end.
    test::TempDir other;
    OpenServiceLog(other.path());
    {
        WorkerLog log;
        const int fd = log.Open();
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "unended", 7), 7);
        ASSERT_TRUE(log.Start(78));  // the pipe's only writer gone: read to its end
        log.Stop();
    }
    OpenServiceLog("");
    EXPECT_NE(
        test::ReadFileText(other.Join(kServiceLogFileName)).find("] [device worker 78] unended\n"),
        std::string::npos);
}

}  // namespace
}  // namespace zr
