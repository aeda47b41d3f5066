/*
 * Tests ZrRegisterFile and ZrUnregisterFile, which run a registering program and return its
 * result. SetUp copies files under drive_c of the test root: a probe library with registration
 * entries (once under Acme and once under SysWOW64), one without them, and a shell script named
 * Server.EXE. The probe library creates or removes the probe-registered mark, and ZR_TEST_REG_FAIL
 * makes its entries fail. The script writes its arguments to server-args and exits with
 * ZR_TEST_EXIT, or 0 when that is unset. Both variables are cleared in TearDown so one test's
 * settings cannot reach the next.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Modules/ZrSetupAPI/source/BaseAPI_Os.h"
#include "ZrError.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/sysroot/SysRoot.h"
#include "tests/ZrCommon/os/OsTest.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using namespace zr::setup;

// Puts a host file at a Windows path of drive C in the system root.
void Place(const std::string& from, const std::string& relative, bool executable = false) {
    // drive_c under the test root stands for drive C, so relative paths use forward slashes.
    const fs::path to = zr::test::TestRoot() + "/drive_c/" + relative;
    fs::create_directories(to.parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    // The script needs the execute bit to be run as a program.
    if (executable) chmod(to.c_str(), 0755);
}

class Register : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("ZR_TOOL_DIR", ZR_TEST_TOOL_DIR, 1);
        unsetenv("ZR_TEST_REG_FAIL");
        zr::platform::SetNativeArchitectureForTesting(zr::platform::kArchAmd64);
        Place(ZR_TEST_PROBE, "Program Files (x86)/Acme/Probe.dll");
        Place(ZR_TEST_PROBE_NOENTRY, "Program Files (x86)/Acme/Plain.dll");
        Place(ZR_TEST_PROBE, "Windows/SysWOW64/probe32.dll");
        const std::string script = zr::test::TestRoot() + "/server.sh";
        zr::test::WriteFile(script,
                            "#!/bin/sh\necho \"$@\" > \"$ZR_SYSROOT/server-args\"\n"
                            "exit ${ZR_TEST_EXIT:-0}\n");
        Place(script, "Program Files (x86)/Acme/Server.EXE", true);
    }
    void TearDown() override {
        unsetenv("ZR_TEST_REG_FAIL");
        unsetenv("ZR_TEST_EXIT");
        zr::platform::SetNativeArchitectureForTesting(std::nullopt);
    }
    static bool Marked() { return fs::exists(zr::test::TestRoot() + "/probe-registered"); }
};

TEST_F(Register, ReportsTheRegisteringProgramsResult) {
    const struct {
        const char* name;
        const char16_t* path;
        int use64;
        bool reg;
        const char* fail;  // ZR_TEST_REG_FAIL
        uint32_t rc;
        bool marked;
        bool redirectionOff = false;  // as while a File action exists
    } cases[] = {
        {"register", u"C:\\Program Files (x86)\\Acme\\Probe.dll", 0, true, nullptr, 0, true},
        {"unregister", u"C:\\Program Files (x86)\\Acme\\Probe.dll", 0, false, nullptr, 0, false},
        {"the entry fails", u"C:\\Program Files (x86)\\Acme\\Probe.dll", 0, true, "1", 5, false},
        {"no such file", u"C:\\Program Files (x86)\\Acme\\None.dll", 0, true, nullptr, 3, false},
        {"no entry", u"C:\\Program Files (x86)\\Acme\\Plain.dll", 0, true, nullptr, 4, false},
        // The 32-bit regsvr32 sees System32 redirected to SysWOW64, the
        // native one does not. Only with redirection off does "System32"
        // name the native regsvr32.
        {"32-bit view", u"C:\\Windows\\System32\\probe32.dll", 0, true, nullptr, 0, true},
        {"native view", u"C:\\Windows\\System32\\probe32.dll", 1, true, nullptr, 3, false, true},
        {"native asked, redirected", u"C:\\Windows\\System32\\probe32.dll", 1, true, nullptr, 0,
         true},
        {"empty path", u"", 0, true, nullptr, ZR_ERR_INVALID_PARAM, false},
    };
    for (const auto& c : cases) {
        // The mark is cleared before every case. An unregister case creates it first, so that its
        // removal shows.
        std::remove((zr::test::TestRoot() + "/probe-registered").c_str());
        if (!c.reg) zr::test::WriteFile(zr::test::TestRoot() + "/probe-registered", "");
        if (c.fail != nullptr) {
            setenv("ZR_TEST_REG_FAIL", c.fail, 1);
        } else {
            unsetenv("ZR_TEST_REG_FAIL");
        }
        // SetFsRedirection returns the previous state, which is restored after the call so the
        // next case starts from the same state.
        const bool saved = zr::platform::SetFsRedirection(!c.redirectionOff);
        const uint32_t rc =
            c.reg ? ZrRegisterFile(c.path, c.use64) : ZrUnregisterFile(c.path, c.use64);
        zr::platform::SetFsRedirection(saved);
        EXPECT_EQ(rc, c.rc) << c.name;
        EXPECT_EQ(Marked(), c.marked) << c.name;
    }
}

TEST_F(Register, ExecutablesRegisterThemselves) {
    const std::string args = zr::test::TestRoot() + "/server-args";
    // An executable is run with "/regserver" to register and "/unregserver" to unregister,
    // whatever use64 is.
    ASSERT_EQ(ZrRegisterFile(u"C:\\Program Files (x86)\\Acme\\Server.EXE", 0), 0u);
    EXPECT_EQ(zr::test::ReadFileText(args), "/regserver\n");
    ASSERT_EQ(ZrUnregisterFile(u"C:\\Program Files (x86)\\Acme\\Server.EXE", 1), 0u);
    EXPECT_EQ(zr::test::ReadFileText(args), "/unregserver\n");
    setenv("ZR_TEST_EXIT", "9", 1);
    // The script's exit code 9 comes back unchanged as the result.
    EXPECT_EQ(ZrRegisterFile(u"C:\\Program Files (x86)\\Acme\\Server.EXE", 0), 9u)
        << "a failing registration is a failure";

    // With a 32-bit native architecture the process is not WOW64, and asking for the 64-bit
    // program returns 87.
    zr::platform::SetNativeArchitectureForTesting(zr::platform::kArchIntel);
    EXPECT_EQ(ZrIsWow64Process(), 0);
    EXPECT_EQ(ZrRegisterFile(u"C:\\Program Files (x86)\\Acme\\Probe.dll", 1), 87u)
        << "no 64-bit regsvr32 on a 32-bit system";
}

}  // namespace
