/*
 * Tests ZrRunProgram and ZrIsAdmin against a test system root in which the C: drive is the drive_c
 * directory. MakeProgram puts an executable shell script there, so a Windows path reaches it. The
 * tests check exit codes, argument splitting, waits that end before the program does, refused
 * paths, and the administrator setting kept in machine.conf.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "Modules/ZrSetupBase/source/ZrProcessUtil.h"
#include "platform/sysroot/MachineSettings.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace {

using zr::setup::ZrRunProgram;

// A shell program at C:\tools\<name> in the test's system root.
void MakeProgram(const std::string& name, const std::string& body) {
    const std::string dir = zr::test::TestRoot() + "/drive_c/tools";
    std::filesystem::create_directories(dir);
    zr::test::WriteFile(dir + "/" + name, "#!/bin/sh\n" + body + "\n");
    chmod((dir + "/" + name).c_str(), 0755);
}

TEST(ZrRunProgram, ReadsTheExitCodeAndSplitsArguments) {
    const std::string out = zr::test::TestRoot() + "/args.txt";
    MakeProgram("args.exe", "for a in \"$@\"; do echo \"[$a]\"; done > " + out + "; exit 7");
    uint32_t code = 0;
    // The directory is spelled TOOLS while the script sits in tools, so the lookup ignores case.
    // The command line splits into three arguments: quotes group a b, and a backslash before a
    // quote gives a literal quote.
    ASSERT_EQ(ZrRunProgram(u"C:\\TOOLS\\args.exe", u"\"a b\" c \\\"d", 1, zr::setup::kWaitInfinite,
                           &code),
              0u);
    EXPECT_EQ(code, 7u);
    EXPECT_EQ(zr::test::ReadFileText(out), "[a b]\n[c]\n[\"d]\n");
}

TEST(ZrRunProgram, WaitZeroReturnsAtOnceAndFailuresAreWindowsErrors) {
    MakeProgram("slow.exe", "sleep 5");
    const auto start = std::chrono::steady_clock::now();
    uint32_t code = 0;
    // A null argument string and a wait of 0 are accepted; the call returns with kStillActive as
    // the code rather than an exit status.
    ASSERT_EQ(ZrRunProgram(u"C:\\tools\\slow.exe", nullptr, 0, 0, &code), 0u);
    EXPECT_EQ(code, zr::setup::kStillActive);
    ASSERT_EQ(ZrRunProgram(u"C:\\tools\\slow.exe", u"", 0, 100, &code), 0u);
    EXPECT_EQ(code, zr::setup::kStillActive) << "still running after the wait";
    // Both calls came back before the program could end by itself (the
    // bound is its whole run, loose enough for a busy machine).
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    const struct {
        const char16_t* path;
        uint32_t rc;
    } cases[] = {
        {u"C:\\tools\\missing.exe", 2},
        {u"C:\\tools", 193},
        {u"C:\\a|b.exe", 123},
        {u"", 2},
        // Only a program of the system root starts: never one of the host.
        {u"/bin/true", 123},
        {u"\\\\?\\C:\\tools\\run.exe", 123},
        {u"tools\\run.exe", 123},
    };
    // Each failure returns its error number instead of 0; host paths, extended-length paths and
    // relative paths get the same code as the name containing a bar.
    for (const auto& c : cases) EXPECT_EQ(ZrRunProgram(c.path, nullptr, 1, 0), c.rc);
}

TEST(ZrIsAdmin, IsASettingOfTheSystemRoot) {
    EXPECT_EQ(zr::setup::ZrIsAdmin(), 1) << "a root without the setting";
    ASSERT_TRUE(zr::platform::SetMachineSetting("Administrator", "no"));
    EXPECT_EQ(zr::setup::ZrIsAdmin(), 0);
    ASSERT_TRUE(zr::platform::SetMachineSetting("administrator", "Yes"));
    EXPECT_EQ(zr::setup::ZrIsAdmin(), 1);
    // The second setting replaced the first although its name differs in case, and the file keeps
    // the later spelling and value.
    EXPECT_EQ(zr::test::ReadFileText(zr::test::TestRoot() + "/machine.conf"),
              "administrator = Yes\n")
        << "one line per setting, names without regard to case";
}

}  // namespace
