#include "certservice/server/ConnectionLoop.h"

#include <openssl/ssl.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "certservice/device/RequestContext.h"
#include "certservice/server/DeviceWorker.h"
#include "certservice/server/ListenSocket.h"
#include "certservice/server/ReadRequest.h"
#include "certservice/server/ServerTls.h"
#include "certservice/server/ServiceFolder.h"
#include "certservice/server/ServiceSettings.h"
#include "certservice/server/TlsConnection.h"
#include "certservice/server/WriteAnswer.h"
#include "platform/net/TcpSocket.h"
#include "platform/process/StopSignal.h"

namespace zr {

namespace {

// Connections served at once, each by a thread of its own that waits for
// the next connection when it is done. Beyond this, new connections wait
// in the listen backlog until one ends (each ends by its own deadline).
constexpr int kConnectionThreads = 64;

struct SslCtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};

// The device steps, one request at a time, in the order in which the
// requests were read to their end (a ticket each, served in turn), on the
// connections' own threads.
class DeviceTurns {
public:
    explicit DeviceTurns(DeviceWorker& worker) : worker_(worker) {}

    void OpenAndDispatch(RequestContext& record) {
        std::unique_lock<std::mutex> lock(mutex_);
        const uint64_t ticket = next_++;
        turn_.wait(lock, [&] { return serving_ == ticket; });
        lock.unlock();
        worker_.OpenAndDispatch(record);
        lock.lock();
        ++serving_;
        turn_.notify_all();
    }

private:
    DeviceWorker& worker_;
    std::mutex mutex_;
    std::condition_variable turn_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
};

// A thread that lives as long as the service and runs what it is handed.
// The worker process is started from it: the system ends a worker when the
// thread that started it ends, and connection threads end all the time.
class StarterThread {
public:
    StarterThread() : thread_([this] { Run(); }) {}
    ~StarterThread() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        queued_.notify_all();
        thread_.join();
    }

    // Runs `task` there and waits for it.
    void RunThere(const std::function<void()>& task) {
        Job job{&task};
        std::unique_lock<std::mutex> lock(mutex_);
        queue_.push_back(&job);
        queued_.notify_all();
        done_.wait(lock, [&] { return job.done; });
    }

private:
    struct Job {
        const std::function<void()>* task;
        bool done = false;
    };

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            queued_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty()) return;
            Job* job = queue_.front();
            queue_.pop_front();
            lock.unlock();
            (*job->task)();
            lock.lock();
            job->done = true;
            done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable done_;
    std::deque<Job*> queue_;
    bool stopping_ = false;
    std::thread thread_;  // last: starts when everything it uses is ready
};

// Which of the idle connection threads waits in accept: one at a time, the
// one that became idle last (its stack and caches are still warm), while
// the others sleep until their turn.
class AcceptTurns {
public:
    // Blocks until the caller is the one to accept.
    void Lead() {
        std::unique_lock<std::mutex> lock(mutex_);
        if (leading_ && !stopping_) {
            std::condition_variable me;
            bool called = false;
            idle_.push_back({&me, &called});
            me.wait(lock, [&] { return called; });
        }
        leading_ = true;
    }
    // After accepting: the next idle thread takes over.
    void HandOver() {
        std::lock_guard<std::mutex> lock(mutex_);
        leading_ = false;
        if (!idle_.empty()) {
            const Waiter next = idle_.back();
            idle_.pop_back();
            *next.called = true;
            leading_ = true;
            next.cv->notify_one();
        }
    }
    // At stop: every thread goes on, now and later (and sees the stop).
    void ReleaseAll() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        for (const Waiter& w : idle_) {
            *w.called = true;
            w.cv->notify_one();
        }
        idle_.clear();
    }

private:
    struct Waiter {
        std::condition_variable* cv;
        bool* called;
    };
    std::mutex mutex_;
    std::vector<Waiter> idle_;
    bool leading_ = false;
    bool stopping_ = false;
};

void ServeConnection(SSL_CTX* context, UniqueFd sock, TlsConnection::Clock::time_point deadline,
                     const ServiceSettings& settings, DeviceTurns& device) {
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
    const std::string folder = FindServiceFolder();
    if (folder.empty()) {
        std::fprintf(stderr, "TarvelCertSrv: cannot find the folder of its own program file\n");
        return 1;
    }
    ServiceSettings settings;
    std::string error;
    if (!LoadServiceSettings(ServiceFile(folder, kSettingsFileName), &settings, &error)) {
        std::fprintf(stderr, "TarvelCertSrv: %s\n", error.c_str());
        return 1;
    }
    const std::string serverPem = ServiceFile(folder, kServerPemFileName);
    const std::string chainPem = ServiceFile(folder, kChainPemFileName);
    std::unique_ptr<SSL_CTX, SslCtxFree> context(CreateServerContext(0));
    if (!context) return 1;
    if (LoadCertificates(context.get(), serverPem.c_str(), serverPem.c_str(), chainPem.c_str()) !=
        0) {
        std::fprintf(stderr, "TarvelCertSrv: cannot use the TLS credentials in %s and %s\n",
                     serverPem.c_str(), chainPem.c_str());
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

    // Destroyed in reverse: the connections end first, then the worker, then
    // the thread that started it.
    StarterThread starter;
    DeviceWorker worker(settings);
    worker.SetStarter([&starter](const std::function<void()>& start) { starter.RunThere(start); });
    {
        DeviceTurns device(worker);
        AcceptTurns turns;
        std::vector<std::thread> threads;
        for (int i = 0; i < kConnectionThreads; ++i) {
            threads.emplace_back([&] {
                while (!platform::StopRequested()) {
                    UniqueFd sock;
                    turns.Lead();
                    const platform::AcceptResult accepted =
                        platform::StopRequested() ? platform::AcceptResult::Woken
                                                  : platform::AcceptNext(listenSock.get(), &sock);
                    turns.HandOver();
                    if (accepted == platform::AcceptResult::Failed) {
                        // Out of descriptors, say: try again a little later.
                        platform::WaitSocket(platform::StopFd(), false, 50, -1);
                    }
                    if (accepted != platform::AcceptResult::Accepted) continue;
                    // The deadline runs from the moment the connection was taken.
                    const auto deadline =
                        TlsConnection::Clock::now() + std::chrono::milliseconds(kRequestDeadlineMs);
                    if (!FromOwnUser(sock.get())) continue;
                    ServeConnection(context.get(), std::move(sock), deadline, settings, device);
                }
            });
        }
        while (!platform::StopRequested()) {
            platform::WaitSocket(platform::StopFd(), false, -1, -1);
        }
        platform::StopListening(listenSock.get());
        turns.ReleaseAll();
        for (std::thread& t : threads) t.join();
    }
    worker.Release(true);
    listenSock.reset();
    std::printf("TarvelCertSrv stopped\n");
    return 0;
}

}  // namespace zr
