#include "certservice/server/ClientConnection.h"

#include <openssl/crypto.h>

#include <utility>

#include "certservice/server/RequestAdapters.h"
#include "certservice/server/RequestTable.h"
#include "certservice/server/WriteAnswer.h"
#include "platform/net/EventPoller.h"

namespace zr {

namespace {

// The whole request, from the start of the TLS handshake to its last byte,
// must arrive within this time after the connection was accepted.
constexpr std::chrono::milliseconds kRequestDeadline(kRequestDeadlineMs);

}  // namespace

ClientConnection::ClientConnection(TlsConnection tls, Clock::time_point acceptedAt,
                                   const ServiceSettings& settings, DeviceTurns& device,
                                   DeviceTurns::Return& back)
    : tls_(std::move(tls)),
      settings_(settings),
      device_(device),
      back_(back),
      reader_(settings),
      requestDeadline_(acceptedAt + kRequestDeadline) {}

ClientConnection::~ClientConnection() {
    OPENSSL_cleanse(answer_.data(), answer_.size());
}

ClientConnection::Wait ClientConnection::OnSocket(TlsStep step, Clock::time_point deadline) {
    Wait w;
    w.what = Wait::For::Socket;
    w.interest = step == TlsStep::WantWrite ? platform::EventPoller::kWritable
                                            : platform::EventPoller::kReadable;
    w.deadline = deadline;
    return w;
}

ClientConnection::Wait ClientConnection::Close() {
    // The socket itself closes when the connection ends, after the loop has
    // taken it off its poller: closing a descriptor takes it off only when
    // no other process holds it, and a worker being started holds every
    // descriptor of the service for a moment. A closed connection still on
    // the poller then has its events come for a connection that is gone.
    stage_ = Stage::Done;
    return Wait();
}

ClientConnection::Wait ClientConnection::Start() {
    return Run();
}

ClientConnection::Wait ClientConnection::Resume() {
    // The handshake begins once the client has sent something (or closed).
    if (stage_ == Stage::Accepted) stage_ = Stage::Handshake;
    return Run();
}

ClientConnection::Wait ClientConnection::Run() {
    for (;;) {
        switch (stage_) {
            case Stage::Accepted:
                // Nothing is made for the connection until its first bytes.
                return OnSocket(TlsStep::WantRead, requestDeadline_);
            case Stage::Handshake: {
                const TlsStep step = tls_.Handshake();
                if (step == TlsStep::Done) {
                    stage_ = Stage::Read;
                    continue;
                }
                if (step == TlsStep::WantRead || step == TlsStep::WantWrite) {
                    return OnSocket(step, requestDeadline_);
                }
                record_.status = NET_TLS_FAILED;
                return Close();
            }
            case Stage::Read: {
                char chunk[kReadChunk];
                int n = 0;
                const TlsStep step = tls_.Read(chunk, static_cast<int>(reader_.NextReadSize()), &n);
                bool read = false;
                switch (step) {
                    case TlsStep::Done:
                        read = reader_.Add(chunk, static_cast<size_t>(n), record_);
                        OPENSSL_cleanse(chunk, sizeof chunk);
                        if (!read) continue;
                        return RequestRead();
                    case TlsStep::WantRead:
                    case TlsStep::WantWrite:
                        return OnSocket(step, requestDeadline_);
                    case TlsStep::Closed:
                        clientClosed_ = true;
                        return reader_.ClientClosed(record_) ? RequestRead() : Close();
                    case TlsStep::Failed:
                        return reader_.ReadFailed(record_) ? RequestRead() : Close();
                }
                return Close();
            }
            case Stage::Device: {
                // Nothing to do on the socket while the device works.
                Wait w;
                w.what = Wait::For::Device;
                return w;
            }
            case Stage::Write: {
                const TlsStep step = tls_.Write(answer_, &written_);
                if (step == TlsStep::Done) {
                    OPENSSL_cleanse(answer_.data(), answer_.size());
                    std::string().swap(answer_);  // its memory too, for the rest of the close
                    stage_ = Stage::Shutdown;
                    continue;
                }
                if (step == TlsStep::WantRead || step == TlsStep::WantWrite) {
                    return OnSocket(step, answerDeadline_);
                }
                return Close();
            }
            case Stage::Shutdown: {
                const TlsStep step = tls_.Shutdown();
                if (step == TlsStep::Done) {
                    // A client that has not closed its side may still be
                    // sending (more than its Content-Length, or the rest of a
                    // request that was refused unread): closing on unread
                    // bytes sends a reset, which destroys the answer before
                    // the client reads it.
                    if (clientClosed_) return Close();
                    stage_ = Stage::Drain;
                    continue;
                }
                if (step == TlsStep::WantRead || step == TlsStep::WantWrite) {
                    return OnSocket(step, answerDeadline_);
                }
                return Close();
            }
            case Stage::Drain: {
                const TlsStep step = tls_.Drain();
                if (step == TlsStep::WantRead) return OnSocket(step, answerDeadline_);
                return Close();
            }
            case Stage::Done:
                return Wait();
        }
    }
}

ClientConnection::Wait ClientConnection::Expire() {
    switch (stage_) {
        case Stage::Accepted:
        case Stage::Handshake:
            record_.status = NET_TLS_FAILED;
            return Close();
        case Stage::Read:
            return reader_.ReadFailed(record_) ? RequestRead() : Close();
        case Stage::Device:
            // Waited too long for its turn: a busy answer, unless its turn
            // has begun (then it runs to its end).
            if (device_.Withdraw(this)) {
                record_.status = NET_DEVICE_BUSY;
                return Answer();
            }
            return Run();
        default:
            return Close();
    }
}

ClientConnection::Wait ClientConnection::RequestRead() {
    if (record_.status == REQ_OK) {
        const RequestRow* row = record_.row();
        if (row != nullptr && row->needsDevice) {
            stage_ = Stage::Device;
            Wait w;
            w.what = Wait::For::Device;
            w.deadline = Clock::now() + std::chrono::milliseconds(settings_.deviceWaitLimitMs);
            // The record is the device's until the loop hears it is done.
            device_.Queue(this, &back_);
            return w;
        }
        // Answered here and now, never behind the device.
        DispatchRequest(record_, nullptr);
    }
    return Answer();
}

ClientConnection::Wait ClientConnection::DeviceDone() {
    return Answer();
}

ClientConnection::Wait ClientConnection::Answer() {
    if (!AnswerFor(record_, &answer_)) return Close();
    // The record may hold PINs; it is not needed any more.
    record_.Forget();
    written_ = 0;
    answerDeadline_ = Clock::now() + std::chrono::milliseconds(kAnswerTimeLimitMs);
    stage_ = Stage::Write;
    return Run();
}

}  // namespace zr
