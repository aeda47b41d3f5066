// One client's connection through the service's steps: TLS handshake, the
// request read within its deadline, its turn on the device (or none, for a
// request that needs no device), the answer, the closing alert, and the
// drain of what the client still sends. It never blocks: each call does
// what can be done now and says what the connection waits for next, and
// the connection loop waits for that (with every other connection's).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "certservice/server/DeviceTurns.h"
#include "certservice/server/ReadRequest.h"
#include "certservice/server/RequestContext.h"
#include "certservice/server/ServiceSettings.h"
#include "certservice/server/TlsConnection.h"

namespace zr {

class ClientConnection final : public DeviceTurns::Client {
public:
    using Clock = std::chrono::steady_clock;

    struct Wait {
        enum class For {
            Socket,  // the socket (`interest`: EventPoller interest) until `deadline`
            Device,  // its turn on the device; after `deadline`, a busy answer
            Nothing  // done: off the poller, then end it (which closes its socket)
        };
        For what = For::Nothing;
        uint32_t interest = 0;
        Clock::time_point deadline = Clock::time_point::max();
    };

    // A request that needs the device takes its turn in `device`, which
    // tells `back` (the loop that holds the connection) when it has run.
    ClientConnection(TlsConnection tls, Clock::time_point acceptedAt,
                     const ServiceSettings& settings, DeviceTurns& device,
                     DeviceTurns::Return& back);
    ~ClientConnection();
    ClientConnection(const ClientConnection&) = delete;
    ClientConnection& operator=(const ClientConnection&) = delete;

    // Its socket, open until the connection is destroyed (also once done).
    int fd() const { return tls_.fd(); }

    // Just accepted: what it waits for first (the client's first bytes).
    Wait Start();
    // The socket is ready, or failed: goes on as far as it can.
    Wait Resume();
    // The deadline of the current wait has passed: for the socket, or for
    // the device's turn (a busy answer, unless the turn has begun: then it
    // runs to its end).
    Wait Expire();
    // Its turn on the device has run (DeviceTurns told the loop).
    Wait DeviceDone();

    // DeviceTurns::Client
    RequestContext& DeviceRecord() override { return record_; }

private:
    enum class Stage { Accepted, Handshake, Read, Device, Write, Shutdown, Drain, Done };

    Wait Run();
    // The request has been read: on to the device, or straight to the answer.
    Wait RequestRead();
    Wait Answer();
    Wait Close();
    Wait OnSocket(TlsStep step, Clock::time_point deadline);

    TlsConnection tls_;
    const ServiceSettings& settings_;
    DeviceTurns& device_;
    DeviceTurns::Return& back_;
    // Its request's block is made once the request has been read.
    RequestContext record_;
    RequestReader reader_;
    Stage stage_ = Stage::Accepted;
    bool clientClosed_ = false;  // its end of the stream has been read
    Clock::time_point requestDeadline_;
    Clock::time_point answerDeadline_ = Clock::time_point::max();
    std::string answer_;
    size_t written_ = 0;
};

}  // namespace zr
