// The service manager of the running system: the user's systemd instance,
// driven by systemctl (an argument vector, never a shell). A service is a
// unit "<name>.service" whose unit file this back end writes into its unit
// folder; it deletes only units whose file is there.
//
// Start types: automatic is "enabled" (wanted by default.target, so it
// starts with the user's session), on demand is "disabled", and disabled is
// "masked". States: "activating" is start-pending, "deactivating"
// stop-pending, "active" and "reloading" running, "inactive" and "failed"
// stopped. systemd has no check points; the wait hint is a fixed few
// seconds, and systemd ends a start or stop that takes too long by itself.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/process/RunProgram.h"
#include "platform/svcctl/ServiceManager.h"

namespace zr::platform {

// Runs one command line; the back ends take one so that tests can see the
// argument vectors without running anything.
using CommandRunner = std::function<ProgramResult(const std::vector<std::string>& argv)>;

inline constexpr char kSystemctlPath[] = "/usr/bin/systemctl";
inline constexpr uint32_t kSystemdWaitHintMs = 3000;
inline constexpr int kSystemCommandTimeoutMs = 30000;

// Where a user installs unit files of programs kept in the home folder:
// $XDG_DATA_HOME/systemd/user, else ~/.local/share/systemd/user. Empty when
// neither is known.
std::string UserUnitFolder();

// A runner over RunProgram with kSystemCommandTimeoutMs.
CommandRunner DefaultCommandRunner();

class SystemdServiceManager : public ServiceManager {
public:
    explicit SystemdServiceManager(CommandRunner runner = DefaultCommandRunner(),
                                   std::string unitFolder = UserUnitFolder());

    bool Connect() override;
    bool Exists(const std::string& name) override;
    bool Create(const ServiceDefinition& definition) override;
    bool Delete(const std::string& name) override;
    bool QueryStartType(const std::string& name, ServiceStartType* type) override;
    bool SetStartType(const std::string& name, ServiceStartType type) override;
    bool Start(const std::string& name) override;
    bool Stop(const std::string& name) override;
    bool QueryStatus(const std::string& name, ServiceStatus* status) override;
    bool ActiveDependents(const std::string& name, std::vector<std::string>* names) override;

    // The unit file for a definition; false when a field cannot be written
    // into one (control characters, a relative path, a quote or backslash
    // in the program's path, which systemd refuses, a bad variable name).
    static bool UnitFileText(const ServiceDefinition& definition, std::string* text);
    // Service names that may be handed to systemctl: letters, digits and
    // "_.@-", starting with a letter or digit.
    static bool IsValidName(const std::string& name);

private:
    ProgramResult Systemctl(std::vector<std::string> args);
    bool SystemctlOk(std::vector<std::string> args);
    std::string UnitPath(const std::string& name) const;

    CommandRunner runner_;
    std::string unitFolder_;
};

}  // namespace zr::platform
