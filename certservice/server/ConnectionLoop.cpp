#include "certservice/server/ConnectionLoop.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/OsslPtr.h"
#include "certservice/server/ClientConnection.h"
#include "certservice/server/DeviceTurns.h"
#include "certservice/server/DeviceWorker.h"
#include "certservice/server/ListenSocket.h"
#include "certservice/server/RequestAdapters.h"
#include "certservice/server/ServerTls.h"
#include "certservice/server/ServiceFolder.h"
#include "certservice/server/ServiceLog.h"
#include "certservice/server/ServiceSettings.h"
#include "certservice/server/TlsConnection.h"
#include "platform/memory/FreedMemory.h"
#include "platform/net/EventPoller.h"
#include "platform/net/Socket.h"
#include "platform/net/TcpSocket.h"
#include "platform/process/RootProcesses.h"
#include "platform/process/StopSignal.h"
#include "platform/thread/Thread.h"

namespace zr {

namespace {

using Clock = ClientConnection::Clock;

// Event loops: one per processor the service may use, up to this many.
constexpr uint32_t kMaxLoops = 4;
// Connections open at once, over all loops (each lives at most its
// request deadline before it has a request, so the user's own programs
// cannot hold them for long). Beyond this, new ones wait in the listen
// backlog.
constexpr uint64_t kMaxConnections = 16384;
// Descriptors kept for everything else (the worker's channel, files).
constexpr uint64_t kSpareDescriptors = 64;
// After accept failed (out of descriptors, say), the next try.
constexpr std::chrono::milliseconds kAcceptRetry(50);
// What ended connections freed goes back to the system once they stop
// ending for this long, and while they keep ending at most this often (a
// look over the heap that holds each of its locks in turn).
constexpr int kReturnMemoryEveryMs = 1000;
constexpr std::chrono::seconds kReturnMemoryAnyway(5);

// Only the service's own user may use the key through it; a connection
// from any other user's process is closed before anything is read.
bool FromOwnUser(int sock) {
    uint32_t uid = 0;
    return platform::LoopbackPeerUid(sock, &uid) && uid == platform::CurrentUid();
}

int MillisecondsUntil(Clock::time_point t) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(t - Clock::now()).count();
    if (left <= 0) return 0;
    return left > 60000 ? 60000 : static_cast<int>(left);
}

// One thread that accepts connections and carries each through its steps
// as its socket allows, with every other connection of the loop. A
// connection takes its turn on the device itself; the device's thread tells
// the loop when the turn has run (DeviceDone), and the loop goes on with it.
class EventLoop final : public DeviceTurns::Return {
public:
    // `ended` counts the connections that ended, over all loops.
    EventLoop(int listenSock, SSL_CTX* context, const ServiceSettings& settings,
              DeviceTurns& device, size_t maxConnections, std::atomic<uint64_t>& ended)
        : listenSock_(listenSock),
          context_(context),
          settings_(settings),
          device_(device),
          maxConnections_(maxConnections),
          ended_(ended) {}

    bool Start() {
        if (!poller_.ok() ||
            !poller_.Add(listenSock_, platform::EventPoller::kReadable, &listenSock_, true)) {
            return false;
        }
        thread_ = std::thread([this] { Run(); });
        return true;
    }

    // Ends the loop and every connection it holds (after the device's
    // thread has ended: none is with the device any more).
    void Quit() {
        quit_ = true;
        poller_.Wake();
        if (thread_.joinable()) thread_.join();
    }

private:
    struct Held {
        std::unique_ptr<ClientConnection> connection;
        bool watched = false;  // registered with the poller
        Clock::time_point timer = Clock::time_point::max();
    };

    void Run() {
        platform::EventPoller::Event events[64];
        while (!quit_) {
            int timeout = timers_.empty() ? -1 : MillisecondsUntil(timers_.begin()->first);
            if (acceptPaused_) {
                const int retry = MillisecondsUntil(acceptRetryAt_);
                timeout = timeout < 0 ? retry : std::min(timeout, retry);
            }
            const int n = poller_.Wait(events, 64, timeout);
            for (int i = 0; i < n && !quit_; ++i) {
                if (events[i].tag == &listenSock_) {
                    AcceptWaiting();
                    continue;
                }
                auto* c = static_cast<ClientConnection*>(events[i].tag);
                Apply(c, c->Resume());
            }
            for (ClientConnection* c : TakeMail()) Apply(c, c->DeviceDone());
            const Clock::time_point now = Clock::now();
            while (!timers_.empty() && timers_.begin()->first <= now) {
                ClientConnection* c = timers_.begin()->second;
                SetTimer(c, held_[c], Clock::time_point::max());
                Apply(c, c->Expire());
            }
            if (acceptPaused_ && Clock::now() >= acceptRetryAt_ && held_.size() < maxConnections_) {
                acceptPaused_ = false;
                poller_.Add(listenSock_, platform::EventPoller::kReadable, &listenSock_, true);
            }
        }
        for (auto& [c, h] : held_) {
            if (h.watched) poller_.Remove(c->fd());
        }
        held_.clear();
        timers_.clear();
    }

