#include "Modules/ZrSetupAPI/source/BaseAPI_Process.h"

#include <cstdint>
#include <string>

#include "Modules/ZrSetupAPI/source/ZrAnsiArg.h"
#include "Modules/ZrSetupBase/source/ZrProcessUtil.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrError.h"
#include "base/AsciiCase.h"
#include "platform/process/RootProcesses.h"
#include "platform/syserror/SysError.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {
namespace {

// How long an ended program may take to be gone.
constexpr int kKillWaitMs = 1000;
constexpr int kKillByIdWaitMs = 500;
// A program is asked to end first (SIGTERM, as a window gets WM_CLOSE) and
// killed only when it has not ended within this time; a service that stops
// cleanly usually takes a fraction of it.
constexpr int kCloseWaitMs = 5000;

std::string LastComponent(const std::string& path) {
    std::string p = path;
    while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.pop_back();
    const size_t sep = p.find_last_of("\\/");
    return sep == std::string::npos ? p : p.substr(sep + 1);
}

}  // namespace

uint32_t ZrKillProcessByPath(const char16_t* path) {
    const std::string text = path != nullptr ? platform::Utf16ToUtf8(path) : std::string();
    ZR_SETUP_LOG(ZR_LOG_TRACE, "+++++%s(%s)...", "ZrKillProcessByPath", text.c_str());
    uint32_t result = ZR_OK;
    if (text.empty()) {
        result = ZR_ERR_INVALID_PARAM;
    } else {
        const std::string name = LastComponent(text);
        const bool fullPath = !EqualsNoCase(name, text);
        const std::string host = fullPath ? platform::ResolvedHostPath(text) : std::string();
        ZrEnablePrivilege(u"SeDebugPrivilege", 1);
        for (const auto& p : platform::ProcessesInSystemRoot()) {
            const bool match =
                fullPath ? p.hostExe == host : EqualsNoCase(LastComponent(p.hostExe), name);
            if (!match) continue;
            ZR_SETUP_LOG(ZR_LOG_TRACE, "%s()->Kill process, pid = %d.", "ZrKillProcessByPath",
                         static_cast<int>(p.pid));
            const uint32_t rc =
                platform::EndRootProcess(p.pid, p.hostExe, kKillWaitMs, kCloseWaitMs);
            // A program that ended by itself meanwhile is no failure.
            if (rc == platform::kErrInvalidParameter) continue;
            if (rc != 0) {
                // One program left running fails the whole call, whatever
                // the later matches do.
                ZR_SETUP_LOG(ZR_LOG_RESULT,
                             "%s()->Failed to terminate process, pid = %d, last error: %d",
                             "ZrKillProcessByPath", static_cast<int>(p.pid), static_cast<int>(rc));
                result = rc;
            }
        }
    }
    ZR_SETUP_LOG(ZR_LOG_TRACE, "-----%s(ret=0x%08x).", "ZrKillProcessByPath", result);
    return result;
}

uint32_t ZrKillProcessById(uint32_t pid) {
    ZrEnablePrivilege(u"SeDebugPrivilege", 1);
    if (pid == 0 || pid > static_cast<uint32_t>(INT32_MAX)) return 1;
    return platform::EndRootProcess(static_cast<pid_t>(pid), std::string(), kKillByIdWaitMs,
                                    kCloseWaitMs) == 0
               ? 0
               : 1;
}

int ZrEnablePrivilege(const char16_t* /*name*/, int /*enable*/) {
    return 1;
}

void* ZrGetProcessTopWindow(uint32_t /*pid*/) {
    return nullptr;
}

}  // namespace zr::setup
