#include "certservice/server/DeviceWorker.h"

#include <openssl/crypto.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/SanitizedBuild.h"
#include "certservice/server/CheckSignatures.h"
#include "certservice/server/ProviderState.h"
#include "certservice/server/RequestCodec.h"
#include "certservice/server/ServiceFolder.h"
#include "certservice/server/ServiceLog.h"
#include "certservice/server/WorkerLog.h"
#include "certservice/server/WorkerMessages.h"
#include "platform/confine/DeviceNodes.h"
#include "platform/confine/ProcessConfinement.h"
#include "platform/process/MessageChannel.h"
#include "platform/process/StopSignal.h"

namespace zr {

namespace {

constexpr int kGracefulEndMs = 2000;
// A new worker's start-up (loading the program, logging in again) does not
// count against the dispatch time limit, but is bounded too.
constexpr int kStartLimitMs = 30000;

constexpr char kPcscSocketVariable[] = "PCSCLITE_CSOCK_NAME";

// The PC/SC daemon's socket: where pcsc-lite's clients look for it.
std::string PcscSocket() {
    const char* named = std::getenv(kPcscSocketVariable);
    return named != nullptr && named[0] == '/' ? named : "/run/pcscd/pcscd.comm";
}

// What of the service's environment a worker gets, and nothing else (its
// other settings and secrets, the user's session and its sockets, the
// loader's LD_ variables, PATH and HOME): the locale and time zone that
// libraries write their texts by; what this program reads in the worker
// (the service's folder, the folder the provider is loaded from, the code
// page of "ANSI" text); in the checked build, the sanitizers' settings.
constexpr const char* kWorkerVariables[] = {
    // The locale and the time zone.
    "LANG", "LANGUAGE", "LC_ALL", "LC_ADDRESS", "LC_COLLATE", "LC_CTYPE", "LC_IDENTIFICATION",
    "LC_MEASUREMENT", "LC_MESSAGES", "LC_MONETARY", "LC_NAME", "LC_NUMERIC", "LC_PAPER",
    "LC_TELEPHONE", "LC_TIME", "TZ",
    // What this program reads in the worker.
    kServiceFolderVariable, "ZR_LIBRARY_DIR", "ZR_ANSI_CODEPAGE"};
constexpr const char* kSanitizerVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// The worker's environment: the variables above where the service has them,
// the token's state file (ProviderState.h) and, for a provider that uses
// PC/SC, the daemon's socket.
std::vector<std::string> WorkerEnvironment(const std::string& stateFile,
                                           const std::string& pcscSocket) {
    std::vector<std::string> env;
    const auto keep = [&env](const char* name) {
        if (const char* value = std::getenv(name); value != nullptr) {
            env.push_back(std::string(name) + "=" + value);
        }
    };
    for (const char* name : kWorkerVariables) keep(name);
    if (kSanitizedBuild) {
        for (const char* name : kSanitizerVariables) keep(name);
    }
    env.push_back(std::string(kTokenStateVariable) + "=" + stateFile);
    if (!pcscSocket.empty()) env.push_back(std::string(kPcscSocketVariable) + "=" + pcscSocket);
    return env;
}

}  // namespace

DeviceWorker::DeviceWorker(const ServiceSettings& settings) : settings_(settings) {
    if (settings_.providerUsesPcsc) pcscSocket_ = PcscSocket();
    const platform::ConfinementSupport support = platform::ProbeConfinement();
    privateView_ = support.privateView;
    for (const std::string& line :
         platform::MissingConfinementLayers(support, !pcscSocket_.empty())) {
        ServiceLog(line);
    }
    const ProviderStatePlace state = PlaceProviderState(FindServiceFolder());
    stateFile_ = state.file;
    stateError_ = state.error;
    if (!state.moved.empty()) ServiceLog(state.moved);
    if (!stateError_.empty()) ServiceLog(stateError_);
}

bool DeviceWorker::Start() {
    const std::string self = platform::CurrentExecutablePath();
    if (self.empty() || !stateError_.empty()) return false;
    std::vector<std::string> argv = {self, kDeviceWorkerArgument};
    if (!pcscSocket_.empty()) argv.insert(argv.end(), {kPcscSocketArgument, pcscSocket_});
    if (privateView_) argv.push_back(kPrivateViewArgument);
    platform::SpawnOptions options;
    options.withChannel = true;
    // It starts with nothing it did not ask for, whatever the service was
    // started with: a session of its own, without the service's terminal
    // (which it could read); standard input and output on /dev/null and
    // standard error a pipe to the service's log (WorkerLog.h); no other
    // descriptor but its channel; its own environment; / as its working
    // folder (its view's, where it has one); default signal handling and
    // an empty signal mask (ChildProcess.h). It sets its umask itself.
    options.detached = true;
    options.stderrFd = log_.Open();
    options.onlyItsDescriptors = true;
    options.ownEnvironmentOnly = true;
    options.extraEnv = WorkerEnvironment(stateFile_, pcscSocket_);
    options.workingDir = "/";
    devices_ = platform::TokenDeviceSnapshot();
    std::string error;
    if (options.stderrFd < 0 || !process_.Start(argv, options, &error)) {
        log_.Stop();
        return false;
    }
    if (!log_.Start(process_.pid())) {
        Release();
        return false;
    }
    // Credentials travel over the channel, never on a command line.
    SecureBytes setup{static_cast<uint8_t>(WorkerMessage::Setup)};
    PutText(&setup,
            std::string_view(settings_.deviceAuthKey.data(), settings_.deviceAuthKey.size()));
    PutText(&setup, std::string_view(settings_.adminPin.data(), settings_.adminPin.size()));
    PutText(&setup, loginDevice_);
    PutText(&setup, std::string_view(userPin_.data(), userPin_.size()));
    SecureBytes ready;
    // A worker that could not confine itself says why before it ends.
    const bool sent = platform::MessageChannel(process_.channel()).Send(setup.data(), setup.size());
    const Wait wait = Await(WorkerMessage::Ready, &ready, kStartLimitMs);
    if (!ready.empty() && ready[0] == static_cast<uint8_t>(WorkerMessage::Failed)) {
        const std::string why(ready.begin() + 1, ready.end());
        if (why != lastFailure_) ServiceLog("device worker: cannot confine itself: " + why);
        lastFailure_ = why;
    }
    if (!sent || wait != Wait::Ok) {
        Release();
        return false;
    }
    ByteReader in(ready.data() + 1, ready.size() - 1);
    if (!ReadLoginReport(in)) {
        Release();
        return false;
    }
    return true;
}

void DeviceWorker::Release(bool graceful) {
    if (!process_.started()) return;
    if (graceful) process_.CloseChannel();
    if (!graceful || !process_.WaitExit(kGracefulEndMs)) process_.Kill();
    process_ = platform::ChildProcess();
    log_.Stop();
}

DeviceWorker::Wait DeviceWorker::Await(WorkerMessage kind, SecureBytes* message, int timeLimitMs) {
    platform::MessageChannel channel(process_.channel());
    switch (channel.Receive(message, timeLimitMs, platform::StopFd())) {
        case platform::MessageChannel::Result::Message:
            return !message->empty() && (*message)[0] == static_cast<uint8_t>(kind) ? Wait::Ok
                                                                                    : Wait::Closed;
        case platform::MessageChannel::Result::Timeout:
            return Wait::TimedOut;
        case platform::MessageChannel::Result::Interrupted:
            return Wait::Stopped;
        default:
            return Wait::Closed;
    }
}

bool DeviceWorker::Hand(const SecureBytes& job, int timeLimitMs, Wait* wait,
                        std::chrono::steady_clock::time_point* sentAt) {
    // A worker that ended before it took the job (idle, or a moment before
    // the job arrived) has done nothing with it: a new one takes it. Only a
    // worker that ends with the job in hand fails it.
    // A worker that has not seen the token devices as they are now (a key
    // plugged in or out since it started) makes way for a new one.
    if (process_.started() && platform::TokenDeviceSnapshot() != devices_) Release(true);
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (process_.started() && process_.WaitExit(0)) {
            process_ = platform::ChildProcess();
            log_.Stop();
        }
        if (!process_.started() && !Start()) {
            *wait = Wait::Closed;
            return false;
        }
        SecureBytes taken;
        // The time limit runs from here: a new worker's start-up is not the
        // device's time.
        *sentAt = std::chrono::steady_clock::now();
        *wait = platform::MessageChannel(process_.channel()).Send(job.data(), job.size())
                    ? Await(WorkerMessage::Taken, &taken, timeLimitMs)
                    : Wait::Closed;
        if (*wait == Wait::Ok) return true;
        if (*wait != Wait::Closed) return false;
        Release();
    }
    return false;
}

