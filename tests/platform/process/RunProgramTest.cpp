/*
 * Runs real programs through RunProgram and checks that arguments reach them with no shell
 * expansion and that output and exit code come back. It also checks that output past
 * kMaxProgramOutput is cut while the program still exits 0, and that a program over its time limit
 * is reported as not having run.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/process/RunProgram.h"

namespace zr::platform {
namespace {

TEST(RunProgram, OutputAndExitCode) {
    struct Case {
        std::vector<std::string> argv;
        bool ran;
        int exitCode;
        std::string out;
    } const cases[] = {
        {{"/bin/echo", "a b", "$HOME;x"}, true, 0, "a b $HOME;x\n"},  // no shell in between
        {{"/bin/false"}, true, 1, ""},
        {{"/nonexistent/program"}, false, -1, ""},
    };
    for (const Case& c : cases) {
        const ProgramResult r = RunProgram(c.argv, 10000);
        EXPECT_EQ(r.ran, c.ran) << c.argv[0];
        EXPECT_EQ(r.exitCode, c.exitCode) << c.argv[0];
        EXPECT_EQ(r.out, c.out) << c.argv[0];
    }
}

// The result's size equals kMaxProgramOutput, so 3000000 bytes is past the cap; exit code 0 shows
// the program ran to its own end.
TEST(RunProgram, LargeOutputIsCappedAndTheProgramStillEnds) {
    const ProgramResult r = RunProgram({"/usr/bin/head", "-c", "3000000", "/dev/zero"}, 10000);
    EXPECT_TRUE(r.ran);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.size(), kMaxProgramOutput);
}

TEST(RunProgram, AProgramPastItsTimeLimitIsKilled) {
    const auto start = std::chrono::steady_clock::now();
    const ProgramResult r = RunProgram({"/bin/sleep", "20"}, 200);
    EXPECT_FALSE(r.ran);
    // Killed long before its own end (20 s), however busy the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
}

}  // namespace
}  // namespace zr::platform
