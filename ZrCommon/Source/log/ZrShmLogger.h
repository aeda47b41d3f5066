// The process's side of the shared-memory log ring: a producer, and the
// consumer operations that a reading process uses.
#pragma once

#include <cstdint>
#include <memory>

#include "ZrKernelObject.h"
#include "ZrShareMem.h"
#include "log/ZrLogRing.h"

namespace zr {

inline constexpr char kLogRingName[] = "{ZrShmLogByLockfreeCirculayArray-4b1a}";
inline constexpr char kLogMutexName[] = "{ZrMutexForShmLog-4b1a}";

class CZrShmLogger {
public:
    // Makes the queue object and opens (or makes) the logger mutex; the
    // ring itself is opened by Open.
    CZrShmLogger();
    virtual ~CZrShmLogger();
    CZrShmLogger(const CZrShmLogger&) = delete;
    CZrShmLogger& operator=(const CZrShmLogger&) = delete;

    // Opens the ring, making it when no process has it; a ring of another
    // capacity is not used. True when open.
    bool Open(bool registerConsumer);
    // False when it was not open.
    bool Close();
    bool IsOpen() const;

    // True when the record is in the ring. When the ring is full the
    // oldest records are dropped: at once without a consumer, after about
    // 100 ms without progress from a registered one (which is then taken
    // for dead).
    bool Push(const uint8_t* record);

    // Consumer side: records (up to count) into buffer; 0 when empty or
    // not registered as consumer. Each call shows the consumer is alive.
    uint32_t Pop(uint8_t* buffer, uint32_t count);
    // Drops up to count records (all when count is 0).
    uint32_t Discard(uint32_t count);
    void Touch();

    CLockfreeArrayQueue* Queue() const { return queue_.get(); }

    static constexpr uint32_t kDropOnFull = 4096;
    static constexpr uint32_t kIdleRounds = 100;

private:
    ZrShareMem* region_ = nullptr;
    ZrHandle mutex_ = nullptr;
    bool opened_ = false;
    bool consumerRegistered_ = false;
    std::unique_ptr<CLockfreeArrayQueue> queue_;
};

}  // namespace zr
