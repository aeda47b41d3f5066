// The event log of the running system: the journal, through logger(1) at
// priority user.err with the source as its tag (an argument vector, never a
// shell).
#pragma once

#include "platform/svcctl/ServiceManager.h"
#include "platform/svcctl/SystemdServiceManager.h"

namespace zr::platform {

inline constexpr char kLoggerPath[] = "/usr/bin/logger";

class SystemdEventLog : public EventLog {
public:
    explicit SystemdEventLog(CommandRunner runner = DefaultCommandRunner());
    bool ReportError(const std::string& source, const std::string& text) override;

private:
    CommandRunner runner_;
};

}  // namespace zr::platform
