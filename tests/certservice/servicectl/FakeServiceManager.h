// A service manager, event log and wait clock in memory for the service
// control routines: it records every call and sleep, and answers status
// queries from a script.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "certservice/server/extras/ServiceControl.h"
#include "platform/svcctl/ServiceManager.h"

namespace zr::test {

class FakeServiceManager : public platform::ServiceManager,
                           public platform::EventLog,
                           public ServiceWaitClock {
public:
    struct Service {
        platform::ServiceDefinition definition;
        platform::ServiceStartType startType = platform::ServiceStartType::Demand;
        platform::ServiceStatus status;
        // Answers of the next status queries, in order (nullopt: the query
        // fails); the last one repeats. While a script is set, start and
        // stop requests leave the state to it.
        std::deque<std::optional<platform::ServiceStatus>> script;
        bool refuseStop = false;
        std::vector<std::string> dependents;  // the running ones
    };

    static platform::ServiceStatus Status(platform::ServiceState state, uint32_t waitHintMs = 1000,
                                          uint32_t checkPoint = 0) {
        platform::ServiceStatus s;
        s.state = state;
        s.waitHintMs = waitHintMs;
        s.checkPoint = checkPoint;
        return s;
    }

    Service& Add(const std::string& name, platform::ServiceState state) {
        Service& s = services[name];
        s.definition.name = name;
        s.status = Status(state);
        return s;
    }

    // The calls that change something, and the sleeps; queries left out.
    std::vector<std::string> Actions() const;

    bool Connect() override;
    bool Exists(const std::string& name) override;
    bool Create(const platform::ServiceDefinition& definition) override;
    bool Delete(const std::string& name) override;
    bool QueryStartType(const std::string& name, platform::ServiceStartType* type) override;
    bool SetStartType(const std::string& name, platform::ServiceStartType type) override;
    bool Start(const std::string& name) override;
    bool Stop(const std::string& name) override;
    bool QueryStatus(const std::string& name, platform::ServiceStatus* status) override;
    bool ActiveDependents(const std::string& name, std::vector<std::string>* names) override;

    bool ReportError(const std::string& source, const std::string& text) override;

    uint64_t NowMs() override { return now; }
    void SleepMs(uint32_t ms) override;

    bool reachable = true;
    std::set<std::string> failing;  // operations that fail: "Create", "Start", ...
    std::map<std::string, Service> services;
    std::vector<std::string> calls;  // "Start TarvelCertSrv", "Sleep 1000", ...
    std::vector<std::pair<std::string, std::string>> events;  // source, text
    uint64_t now = 0;

private:
    Service* Find(const std::string& op, const std::string& name);
};

}  // namespace zr::test
