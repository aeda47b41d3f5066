/*
 * Builds and runs the command line that registers or unregisters one component. An .exe registers
 * itself with /regserver or /unregserver; any other file goes silently through regsvr32 from the
 * system folder that matches the requested view. The run waits up to kWaitMs, and the result is
 * the error that kept the program from starting, a time-out, or the program's own exit code.
 */
#include "Modules/ZrSetupAPI/source/Util.h"

#include <string>

#include "Modules/ZrSetupAPI/source/BaseAPI_Os.h"
#include "Modules/ZrSetupBase/source/ZrProcessUtil.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "Modules/ZrSetupBase/source/ZrString.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SpecialFolders.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {
namespace {

// True only when the text from the last dot on is exactly ".exe" in any letter case: "Setup.EXE"
// passes, while "a.exe2" and "readme" fail.
bool IsExecutable(const std::u16string& path) {
    const size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos) return false;
    const std::u16string ext = path.substr(dot);
    if (ext.size() != 4) return false;
    const char16_t* exe = u".exe";
    for (size_t i = 0; i < 4; ++i) {
        char16_t c = ext[i];
        // Only ASCII capitals are folded; any other character is compared as it is.
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != exe[i]) return false;
    }
    return true;
}

}  // namespace

uint32_t CPackageExecutor::RegisterFile(const char16_t* path, int use64, int registerIt) {
    const std::u16string file = path != nullptr ? path : u"";
    std::u16string program;
    std::u16string args;
    if (IsExecutable(file)) {
        program = file;
        args = registerIt ? u"/regserver" : u"/unregserver";
    } else {
        const bool wow64 = ZrIsWow64Process() != 0;
        // A system that is not WOW64 has no 64-bit view to pick, so use64 of 1 is refused there.
        if (!wow64 && use64 == 1) return platform::kErrInvalidParameter;
        program = platform::Utf8ToUtf16(platform::WindowsFolder()) +
                  (wow64 && use64 != 1 ? u"\\SysWow64\\regsvr32.exe" : u"\\System32\\regsvr32.exe");
        // The path is quoted so that spaces survive: unregistering "C:\a b.dll" gives /u /s "C:\a
        // b.dll".
        args = registerIt ? u"" : u"/u ";
        args += u"/s \"" + file + u"\"";
    }
    // This line is built only for the log; the program and its arguments are passed to
    // ZrRunProgram separately.
    const std::u16string line = u"\"" + program + u"\" " + args;
    ZR_SETUP_LOG(ZR_LOG_TRACE,
                 "CPackageExecutor::RegisterFile(), Create process, command line: %s.",
                 platform::Utf16ToUtf8(line).c_str());
    // An exit code that still equals kStillActive after the run is reported as a time-out.
    uint32_t exitCode = kStillActive;
    const uint32_t rc = ZrRunProgram(program.c_str(), args.c_str(), 1, kWaitMs, &exitCode);
    if (rc != 0) {
        ZR_SETUP_LOG(
            ZR_LOG_ERROR,
            "CPackageExecutor::RegisterFile->Failed to call CreateProcess, last error: %d.",
            static_cast<int>(rc));
        return rc;
    }
    ZR_SETUP_LOG(ZR_LOG_TRACE,
                 "CPackageExecutor::RegisterFile->register result code: %d, last error: %d.",
                 static_cast<int>(exitCode), 0);
    if (exitCode == kStillActive) return platform::kErrWaitTimeout;
    return exitCode;
}

}  // namespace zr::setup
