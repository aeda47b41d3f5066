#include "platform/svcctl/SystemdEventLog.h"

#include <utility>

namespace zr::platform {

SystemdEventLog::SystemdEventLog(CommandRunner runner) : runner_(std::move(runner)) {}

bool SystemdEventLog::ReportError(const std::string& source, const std::string& text) {
    if (source.empty()) return false;
    // "--" ends the options: a message that starts with "-" stays a message.
    const ProgramResult r =
        runner_({kLoggerPath, "--tag", source, "--priority", "user.err", "--", text});
    return r.ran && r.exitCode == 0;
}

}  // namespace zr::platform
