/*
 * Drives the system service manager through an injected manager, event log and wait clock:
 * installing, removing, starting and stopping the service, including its running dependents.
 * Polling loops sleep and read time only through the clock, so tests can run them without real
 * waiting. One ServiceControl object keeps the status record and the listening socket; stopping
 * through StopServiceAndDependents, uninstalling, or the stop control closes that socket. Most
 * routines return small integer codes described with their declarations.
 */
#include "certservice/server/extras/ServiceControl.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/module/Module.h"
#include "platform/net/TcpSocket.h"
#include "platform/process/OwnImage.h"
#include "platform/sysroot/SysRoot.h"

namespace zr {

namespace {

using platform::ServiceStartType;
using platform::ServiceState;
using platform::ServiceStatus;

class SteadyWaitClock : public ServiceWaitClock {
public:
    // Time since boot is used rather than wall-clock time, so clock changes do not disturb the
    // time-outs.
    uint64_t NowMs() override { return platform::MillisecondsSinceBoot(); }
    void SleepMs(uint32_t ms) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

// The variables that name the stand-in machine this program works on; the
// service started by the manager must see the same one.
std::vector<std::string> MachineEnvironment() {
    std::vector<std::string> env;
    const std::string root = platform::SystemRoot();
    // Unset or empty variables are left out rather than passed with an empty value.
    if (!root.empty()) env.push_back("ZR_SYSROOT=" + root);
    for (const char* name : {"ZR_SOFTTOKEN_STATE", "ZR_ANSI_CODEPAGE"}) {
        if (const char* value = std::getenv(name); value != nullptr && *value != 0) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
    return env;
}

}  // namespace

ServiceWaitClock& SystemWaitClock() {
    // A function-local static is built on first use and shared by every ServiceControl built with
    // the default clock.
    static SteadyWaitClock clock;
    return clock;
}

ServiceControl::ServiceControl(platform::ServiceManager& manager, platform::EventLog& eventLog,
                               ServiceWaitClock& clock)
    : manager_(manager), eventLog_(eventLog), clock_(clock) {
    // The record starts as stopped, so status() is defined before any control arrives.
    InitServiceStatus();
}

void ServiceControl::InitServiceStatus() {
    status_ = ServiceStatusRecord{};
    status_.serviceType = kServiceWin32OwnProcess;
    status_.currentState = static_cast<uint32_t>(ServiceState::Stopped);
    status_.controlsAccepted = kServiceAcceptStop;
}

int ServiceControl::CloseListen() {
    // Closed once: a descriptor closed twice could close whatever reused
    // its number.
    listenSocket_.reset();
    return 0;
}

bool ServiceControl::Elapsed(uint64_t since, uint32_t limitMs) {
    // Unsigned and strictly greater: with since 1000 and a limit of 30000, a time of 31000 is
    // still in time and 31001 has elapsed.
    return clock_.NowMs() - since > limitMs;
}

int ServiceControl::IsServiceInstalled() {
    return manager_.Connect() && manager_.Exists(kServiceName) ? 1 : 0;
}

int ServiceControl::InstallService() {
    // An existing service counts as success and is left as it is, even if its settings differ from
    // these.
    if (IsServiceInstalled()) return 1;
    if (!manager_.Connect()) return 0;
    platform::ServiceDefinition definition;
    definition.name = kServiceName;
    definition.description = kServiceDescription;
    definition.programPath = platform::ExecutablePath();
    // The service reads its settings and TLS credentials from its working
    // folder.
    definition.workingDirectory = platform::CurrentFolder();
    definition.environment = MachineEnvironment();
    definition.startType = ServiceStartType::Auto;
    // An executable path that cannot be found means nothing is created and the install fails.
    if (definition.programPath.empty()) return 0;
    return manager_.Create(definition) ? 1 : 0;
}

int ServiceControl::UninstallService() {
    if (!IsServiceInstalled()) return 1;
    // StopServiceAndDependents closes the socket again; that second reset finds it already empty.
    CloseListen();
    StopServiceAndDependents(kServiceName);
    // Existence is checked again because the stop may have taken time; the result of Stop is
    // ignored, since a service that already stopped must still be deleted.
    if (!manager_.Connect() || !manager_.Exists(kServiceName)) return 0;
    manager_.Stop(kServiceName);
    return manager_.Delete(kServiceName) ? 1 : 0;
}

int ServiceControl::DeleteServiceByName(const std::string& name) {
    if (name.empty()) return 0;
    if (!manager_.Connect() || !manager_.Exists(name)) return 0;
    // When the stop request is refused, the delete is tried at once without waiting.
    if (manager_.Stop(name)) {
        clock_.SleepMs(3000);
        ServiceStatus status;
        if (!manager_.QueryStatus(name, &status)) return 0;
        // Polled every second, but no longer than the stop time-out: a
        // service that never leaves stop-pending must not hang the caller.
        const uint64_t since = clock_.NowMs();
        while (status.state == ServiceState::StopPending &&
               !Elapsed(since, kServiceStopTimeoutMs)) {
            clock_.SleepMs(1000);
            if (!manager_.QueryStatus(name, &status)) return 0;
        }
        // Anything but stopped, including a stop that is still pending after the time-out, keeps
        // the service and fails.
        if (status.state != ServiceState::Stopped) return 0;
    }
    return manager_.Delete(name) ? 1 : 0;
}

void ServiceControl::SetServiceAutoStart(const std::string& name) {
    if (name.empty() || !manager_.Connect() || !manager_.Exists(name)) return;
    manager_.SetStartType(name, ServiceStartType::Auto);
}

int ServiceControl::EnsureAutoStart(const std::string& service) {
    if (service.empty()) return 1;
    ServiceStartType type;
    if (!manager_.QueryStartType(service, &type)) return 3;
    // Only a disabled service is switched; a manual start type is left as it is.
    if (type == ServiceStartType::Disabled &&
        !manager_.SetStartType(service, ServiceStartType::Auto)) {
        return 5;
    }
    return 0;
}

int ServiceControl::WaitWhileStartPending(const std::string& name) {
    ServiceStatus status;
    if (!manager_.QueryStatus(name, &status)) return 6;
    uint64_t since = clock_.NowMs();
    uint32_t checkPoint = status.checkPoint;
    // With a wait hint of 30000 ms each sleep is 3000 ms; a hint of 5000 gives 500, raised to
    // 1000, and a hint of 200000 gives 20000, lowered to 10000.
    while (status.state == ServiceState::StartPending) {
        // A tenth of the wait hint, between one and ten seconds.
        clock_.SleepMs(std::clamp<uint32_t>(status.waitHintMs / 10, 1000, 10000));
        if (!manager_.QueryStatus(name, &status)) return 6;
        // A rising checkpoint shows progress and restarts the clock, so a slow but advancing start
        // is waited for indefinitely.
        if (status.checkPoint > checkPoint) {
            since = clock_.NowMs();
            checkPoint = status.checkPoint;
        } else if (Elapsed(since, status.waitHintMs)) {
            break;  // no progress within the wait hint
        }
    }
    // Reached both when the service left start-pending and when it stalled, so 0 does not prove
    // the service is running.
    return 0;
}

void ServiceControl::StartServiceAndWait(const std::string& name) {
    if (name.empty() || !manager_.Connect() || !manager_.Exists(name)) return;
    if (!manager_.Start(name)) return;
    WaitWhileStartPending(name);
}

int ServiceControl::StartServiceChecked(const std::string& name) {
    if (name.empty()) return 1;
    if (!manager_.Connect()) return 2;
    if (!manager_.Exists(name)) return 3;
    // A start type that cannot be read or changed does not prevent the start attempt.
    EnsureAutoStart(name);
    ServiceStatus status;
    if (!manager_.QueryStatus(name, &status)) return 4;
    if (status.state == ServiceState::Running) return 0;
    if (!manager_.Start(name)) return 5;
    return WaitWhileStartPending(name);
}

bool ServiceControl::WaitUntilStopped(const std::string& name, ServiceStatus* status,
                                      uint64_t since) {
    while (status->state != ServiceState::Stopped) {
        clock_.SleepMs(status->waitHintMs);
        if (!manager_.QueryStatus(name, status)) return false;
        // Checked before the time-out, so a service that stops just at the deadline still counts
        // as stopped.
        if (status->state == ServiceState::Stopped) break;
        if (Elapsed(since, kServiceStopTimeoutMs)) return false;
    }
    return true;
}

void ServiceControl::StopServiceAndDependents(const std::string& name) {
    CloseListen();
    if (name.empty() || !manager_.Connect() || !manager_.Exists(name)) return;
    // The deadline is counted from before the dependents are stopped, so time spent on them
    // shortens the wait left for this service.
    const uint64_t since = clock_.NowMs();
    ServiceStatus status;
    if (manager_.QueryStatus(name, &status) && status.state != ServiceState::Stopped) {
        if (status.state == ServiceState::StopPending) {
            WaitUntilStopped(name, &status, since);
        } else {
            StopDependentServices(name);
            if (manager_.Stop(name) && manager_.QueryStatus(name, &status)) {
                WaitUntilStopped(name, &status, since);
            }
        }
    }
}

int ServiceControl::StopDependentServices(const std::string& service) {
    std::vector<std::string> dependents;
    if (service.empty() || !manager_.ActiveDependents(service, &dependents)) return 0;
    // One start time for all dependents means they share a single stop time-out; the first
    // dependent that fails ends the loop and leaves later ones running.
    const uint64_t since = clock_.NowMs();
    for (const std::string& dependent : dependents) {
        if (!manager_.Exists(dependent) || !manager_.Stop(dependent)) return 0;
        ServiceStatus status;
        if (!manager_.QueryStatus(dependent, &status)) return 0;
        if (!WaitUntilStopped(dependent, &status, since)) return 0;
    }
    return 1;
}

int ServiceControl::ServiceControlHandler(uint32_t control) {
    // Any other code leaves the status record and socket as they were.
    if (control != kServiceControlStop) return static_cast<int>(control);
    status_.currentState = static_cast<uint32_t>(ServiceState::Stopped);
    // Reporting goes through the status handle, which stays null: nothing
    // registers this program with a service manager.
    return CloseListen();
}

int ServiceControl::ReportServiceError(const char* format, ...) {
    if (format == nullptr) return 0;
    // vsnprintf always terminates, so a longer text is cut to 1023 bytes and still passed on as a
    // C string.
    char text[kServiceErrorTextSize];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);  // cut to fit
    va_end(args);
    return eventLog_.ReportError(kServiceName, text) ? 1 : 0;
}

}  // namespace zr