void DeviceWorker::OpenAndDispatch(RequestContext& r) {
    // The user asked to forget the PIN: no later worker may receive it,
    // whatever becomes of this request.
    if (r.Is(RequestId::ClearCachePin)) ForgetLogin();

    const int limit = settings_.dispatchTimeLimitMs;
    SecureBytes message{static_cast<uint8_t>(WorkerMessage::Job)};
    EncodeRequestFields(r, FieldFlow::In, &message);
    Wait wait = Wait::Closed;
    std::chrono::steady_clock::time_point start;
    if (Hand(message, limit, &wait, &start)) {
        // The device-open and dispatch steps, answered in one message.
        const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
        wait = Await(WorkerMessage::Done, &message,
                     spent >= limit ? 0 : limit - static_cast<int>(spent));
    }
    if (wait == Wait::Ok) {
        ByteReader in(message.data() + 1, message.size() - 1);
        uint32_t opened = 0;
        if (!in.ReadU32Be(&opened)) {
            wait = Wait::Closed;
        } else if (opened != 0) {
            r.status = static_cast<int32_t>(opened);
            Release();
            return;
        } else if (!DecodeRequestFields(in, FieldFlow::Out, r) || !ReadLoginReport(in)) {
            wait = Wait::Closed;
        } else if (r.status == NET_WORKER_FAILED) {
            // The worker gave up on its provider (an answer of garbage).
            Release();
        } else {
            // Checked here, out of the provider's reach.
            CheckSignatures(r);
        }
    }
    if (wait != Wait::Ok) {
        // Kill first, then set the status, so nothing the worker still does
        // can reach the answer.
        Release();
        r.status = wait == Wait::TimedOut ? REQ_TIMEOUT : NET_WORKER_FAILED;
    }
}

bool DeviceWorker::ReadLoginReport(ByteReader& in) {
    uint8_t kind = 0;
    if (!in.ReadU8(&kind)) return false;
    switch (static_cast<LoginReport>(kind)) {
        case LoginReport::Unchanged:
            return true;
        case LoginReport::None:
            ForgetLogin();
            return true;
        case LoginReport::Set: {
            std::string device;
            SecureString pin;
            if (!ReadText(in, &device) || !ReadText(in, &pin)) return false;
            ForgetLogin();
            loginDevice_ = std::move(device);
            userPin_ = std::move(pin);
            return true;
        }
    }
    return false;
}

void DeviceWorker::ForgetLogin() {
    OPENSSL_cleanse(&userPin_[0], userPin_.capacity());
    userPin_.clear();
    loginDevice_.clear();
}

}  // namespace zr