    void AcceptWaiting() {
        // A few at a time, so that the other loops take their share.
        for (int i = 0; i < 16; ++i) {
            if (held_.size() >= maxConnections_) {
                PauseAccepting(Clock::now());
                return;
            }
            UniqueFd sock;
            const platform::PendingResult r = platform::AcceptPending(listenSock_, &sock);
            if (r == platform::PendingResult::Empty) return;
            if (r == platform::PendingResult::Failed) {
                PauseAccepting(Clock::now() + kAcceptRetry);
                return;
            }
            // The deadline runs from the moment the connection was taken.
            const Clock::time_point accepted = Clock::now();
            if (!FromOwnUser(sock.get())) continue;
            TlsConnection tls;
            if (!tls.Attach(context_, std::move(sock))) continue;
            auto connection = std::make_unique<ClientConnection>(std::move(tls), accepted,
                                                                 settings_, device_, *this);
            ClientConnection* c = connection.get();
            held_[c].connection = std::move(connection);
            Apply(c, c->Start());
        }
    }

    void PauseAccepting(Clock::time_point until) {
        if (!acceptPaused_) poller_.Remove(listenSock_);
        acceptPaused_ = true;
        acceptRetryAt_ = until;
    }

    // Follows what the connection now waits for.
    void Apply(ClientConnection* c, const ClientConnection::Wait& wait) {
        auto it = held_.find(c);
        if (it == held_.end()) return;
        Held& h = it->second;
        switch (wait.what) {
            case ClientConnection::Wait::For::Socket:
                if (h.watched) {
                    poller_.Change(c->fd(), wait.interest, c);
                } else {
                    h.watched = poller_.Add(c->fd(), wait.interest, c);
                }
                SetTimer(c, h, wait.deadline);
                return;
            case ClientConnection::Wait::For::Device:
                // Off the poller: a client that hangs up meanwhile would wake
                // the loop again and again.
                if (h.watched) poller_.Remove(c->fd());
                h.watched = false;
                SetTimer(c, h, wait.deadline);
                return;
            case ClientConnection::Wait::For::Nothing:
                // Off the poller while its socket is still open; erasing it
                // closes the socket.
                if (h.watched) poller_.Remove(c->fd());
                SetTimer(c, h, Clock::time_point::max());
                held_.erase(it);
                ended_.fetch_add(1, std::memory_order_relaxed);
                return;
        }
    }

    void SetTimer(ClientConnection* c, Held& h, Clock::time_point at) {
        if (h.timer != Clock::time_point::max()) timers_.erase({h.timer, c});
        h.timer = at;
        if (at != Clock::time_point::max()) timers_.insert({at, c});
    }

    // DeviceTurns::Return, on the device's thread: one of this loop's
    // connections has had its turn.
    void DeviceDone(DeviceTurns::Client* client) override {
        {
            std::lock_guard<std::mutex> lock(mailMutex_);
            mail_.push_back(static_cast<ClientConnection*>(client));
        }
        poller_.Wake();
    }

    std::vector<ClientConnection*> TakeMail() {
        std::lock_guard<std::mutex> lock(mailMutex_);
        std::vector<ClientConnection*> taken;
        taken.swap(mail_);
        return taken;
    }

    int listenSock_;
    SSL_CTX* context_;
    const ServiceSettings& settings_;
    DeviceTurns& device_;
    const size_t maxConnections_;
    std::atomic<uint64_t>& ended_;
    platform::EventPoller poller_;
    std::map<ClientConnection*, Held> held_;
    std::set<std::pair<Clock::time_point, ClientConnection*>> timers_;
    bool acceptPaused_ = false;
    Clock::time_point acceptRetryAt_;
    std::mutex mailMutex_;
    std::vector<ClientConnection*> mail_;
    std::atomic<bool> quit_{false};
    std::thread thread_;
};

}  // namespace

