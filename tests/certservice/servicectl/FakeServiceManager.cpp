/*
 * Implements the in-memory service manager for the service-control tests. Most calls record
 * themselves in calls before anything else, so a failing or refused operation still shows. Lookups
 * go through Find, which makes any operation listed in failing act as if the service were missing.
 * Status comes from the service's script when one is set, otherwise from the state Start and Stop
 * write.
 */
#include "FakeServiceManager.h"

namespace zr::test {

using platform::ServiceState;

std::vector<std::string> FakeServiceManager::Actions() const {
    std::vector<std::string> out;
    for (const std::string& c : calls) {
        // The operation is the text before the first space; 'Connect' has none, so find gives npos
        // and substr keeps the whole string.
        const std::string op = c.substr(0, c.find(' '));
        if (op != "Connect" && op != "Exists" && op != "QueryStatus" && op != "QueryStartType" &&
            op != "ActiveDependents") {
            out.push_back(c);
        }
    }
    return out;
}

FakeServiceManager::Service* FakeServiceManager::Find(const std::string& op,
                                                      const std::string& name) {
    // Recorded before the failure check, so a failed attempt still appears.
    calls.push_back(op + " " + name);
    if (failing.count(op) != 0) return nullptr;
    const auto it = services.find(name);
    return it == services.end() ? nullptr : &it->second;
}

bool FakeServiceManager::Connect() {
    calls.push_back("Connect");
    return reachable;
}

bool FakeServiceManager::Exists(const std::string& name) {
    return Find("Exists", name) != nullptr;
}

bool FakeServiceManager::Create(const platform::ServiceDefinition& definition) {
    calls.push_back("Create " + definition.name);
    // An existing name is refused and its entry kept; a new service starts Stopped with the
    // definition's start type.
    if (failing.count("Create") != 0 || services.count(definition.name) != 0) return false;
    Service& s = Add(definition.name, ServiceState::Stopped);
    s.definition = definition;
    s.startType = definition.startType;
    return true;
}

bool FakeServiceManager::Delete(const std::string& name) {
    if (Find("Delete", name) == nullptr) return false;
    services.erase(name);
    return true;
}

bool FakeServiceManager::QueryStartType(const std::string& name, platform::ServiceStartType* type) {
    Service* s = Find("QueryStartType", name);
    if (s == nullptr) return false;
    *type = s->startType;
    return true;
}

bool FakeServiceManager::SetStartType(const std::string& name, platform::ServiceStartType type) {
    // The type is recorded as its integer, e.g. 'SetStartType Svc 2' when a disabled service is
    // made automatic.
    calls.push_back("SetStartType " + name + " " + std::to_string(static_cast<int>(type)));
    if (failing.count("SetStartType") != 0 || services.count(name) == 0) return false;
    services[name].startType = type;
    return true;
}

bool FakeServiceManager::Start(const std::string& name) {
    Service* s = Find("Start", name);
    if (s == nullptr) return false;
    // With a script set, the state is left to the next QueryStatus answers, which lets tests model
    // slow or failed starts.
    if (s->script.empty()) s->status.state = ServiceState::Running;
    return true;
}

bool FakeServiceManager::Stop(const std::string& name) {
    Service* s = Find("Stop", name);
    if (s == nullptr || s->refuseStop) return false;
    if (s->script.empty()) s->status.state = ServiceState::Stopped;
    return true;
}

bool FakeServiceManager::QueryStatus(const std::string& name, platform::ServiceStatus* status) {
    Service* s = Find("QueryStatus", name);
    if (s == nullptr) return false;
    if (!s->script.empty()) {
        const std::optional<platform::ServiceStatus> next = s->script.front();
        // The front is popped only while another entry follows, so the last answer repeats:
        // {StopPending, Stopped} answers StopPending once, then Stopped for every later query.
        if (s->script.size() > 1) s->script.pop_front();
        // A nullopt entry fails the query and leaves the stored status unchanged.
        if (!next) return false;
        s->status = *next;
    }
    *status = s->status;
    return true;
}

bool FakeServiceManager::ActiveDependents(const std::string& name,
                                          std::vector<std::string>* names) {
    Service* s = Find("ActiveDependents", name);
    if (s == nullptr) return false;
    *names = s->dependents;
    return true;
}

bool FakeServiceManager::ReportError(const std::string& source, const std::string& text) {
    calls.push_back("ReportError " + source);
    if (failing.count("ReportError") != 0) return false;
    events.emplace_back(source, text);
    return true;
}

void FakeServiceManager::SleepMs(uint32_t ms) {
    calls.push_back("Sleep " + std::to_string(ms));
    // No real waiting: tests read now to see how long the code would have waited.
    now += ms;
}

}  // namespace zr::test
