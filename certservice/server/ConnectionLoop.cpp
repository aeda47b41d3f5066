#include "certservice/server/ConnectionLoop.h"

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "certservice/device/RequestContext.h"
#include "certservice/server/DeviceWorker.h"
#include "certservice/server/ListenSocket.h"
#include "certservice/server/ReadRequest.h"
#include "certservice/server/ServerTls.h"
#include "certservice/server/ServiceSettings.h"
#include "certservice/server/TlsConnection.h"
#include "certservice/server/WriteAnswer.h"
#include "platform/net/TcpSocket.h"
#include "platform/process/StopSignal.h"

namespace zr {

namespace {

// Connections read or answered at once. Beyond this, new connections wait
// in the listen backlog until one ends (each ends by its own deadline).
constexpr size_t kMaxConnections = 128;

struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// The device steps, one request at a time, in the order in which the
// requests were read to their end. They run on one thread that lives as
// long as the service: the worker process is started from it, and the
// system ends a worker when the thread that started it ends.
class DeviceThread {
public:
    explicit DeviceThread(DeviceWorker& worker) : worker_(worker), thread_([this] { Run(); }) {}
    ~DeviceThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        queued_.notify_all();
        thread_.join();
    }

    // Queues the record and waits until its device steps are done.
    void OpenAndDispatch(RequestContext& record) {
        Job job{&record};
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(&job);
        queued_.notify_all();
        done_.wait(lock, [&] { return job.done; });
    }

private:
    struct Job {
        RequestContext* record;
        bool done = false;
    };

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) break;
            Job* job = queue_.front();
            queue_.pop_front();
            lock.unlock();
            worker_.OpenAndDispatch(*job->record);
            lock.lock();
            job->done = true;
            done_.notify_all();
        }
        worker_.Release(true);
    }

    DeviceWorker& worker_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable done_;
    std::deque<Job*> queue_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts when everything it uses is ready
};

// The threads of the connections being served.
class ConnectionThreads {
public:
    ~ConnectionThreads() { JoinAll(); }

    // Waits for a free place (false when the service is stopping first),
    // then runs `serve` on a new thread.
    template <typename Serve>
    bool Start(Serve serve) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (active_ >= kMaxConnections) {
            if (platform::StopRequested()) return false;
            ended_.wait_for(lock, std::chrono::milliseconds(100));
        }
        JoinEnded(lock);
        threads_.emplace_back();
        Entry& entry = threads_.back();
        ++active_;
        entry.thread = std::thread([this, &entry, serve = std::move(serve)]() mutable {
            serve();
            std::lock_guard<std::mutex> done(mutex_);
            entry.done = true;
            --active_;
            ended_.notify_all();
        });
        return true;
    }

    void JoinAll() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!threads_.empty()) {
            Entry& e = threads_.front();
            lock.unlock();
            e.thread.join();
            lock.lock();
            threads_.pop_front();
        }
    }

private:
    struct Entry {
        std::thread thread;
        bool done = false;
    };

    void JoinEnded(std::unique_lock<std::mutex>&) {
        for (auto it = threads_.begin(); it != threads_.end();) {
            if (it->done) {
                it->thread.join();  // it has ended: returns at once
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable ended_;
    std::list<Entry> threads_;
    size_t active_ = 0;
};

void ServeConnection(SSL_CTX* context, UniqueFd sock, TlsConnection::Clock::time_point deadline,
                     const ServiceSettings& settings, DeviceThread& device) {
    TlsConnection connection;
    if (!connection.Attach(context, std::move(sock))) return;
    connection.SetDeadline(deadline);
    auto record = std::make_unique<RequestContext>();
    ReadRequest(connection, *record, settings);
    if (record->status == NET_PEER_CLOSED) return;
    if (record->status == REQ_OK) device.OpenAndDispatch(*record);
    WriteAnswer(*record, connection);
}

// Only the service's own user may use the key through it; a connection
// from any other user's process is closed before anything is read.
bool FromOwnUser(int sock) {
    uint32_t uid = 0;
    return platform::LoopbackPeerUid(sock, &uid) && uid == platform::CurrentUid();
}

}  // namespace

int RunServer() {
    if (!platform::InstallStopSignals()) {
        std::fprintf(stderr, "TarvelCertSrv: cannot set up signal handling\n");
        return 1;
    }
    ServiceSettings settings;
    std::string error;
    if (!LoadServiceSettings(kSettingsFile, &settings, &error)) {
        std::fprintf(stderr, "TarvelCertSrv: %s\n", error.c_str());
        return 1;
    }
    std::unique_ptr<SSL_CTX, SslCtxFree> context(CreateServerContext(0));
    if (!context) return 1;
    if (LoadCertificates(context.get(), kServerPemFile, kServerPemFile) != 0) {
        std::fprintf(stderr, "TarvelCertSrv: cannot use the TLS credentials in %s and %s\n",
                     kServerPemFile, kChainPemFile);
        return 1;
    }
    UniqueFd listenSock;
    if (OpenListenSocket(kListenPort, &listenSock) != 0 ||
        StartListening(listenSock.get(), kListenBacklog) != 0) {
        std::fprintf(stderr, "TarvelCertSrv: cannot listen on %s:%u: %s\n", kListenAddress,
                     kListenPort, platform::LastSocketError().c_str());
        return 1;
    }
    std::printf("TarvelCertSrv listening on https://%s:%u/\n", kListenAddress, kListenPort);
    std::fflush(stdout);

    DeviceWorker worker(settings);
    {
        // Destroyed in reverse: the connections end first, then the device
        // thread, which ends the worker.
        DeviceThread device(worker);
        ConnectionThreads threads;
        while (!platform::StopRequested()) {
            UniqueFd sock;
            const platform::AcceptResult accepted =
                platform::Accept(listenSock.get(), platform::StopFd(), &sock);
            if (accepted != platform::AcceptResult::Accepted) continue;
            // The deadline runs from the moment the connection was taken.
            const auto deadline =
                TlsConnection::Clock::now() + std::chrono::milliseconds(kRequestDeadlineMs);
            if (!FromOwnUser(sock.get())) continue;
            auto serve = [ctx = context.get(), s = std::make_shared<UniqueFd>(std::move(sock)),
                          deadline, &settings, &device] {
                ServeConnection(ctx, std::move(*s), deadline, settings, device);
            };
            if (!threads.Start(std::move(serve))) break;
        }
        threads.JoinAll();
    }
    listenSock.reset();
    std::printf("TarvelCertSrv stopped\n");
    return 0;
}

}  // namespace zr
