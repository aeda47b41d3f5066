/*
 * Queued turns run one at a time in queue order on the thread this object starts. Each turn's
 * record goes to the worker, and then its Return is told. Queue, Withdraw and Stop share the deque
 * and the stop flag under one mutex.
 */
#include "certservice/server/DeviceTurns.h"

#include <algorithm>

namespace zr {

DeviceTurns::DeviceTurns(DeviceWorker& worker) : worker_(worker), thread_([this] { Run(); }) {}

void DeviceTurns::Queue(Client* client, Return* back) {
    std::lock_guard<std::mutex> lock(mutex_);
    waiting_.push_back({client, back});
    queued_.notify_one();
}

bool DeviceTurns::Withdraw(Client* client) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = std::find_if(waiting_.begin(), waiting_.end(),
                                 [client](const Turn& turn) { return turn.client == client; });
    if (it == waiting_.end()) return false;
    waiting_.erase(it);
    return true;
}

void DeviceTurns::Stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        // Cleared turns never run, and their Return is never told.
        waiting_.clear();
    }
    queued_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void DeviceTurns::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
        if (stopping_) {
            // Asked to end while this thread, which started it, still lives.
            lock.unlock();
            worker_.Release(true);
            return;
        }
        const Turn turn = waiting_.front();
        waiting_.pop_front();
        // Unlocked during dispatch so Queue and Withdraw never wait on the device. A popped turn
        // can no longer be withdrawn.
        lock.unlock();
        worker_.OpenAndDispatch(turn.client->DeviceRecord());
        turn.back->DeviceDone(turn.client);
        lock.lock();
    }
}

}  // namespace zr
