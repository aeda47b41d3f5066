// The routines that install, start, stop and remove the service as a
// background service of the system's service manager, keep its status
// record and report errors to the system's event log. The service's entry
// does not call them: it runs the server directly and never registers with
// a service manager, so its status handle stays null.
#pragma once

#include <cstdint>
#include <string>

#include "base/UniqueFd.h"
#include "platform/svcctl/ServiceManager.h"

namespace zr {

inline constexpr char kServiceName[] = "TarvelCertSrv";  // also the event-log source
inline constexpr char kServiceDescription[] = "TarvelCert HTTP Service";
inline constexpr uint32_t kServiceStopTimeoutMs = 30000;
inline constexpr uint32_t kServiceControlStop = 1;
inline constexpr size_t kServiceErrorTextSize = 1024;

// The service status record, in the fields and values of Windows.
struct ServiceStatusRecord {
    uint32_t serviceType = 0;
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceSpecificExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};
inline constexpr uint32_t kServiceWin32OwnProcess = 16;
inline constexpr uint32_t kServiceAcceptStop = 1;

// Time for the routines' waits; tests pass one that only counts.
class ServiceWaitClock {
public:
    virtual ~ServiceWaitClock() = default;
    virtual uint64_t NowMs() = 0;
    virtual void SleepMs(uint32_t ms) = 0;
};
ServiceWaitClock& SystemWaitClock();

// One object holds what the routines share: the status record and the
// listening socket that a stop closes.
class ServiceControl {
public:
    ServiceControl(platform::ServiceManager& manager, platform::EventLog& eventLog,
                   ServiceWaitClock& clock = SystemWaitClock());

    // Own process, stopped, accepting the stop control.
    void InitServiceStatus();
    const ServiceStatusRecord& status() const { return status_; }
    // The server's listening socket, which a stop or an uninstall closes
    // (once: the routines forget it after closing it). Takes ownership.
    void SetListenSocket(int sock) { listenSocket_.reset(sock); }
    int listenSocket() const { return listenSocket_.get(); }

    // 1 installed, 0 not.
    int IsServiceInstalled();
    // 1 installed now or before, 0 failure. Automatic start, this program,
    // the current folder as its working folder.
    int InstallService();
    // 1 removed or not installed, 0 failure.
    int UninstallService();
    // 1 stopped and deleted, 0 failure.
    int DeleteServiceByName(const std::string& name);
    void SetServiceAutoStart(const std::string& name);
    // 0 done; 1 no service named; 3 start type not readable; 5 cannot be
    // made automatic. (2 and 4, the Windows buffer failures, cannot occur.)
    int EnsureAutoStart(const std::string& service);
    void StartServiceAndWait(const std::string& name);
    // 0 running (already, or started and waited for); 1 empty name; 2 no
    // service manager; 3 no such service; 4 status not readable; 5 start
    // refused; 6 status not readable after the start.
    int StartServiceChecked(const std::string& name);
    void StopServiceAndDependents(const std::string& name);
    // 1 when every running dependent of the service stopped (0 also for a
    // service whose dependents cannot be listed).
    int StopDependentServices(const std::string& service);
    // Controls other than stop come back unchanged; stop marks the status
    // stopped and closes the listening socket (0).
    int ServiceControlHandler(uint32_t control);
    // 1 when the formatted text (cut to 1023 bytes) reached the event log.
    int ReportServiceError(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    int CloseListen();
    bool Elapsed(uint64_t since, uint32_t limitMs);
    int WaitWhileStartPending(const std::string& name);
    // Polls until stopped, sleeping the wait hint; false on a failed query
    // or when the stop time-out, counted from `since`, has passed.
    bool WaitUntilStopped(const std::string& name, platform::ServiceStatus* status, uint64_t since);

    platform::ServiceManager& manager_;
    platform::EventLog& eventLog_;
    ServiceWaitClock& clock_;
    ServiceStatusRecord status_;
    UniqueFd listenSocket_;
};

}  // namespace zr
