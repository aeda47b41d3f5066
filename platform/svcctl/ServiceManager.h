// What the service program needs of the system's service manager: install,
// remove, start and stop one background service by name, read its state,
// and choose whether it starts with the session. The running system's back
// end is SystemdServiceManager; tests use a fake that records its calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::platform {

// The values are the Windows ones, which the callers' codes are made of.
enum class ServiceState : uint32_t {
    Stopped = 1,
    StartPending = 2,
    StopPending = 3,
    Running = 4,
};

enum class ServiceStartType : uint32_t {
    Auto = 2,      // starts with the system (here: the user's session)
    Demand = 3,    // starts only when asked
    Disabled = 4,  // cannot be started
};

struct ServiceStatus {
    ServiceState state = ServiceState::Stopped;
    // A pending state's progress: the check point advances while the
    // service works, and the wait hint says how long the next step may take.
    uint32_t checkPoint = 0;
    uint32_t waitHintMs = 0;
};

struct ServiceDefinition {
    std::string name;
    std::string description;
    std::string programPath;               // absolute; run without arguments
    std::string workingDirectory;          // absolute; empty: the manager's default
    std::vector<std::string> environment;  // "NAME=value"
    ServiceStartType startType = ServiceStartType::Demand;
};

class ServiceManager {
public:
    virtual ~ServiceManager() = default;

    // Whether the manager can be reached at all.
    virtual bool Connect() = 0;
    virtual bool Exists(const std::string& name) = 0;
    virtual bool Create(const ServiceDefinition& definition) = 0;
    virtual bool Delete(const std::string& name) = 0;
    virtual bool QueryStartType(const std::string& name, ServiceStartType* type) = 0;
    virtual bool SetStartType(const std::string& name, ServiceStartType type) = 0;
    // Asks the service to start or to stop and returns without waiting;
    // false when the request is refused.
    virtual bool Start(const std::string& name) = 0;
    virtual bool Stop(const std::string& name) = 0;
    virtual bool QueryStatus(const std::string& name, ServiceStatus* status) = 0;
    // The running services that cannot run without this one.
    virtual bool ActiveDependents(const std::string& name, std::vector<std::string>* names) = 0;
};

// The system's log of errors that programs without a console report.
class EventLog {
public:
    virtual ~EventLog() = default;
    // One error entry under the source name; false when it was not logged.
    virtual bool ReportError(const std::string& source, const std::string& text) = 0;
};

}  // namespace zr::platform
