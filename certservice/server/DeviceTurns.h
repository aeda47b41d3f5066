// Device requests take turns: one at a time, in the order in which they
// were read to their end, on one thread that lives as long as the service
// (the worker process is started from it, and the system ends a worker when
// the thread that started it ends). A request still waiting for its turn
// can be withdrawn, so that a request stuck behind others gets a busy
// answer instead of waiting up to the whole dispatch time limit of each
// request before it.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "certservice/server/DeviceWorker.h"
#include "certservice/server/RequestContext.h"

namespace zr {

class DeviceTurns {
public:
    // A request that waits for its turn: its record.
    class Client {
    public:
        virtual RequestContext& DeviceRecord() = 0;

    protected:
        ~Client() = default;
    };
    // Where a request goes back once its turn has run: told on the device
    // thread, with the record holding the status and the outputs. The
    // record is the client's again from here on.
    class Return {
    public:
        virtual void DeviceDone(Client* client) = 0;

    protected:
        ~Return() = default;
    };

    explicit DeviceTurns(DeviceWorker& worker);
    ~DeviceTurns() { Stop(); }
    DeviceTurns(const DeviceTurns&) = delete;
    DeviceTurns& operator=(const DeviceTurns&) = delete;

    // The client's record is the device's from here until `back` is told.
    void Queue(Client* client, Return* back);
    // True when the client was still waiting: it is out of the queue and
    // will never run (nor `back` be told). False once its turn has begun.
    bool Withdraw(Client* client);
    // Ends the thread after the request it runs (the worker's wait for it
    // ends at the service's stop), and the worker with it; the clients
    // still waiting stay out.
    void Stop();

private:
    void Run();

    DeviceWorker& worker_;
    std::mutex mutex_;
    std::condition_variable queued_;
    struct Turn {
        Client* client;
        Return* back;
    };
    std::deque<Turn> waiting_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts when everything it uses is ready
};

}  // namespace zr
