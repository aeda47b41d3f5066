/*
 * Connects a process to the named shared log ring, with a named mutex serialising opening and
 * closing across processes. Open maps the region, attaches the queue and may register the caller
 * as a consumer. Push stores records and, when the ring stays full, drops the oldest ones. Pop,
 * Discard and Touch serve the consumer, and each refreshes the heartbeat that Push watches.
 */
#include "log/ZrShmLogger.h"

#include <chrono>
#include <thread>

#include "ZrError.h"
#include "log/ZrLogInternal.h"
#include "os/ZrShareMemInternal.h"

namespace zr {

CZrShmLogger::CZrShmLogger() : queue_(std::make_unique<CLockfreeArrayQueue>()) {
    if (ZrMutexOpen(kLogMutexName, &mutex_) != ZR_OK) ZrMutexCreate(kLogMutexName, &mutex_);
}

CZrShmLogger::~CZrShmLogger() {
    Close();
    if (mutex_ != nullptr) ZrMutexDestroy(mutex_);
}

bool CZrShmLogger::Open(bool registerConsumer) {
    if (queue_ == nullptr) return false;
    if (ZR_LOGGED(ZrMutexWait(mutex_, ZR_WAIT_INFINITE)) != ZR_OK) return false;
    // A second Open while open changes nothing, registers no consumer and returns true.
    if (!opened_) {
        bool existed = false;
        // 32768 slots of 5120 bytes plus the 0x40 header and the trailing byte make 167,772,225
        // bytes, which fits in 32 bits.
        const auto dataSize = static_cast<uint32_t>(LogRingDataSize(kLogRingCapacity));
        if (ZR_LOGGED(ShareMemOpen(kLogRingName, dataSize, &region_, &existed)) == ZR_OK) {
            uint8_t* data = nullptr;
            uint32_t size = 0;
            ZrShareMemGetData(region_, &data);
            ZrShareMemGetSize(region_, &size);
            // Attach refuses a ring of another capacity; the region is then closed and the logger
            // stays closed.
            if (queue_->Attach(data, size, kLogRingCapacity, existed)) {
                consumerRegistered_ = registerConsumer && queue_->RegisterConsumer();
                opened_ = true;
            } else {
                ZR_LOGGED(ZR_ERR_BAD_DATA);
                ZrShareMemClose(region_);
                region_ = nullptr;
            }
        }
    }
    ZrMutexRelease(mutex_);
    return opened_;
}

bool CZrShmLogger::Close() {
    if (!opened_) return false;
    const bool locked = ZrMutexWait(mutex_, ZR_WAIT_INFINITE) == ZR_OK;
    if (consumerRegistered_) queue_->UnregisterConsumer();
    queue_->Detach();
    ZrShareMemClose(region_);
    region_ = nullptr;
    opened_ = false;
    consumerRegistered_ = false;
    if (locked) ZrMutexRelease(mutex_);
    return true;
}

bool CZrShmLogger::IsOpen() const {
    return opened_ && queue_ != nullptr;
}

bool CZrShmLogger::Push(const uint8_t* record) {
    if (!IsOpen()) return false;
    uint32_t heartbeat = queue_->Heartbeat();
    uint32_t idle = 0;
    for (;;) {
        const int rc = queue_->Enqueue(record);
        if (rc == CLockfreeArrayQueue::kStored) return true;
        if (rc != CLockfreeArrayQueue::kFull) return false;
        // With no consumer nothing will empty the ring, so the oldest 4096 records are dropped at
        // once and the store is retried.
        if (queue_->ConsumerCount() == 0) {
            queue_->Discard(kDropOnFull);
            continue;
        }
        const uint32_t now = queue_->Heartbeat();
        // A changed heartbeat means a consumer is still reading, so waiting goes on with the idle
        // count reset.
        if (now != heartbeat) {
            std::this_thread::yield();
            idle = 0;
            heartbeat = now;
        } else if (++idle > kIdleRounds) {
            queue_->Discard(kDropOnFull);
            queue_->ResetConsumers();
            idle = 0;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
}

uint32_t CZrShmLogger::Pop(uint8_t* buffer, uint32_t count) {
    if (!IsOpen() || !consumerRegistered_) return 0;
    // Touch comes first, so even an empty ring shows this consumer alive to waiting producers.
    queue_->Touch();
    uint32_t n = count;
    return queue_->Dequeue(buffer, &n) == 0 ? n : 0;
}

uint32_t CZrShmLogger::Discard(uint32_t count) {
    if (!IsOpen()) return 0;
    queue_->Touch();
    return queue_->Discard(count == 0 ? kLogRingCapacity : count);
}

void CZrShmLogger::Touch() {
    if (IsOpen()) queue_->Touch();
}

}  // namespace zr
