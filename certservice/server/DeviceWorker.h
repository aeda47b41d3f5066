// The device-open and dispatch steps, run in a worker process that holds
// the key device and its provider library. A device operation that hangs
// cannot be stopped safely inside a process, so the service waits for the
// worker at most the dispatch time limit and then kills it: the answer is
// the time-out status, and the next request starts a new worker (ending the
// worker is what unloads the provider). A worker that crashes fails its
// request, never the service; one that ended before it took a request (it
// says so at once) is replaced and the request goes to the new one. The
// worker lives across requests, so the provider and the key's log-in state
// stay loaded between them. The cached log-in (the user PIN and the device
// it holds on) is kept here too, as the worker reports it after each
// request, and a new worker takes it over (verifying the PIN when a request
// first needs the user), so the log-in never depends on which worker
// answers; a PIN the key refuses is forgotten on both sides.
//
// The worker starts with nothing of the service's it did not ask for: no
// descriptor but its standard ones and its channel, an environment of its
// own, its standard error a pipe to the service's log (WorkerLog.h). It
// confines itself before it loads the provider
// (platform/confine): it runs in a private view of the machine, made for it
// (namespaces of its own, in which it is the first process, so that it ends
// with every process it could start), under file rules and a system-call
// allow list. The service says once, when it starts, which layer of that
// confinement the kernel lacks and what that leaves open. The provider's
// state (the software token's) lives in a folder of its own
// (ProviderState.h), the one folder the worker writes in. A worker sees the
// token devices present when it started: when the USB and hidraw devices
// change, the next request goes to a new worker.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/ByteReader.h"
#include "base/SecureBuffer.h"
#include "certservice/server/RequestContext.h"
#include "certservice/server/ServiceSettings.h"
#include "certservice/server/WorkerLog.h"
#include "platform/process/ChildProcess.h"

namespace zr {

// The argument that makes the service's executable run as the worker;
// those the service adds after it: the socket of the PC/SC daemon that the
// worker may reach, where the provider uses PC/SC.
inline constexpr char kDeviceWorkerArgument[] = "--device-worker";
inline constexpr char kPcscSocketArgument[] = "--pcsc-socket";
// The service found the private view given when it started: a worker the
// kernel refuses one then (a limit of namespaces reached) ends instead of
// going on without it.
inline constexpr char kPrivateViewArgument[] = "--private-view";

// Message kinds on the channel between the service and its worker.
enum class WorkerMessage : uint8_t {
    Setup = 'S',   // service -> worker: auth key, administrator PIN, the
                   // cached log-in's device and PIN
    Ready = 'R',   // worker -> service: set up; its cached log-in
    Job = 'J',     // service -> worker: the record's inputs
    Taken = 'T',   // worker -> service: the job arrived; nothing done yet
    Done = 'D',    // worker -> service: the device-open step's result, then
                   // (when it is 0) the record's outputs and status, then
                   // its cached log-in
    Failed = 'F',  // worker -> service: it could not confine itself (why);
                   // it ends
};

// How a worker reports its cached log-in after setting up or a request.
enum class LoginReport : uint8_t {
    None = 'N',       // no cached log-in (forgotten, or never made)
    Unchanged = 'U',  // as the service knows it
    Set = 'S',        // a new one: its device and PIN follow
};

class DeviceWorker {
public:
    explicit DeviceWorker(const ServiceSettings& settings);
    ~DeviceWorker() { Release(true); }
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    // Opens the device and dispatches the record's request in the worker,
    // both steps together within the time limit; leaves the status and the
    // outputs in the record, a signature among them only once it verifies
    // (CheckSignatures.h).
    void OpenAndDispatch(RequestContext& record);

    // Ends the worker, and with it the provider. Graceful: the worker is
    // asked to end and given a moment before it is killed.
    void Release(bool graceful = false);

private:
    enum class Wait { Ok, TimedOut, Closed, Stopped };
    bool Start();
    Wait Await(WorkerMessage kind, SecureBytes* message, int timeLimitMs);
    // Sends the job to a running worker (starting one if needed) until a
    // worker has taken it; false when none could. *sentAt: when the job went
    // to the worker that took it.
    bool Hand(const SecureBytes& job, int timeLimitMs, Wait* wait,
              std::chrono::steady_clock::time_point* sentAt);
    // Takes in the worker's report of its cached log-in; false for bytes
    // that are not one.
    bool ReadLoginReport(ByteReader& in);
    void ForgetLogin();

    const ServiceSettings& settings_;
    std::string stateFile_;             // the provider's state (ProviderState.h)
    std::string stateError_;            // why there is none: no worker starts
    std::string pcscSocket_;            // empty unless the provider uses PC/SC
    bool privateView_ = false;          // the kernel gave the view at start
    std::string lastFailure_;           // what a worker last said it failed at
    std::vector<std::string> devices_;  // the token devices the worker saw
    platform::ChildProcess process_;
    WorkerLog log_;            // the worker's standard error
    std::string loginDevice_;  // the cached log-in: its device
    SecureString userPin_;     // and its user PIN
};

// The worker's side (argv: the program's arguments after
// kDeviceWorkerArgument): confines itself, then serves jobs from its
// channel until the service closes it.
int RunDeviceWorker(const std::vector<std::string>& arguments);

}  // namespace zr