int RunServer() {
    if (!platform::InstallStopSignals()) {
        std::fprintf(stderr, "TarvelCertSrv: cannot set up signal handling\n");
        return 1;
    }
    const std::string folder = FindServiceFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "TarvelCertSrv: cannot find the folder of its own program file\n");
        return 1;
    }
    OpenServiceLog(folder);
    ServiceLogLine(std::string("starting ") + kServiceVersion + " in " + folder);
    std::string error;
    // An installed service cannot be looked into by other processes of its
    // user (it is not dumpable): its record in the system root is how the
    // installer, the restart and the uninstaller find and end it.
    if (!platform::KeepRootProcessRecord(&error)) {
        ServiceLog("cannot keep its record in the system root: " + error);
        return 1;
    }
    ServiceSettings settings;
    const std::string settingsFile = ServiceFile(folder, kSettingsFileName);
    if (!LoadServiceSettings(settingsFile, &settings, &error)) {
        // Looked for beside its program: say how to name another folder.
        const char* named = std::getenv(kServiceFolderVariable);
        if (named == nullptr || *named == 0) {
            error += std::string(" (") + kServiceFolderVariable +
                     " is unset: the service's folder is its program's own)";
        }
        ServiceLog(error);
        return 1;
    }
    for (const std::string& warning : settings.warnings) ServiceLog(warning);
    const std::string serverPem = ServiceFile(folder, kServerPemFileName);
    const std::string chainPem = ServiceFile(folder, kChainPemFileName);
    SslCtxPtr context(CreateServerContext(0));
    if (!context) return 1;
    if (LoadCertificates(context.get(), serverPem.c_str(), serverPem.c_str(), chainPem.c_str()) !=
        0) {
        ServiceLog("cannot use the TLS credentials in " + serverPem + " and " + chainPem);
        return 1;
    }
    UniqueFd listenSock;
    if (OpenListenSocket(kListenPort, &listenSock) != 0 ||
        StartListening(listenSock.get(), kListenBacklog) != 0 ||
        !platform::SetNonBlocking(listenSock.get(), true)) {
        ServiceLog(std::string("cannot listen on ") + kListenAddress + ":" +
                   std::to_string(kListenPort) + ": " + platform::LastSocketError());
        return 1;
    }
    const uint64_t descriptors = platform::RaiseOpenFileLimit(kMaxConnections + kSpareDescriptors);
    const uint64_t maxConnections = descriptors > 2 * kSpareDescriptors
                                        ? std::min(kMaxConnections, descriptors - kSpareDescriptors)
                                        : kSpareDescriptors;
    const uint32_t loops = std::min(platform::UsableProcessorCount(), kMaxLoops);
    platform::KeepHeapReturnable();
    ServiceLog(std::string("listening on https://") + kListenAddress + ":" +
                   std::to_string(kListenPort) + "/",
               true);

    // Destroyed in reverse: the loops end after the device's thread (which
    // hands its last request back to a loop), the worker after both.
    DeviceWorker worker(settings);
    bool started = true;
    {
        DeviceTurns device(worker);
        std::atomic<uint64_t> ended{0};
        std::vector<std::unique_ptr<EventLoop>> eventLoops;
        for (uint32_t i = 0; i < loops && started; ++i) {
            eventLoops.push_back(std::make_unique<EventLoop>(
                listenSock.get(), context.get(), settings, device, maxConnections / loops, ended));
            started = eventLoops.back()->Start();
        }
        // The main thread has nothing else to do: after connections ended,
        // it gives what they freed back to the system (a burst of them would
        // otherwise leave the service at its peak for good).
        uint64_t endedAtReturn = 0;
        uint64_t endedBefore = 0;
        auto returnedAt = std::chrono::steady_clock::now();
        while (started && !platform::StopRequested()) {
            platform::WaitSocket(platform::StopFd(), false, kReturnMemoryEveryMs, -1);
            const uint64_t endedNow = ended.load(std::memory_order_relaxed);
            const bool quiet = endedNow == endedBefore;
            endedBefore = endedNow;
            // Once connections stop ending (the burst is over), or now and
            // then while they keep ending.
            const auto now = std::chrono::steady_clock::now();
            if (endedNow != endedAtReturn && (quiet || now - returnedAt >= kReturnMemoryAnyway)) {
                platform::ReturnFreedMemory();
                endedAtReturn = endedNow;
                returnedAt = now;
            }
        }
        platform::StopListening(listenSock.get());
        device.Stop();
        for (auto& loop : eventLoops) loop->Quit();
    }
    worker.Release(true);
    listenSock.reset();
    if (!started) {
        ServiceLog("cannot start its connection loops");
        return 1;
    }
    ServiceLog("stopped", true);
    return 0;
}

}  // namespace zr
