// The device-open and dispatch steps, run in a worker process that holds
// the provider library and g_pKeyDevice. A device operation that hangs
// cannot be stopped safely inside a process, so the service waits for the
// worker at most the dispatch time limit and then kills it: the answer is
// the time-out status, and the next request starts a new worker (ending the
// worker is what unloads the provider). A worker that crashes fails its
// request, never the service; one that ended while idle is replaced before
// the next request is sent. The worker lives across requests, so the
// provider and the key's log-in state stay loaded between them; the cached
// user PIN is kept here too (changed and forgotten as the worker's copy is)
// and handed to each new worker.
#pragma once

#include <functional>
#include <utility>

#include "base/SecureBuffer.h"
#include "certservice/device/RequestContext.h"
#include "certservice/server/ServiceSettings.h"
#include "platform/process/ChildProcess.h"

namespace zr {

// The argument that makes the service's executable run as the worker.
inline constexpr char kDeviceWorkerArgument[] = "--device-worker";

// Message kinds on the channel between the service and its worker.
enum class WorkerMessage : uint8_t {
    Setup = 'S',  // service -> worker: auth key, administrator PIN, user PIN
    Ready = 'R',  // worker -> service: set up, waiting for jobs
    Job = 'J',    // service -> worker: the record's inputs
    Done = 'D',   // worker -> service: the device-open step's result, then
                  // (when it is 0) the record's outputs and status
};

class DeviceWorker {
public:
    explicit DeviceWorker(const ServiceSettings& settings) : settings_(settings) {}
    ~DeviceWorker() { Release(true); }
    DeviceWorker(const DeviceWorker&) = delete;
    DeviceWorker& operator=(const DeviceWorker&) = delete;

    // Opens the device and dispatches the record's request in the worker,
    // both steps together within the time limit; leaves the status and the
    // outputs in the record.
    void OpenAndDispatch(RequestContext& record);

    // Where the worker process is started: `start` is run by this function
    // (on a thread that outlives the worker; without one, on the caller's).
    void SetStarter(std::function<void(const std::function<void()>& start)> starter) {
        starter_ = std::move(starter);
    }

    // Ends the worker, and with it the provider. Graceful: the worker is
    // asked to end and given a moment before it is killed.
    void Release(bool graceful = false);

private:
    enum class Wait { Ok, TimedOut, Failed };
    bool Start();
    Wait Await(WorkerMessage kind, SecureBytes* message, int timeLimitMs);
    // Keeps the service's copy of the cached user PIN the same as the
    // worker's after a request.
    void RememberUserPin(const RequestContext& record);
    void SetUserPin(const char* pin, size_t width);
    void ForgetUserPin();

    const ServiceSettings& settings_;
    platform::ChildProcess process_;
    std::function<void(const std::function<void()>&)> starter_;
    SecureString userPin_;  // credential slot 0: the last PIN that logged in
};

// The worker's side: serves jobs from its channel until the service closes it.
int RunDeviceWorker();

}  // namespace zr
