#include "certservice/server/DeviceWorker.h"

#include <openssl/crypto.h>

#include <cstring>
#include <string>
#include <string_view>

#include "certservice/server/RequestCodec.h"
#include "platform/process/MessageChannel.h"
#include "platform/process/StopSignal.h"

namespace zr {

namespace {

constexpr int kGracefulEndMs = 2000;
// A new worker's start-up (loading the program) does not count against the
// dispatch time limit, but is bounded too.
constexpr int kStartLimitMs = 30000;

void PutText(SecureBytes* out, std::string_view text) {
    const uint32_t n = static_cast<uint32_t>(text.size());
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(n >> shift));
    out->insert(out->end(), text.begin(), text.end());
}

}  // namespace

bool DeviceWorker::Start() {
    const std::string self = platform::CurrentExecutablePath();
    platform::SpawnOptions options;
    options.withChannel = true;
    std::string error;
    bool started = false;
    const std::function<void()> start = [&] {
        started = !self.empty() && process_.Start({self, kDeviceWorkerArgument}, options, &error);
    };
    if (starter_) {
        starter_(start);
    } else {
        start();
    }
    if (!started) return false;
    // Credentials travel over the channel, never on a command line.
    SecureBytes setup{static_cast<uint8_t>(WorkerMessage::Setup)};
    PutText(&setup,
            std::string_view(settings_.deviceAuthKey.data(), settings_.deviceAuthKey.size()));
    PutText(&setup, std::string_view(settings_.adminPin.data(), settings_.adminPin.size()));
    PutText(&setup, std::string_view(userPin_.data(), userPin_.size()));
    SecureBytes ready;
    if (!platform::MessageChannel(process_.channel()).Send(setup.data(), setup.size()) ||
        Await(WorkerMessage::Ready, &ready, kStartLimitMs) != Wait::Ok) {
        Release();
        return false;
    }
    return true;
}

void DeviceWorker::Release(bool graceful) {
    if (!process_.started()) return;
    if (graceful) {
        process_.CloseChannel();
        if (process_.WaitExit(kGracefulEndMs)) return;
    }
    process_.Kill();
    process_ = platform::ChildProcess();
}

DeviceWorker::Wait DeviceWorker::Await(WorkerMessage kind, SecureBytes* message, int timeLimitMs) {
    platform::MessageChannel channel(process_.channel());
    switch (channel.Receive(message, timeLimitMs, platform::StopFd())) {
        case platform::MessageChannel::Result::Message:
            return !message->empty() && (*message)[0] == static_cast<uint8_t>(kind) ? Wait::Ok
                                                                                    : Wait::Failed;
        case platform::MessageChannel::Result::Timeout:
            return Wait::TimedOut;
        default:
            return Wait::Failed;
    }
}

void DeviceWorker::OpenAndDispatch(RequestContext& r) {
    // The user asked to forget the PIN: no later worker may receive it,
    // whatever becomes of this request.
    if (std::string_view(r.function) == "ClearCachePin") ForgetUserPin();

    SecureBytes message{static_cast<uint8_t>(WorkerMessage::Job)};
    EncodeRequestFields(r, FieldFlow::In, &message);
    // A worker that ended while idle has taken no request with it: a new
    // one takes this request. Only a worker that ends with the request in
    // hand fails it.
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (process_.started() && process_.WaitExit(0)) process_ = platform::ChildProcess();
        if (!process_.started() && !Start()) {
            r.status = NET_WORKER_FAILED;
            return;
        }
        sent = platform::MessageChannel(process_.channel()).Send(message.data(), message.size());
        if (!sent) Release();
    }
    if (!sent) {
        r.status = NET_WORKER_FAILED;
        return;
    }

    // The device-open and dispatch steps, answered in one message.
    Wait wait = Await(WorkerMessage::Done, &message, settings_.dispatchTimeLimitMs);
    if (wait == Wait::Ok) {
        ByteReader in(message.data() + 1, message.size() - 1);
        uint32_t opened = 0;
        if (!in.ReadU32Be(&opened)) {
            wait = Wait::Failed;
        } else if (opened != 0) {
            r.status = static_cast<int32_t>(opened);
            Release();
            return;
        } else if (!DecodeRequestFields(in, FieldFlow::Out, r)) {
            wait = Wait::Failed;
        }
    }
    if (wait != Wait::Ok) {
        // Kill first, then set the status, so nothing the worker still does
        // can reach the answer.
        Release();
        r.status = wait == Wait::TimedOut ? REQ_TIMEOUT : NET_WORKER_FAILED;
        return;
    }
    RememberUserPin(r);
}

void DeviceWorker::RememberUserPin(const RequestContext& r) {
    // The same changes as the device object in the worker makes to its copy.
    // The log-in adapters cache the PIN exactly when the log-in succeeded,
    // which they report as zero tries.
    const std::string_view fn = r.function;
    if (fn == "Login" && r.status == 0 && r.login.pinTryCount == 0) {
        SetUserPin(r.login.pin, sizeof r.login.pin);
    } else if (fn == "EXLoginByID" && r.status == 0 && r.exLoginByID.pinTryCount == 0) {
        SetUserPin(r.exLoginByID.pin, sizeof r.exLoginByID.pin);
    } else if (fn == "EXChangePinByID" && r.status == 0) {
        // A changed PIN replaces the cached one when that was the old PIN;
        // the old one would cost a try at every later log-in with it.
        const auto& b = r.exChangePinByID;
        const size_t oldLength = strnlen(b.oldPin, sizeof b.oldPin);
        if (userPin_.size() == oldLength &&
            CRYPTO_memcmp(userPin_.data(), b.oldPin, oldLength) == 0) {
            SetUserPin(b.newPin, sizeof b.newPin);
        }
    }
}

void DeviceWorker::SetUserPin(const char* pin, size_t width) {
    ForgetUserPin();
    userPin_.assign(pin, strnlen(pin, width));
}

void DeviceWorker::ForgetUserPin() {
    OPENSSL_cleanse(&userPin_[0], userPin_.capacity());
    userPin_.clear();
}

}  // namespace zr
