#include "Modules/ZrSetupBase/source/ZrProcessUtil.h"

#include <climits>
#include <string>

#include "platform/process/WindowsProgram.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/MachineSettings.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {

int ZrIsAdmin() {
    return platform::IsAdministrator() ? 1 : 0;
}

uint32_t ZrRunProgram(const char16_t* path, const char16_t* arguments, int hidden, uint32_t waitMs,
                      uint32_t* exitCode, const ZrRunOptions& options) {
    (void)hidden;  // no program started here opens a window
    if (exitCode != nullptr) *exitCode = kStillActive;
    std::string program;
    if (path == nullptr || *path == 0 ||
        !platform::FromUtf16(platform::kCodePageUtf8, path, &program)) {
        return platform::kErrFileNotFound;
    }
    std::string args;
    if (arguments != nullptr && !platform::FromUtf16(platform::kCodePageUtf8, arguments, &args)) {
        return platform::kErrInvalidParameter;
    }
    // The installer starts only programs of the system root (the installed
    // product, the stand-ins of Windows's own tools): a program of the host
    // never, whatever path a setup script gives.
    std::string host, why;
    if (const uint32_t rc = platform::MapWindowsPath(program, &host, &why); rc != 0) return rc;
    platform::ChildProcess child;
    platform::OutputCapture errors;
    const bool capture = options.errorOutput != nullptr && waitMs != 0 && errors.Open() == 0;
    // A program that is not waited for lives on after the installer, as one
    // started by the shell does.
    if (const uint32_t rc = platform::StartWindowsProgram(
            program, platform::SplitCommandLine(args), &child, /*detached=*/waitMs == 0,
            options.execFd, capture ? errors.fd() : -1);
        rc != 0) {
        return rc;
    }
    const int timeout = waitMs == kWaitInfinite                   ? -1
                        : waitMs > static_cast<uint32_t>(INT_MAX) ? INT_MAX
                                                                  : static_cast<int>(waitMs);
    int code = 0;
    const bool ended = platform::WaitOrLeaveRunning(&child, timeout, &code);
    if (ended && exitCode != nullptr) *exitCode = static_cast<uint32_t>(code);
    if (ended && capture) *options.errorOutput = errors.Read(true);
    return 0;
}

}  // namespace zr::setup
