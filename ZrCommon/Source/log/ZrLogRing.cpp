#include "log/ZrLogRing.h"

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/thread/Thread.h"

namespace zr {
namespace {

constexpr size_t kCapacityField = 0x00;
constexpr size_t kReserve = 0x04;
constexpr size_t kRead = 0x08;
constexpr size_t kCommit = 0x0C;
constexpr size_t kHeartbeat = 0x10;
constexpr size_t kConsumers = 0x14;
constexpr size_t kWriter = 0x18;

// Set while this thread copies a record, to tell a signal handler that logs
// in the middle of it from a dead thread whose id this one inherited.
thread_local bool t_copying = false;

}  // namespace

uint32_t CLockfreeArrayQueue::Load(size_t offset) const {
    return __atomic_load_n(reinterpret_cast<uint32_t*>(header_ + offset), __ATOMIC_SEQ_CST);
}

void CLockfreeArrayQueue::Store(size_t offset, uint32_t value) {
    __atomic_store_n(reinterpret_cast<uint32_t*>(header_ + offset), value, __ATOMIC_SEQ_CST);
}

bool CLockfreeArrayQueue::Cas(size_t offset, uint32_t expected, uint32_t desired) {
    return __atomic_compare_exchange_n(reinterpret_cast<uint32_t*>(header_ + offset), &expected,
                                       desired, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
}

uint8_t* CLockfreeArrayQueue::Slot(uint32_t index) const {
    return header_ + kLogRingHeaderSize +
           static_cast<size_t>(index & (capacity_ - 1)) * kLogRecordSize;
}

bool CLockfreeArrayQueue::Attach(uint8_t* data, uint64_t size, uint32_t capacity,
                                 bool openedExisting) {
    if (data == nullptr || header_ != nullptr || capacity == 0 ||
        (capacity & (capacity - 1)) != 0 || size != LogRingDataSize(capacity)) {
        return false;
    }
    if (openedExisting) {
        if (__atomic_load_n(reinterpret_cast<uint32_t*>(data), __ATOMIC_SEQ_CST) != capacity) {
            return false;
        }
    } else {
        std::memset(data, 0, static_cast<size_t>(size));
        __atomic_store_n(reinterpret_cast<uint32_t*>(data), capacity, __ATOMIC_SEQ_CST);
    }
    header_ = data;
    capacity_ = capacity;
    return true;
}

void CLockfreeArrayQueue::Detach() {
    header_ = nullptr;
    capacity_ = 0;
}

bool CLockfreeArrayQueue::IsAttached() const {
    return header_ != nullptr && capacity_ != 0 && Load(kCapacityField) == capacity_;
}

// Producers copy one at a time: the writer word names the thread that
// copies. A record becomes readable only when its own producer commits it,
// so a slow producer is waited for (up to kWriterWaitMs, then the waiting
// record is dropped) and only a producer whose thread has died is taken
// over: the slot it reserved is given back unpublished.
bool CLockfreeArrayQueue::ClaimWriter(uint32_t self) {
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t spins = 0;; ++spins) {
        const uint32_t writer = Load(kWriter);
        if (writer == self && t_copying) return false;  // re-entered
        bool claimed = false;
        if (writer == self) {
            claimed = true;  // left by a dead thread that had this id
        } else if (writer == 0) {
            claimed = Cas(kWriter, 0, self);
        } else if (spins >= 1000) {
            if (!platform::ThreadIdAlive(writer)) {
                claimed = Cas(kWriter, writer, self);
            } else if (std::chrono::steady_clock::now() - start >
                       std::chrono::milliseconds(kWriterWaitMs)) {
                return false;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        } else {
            std::this_thread::yield();
        }
        if (claimed) {
            const uint32_t commit = Load(kCommit);
            if (Load(kReserve) != commit) Store(kReserve, commit);
            return true;
        }
    }
}

int CLockfreeArrayQueue::Enqueue(const uint8_t* record) {
    if (!IsAttached() || record == nullptr) return kNotStored;
    const uint32_t self = platform::CurrentThreadId();
    if (!ClaimWriter(self)) return kNotStored;
    t_copying = true;
    const uint32_t reserve = Load(kReserve);
    const uint32_t mask = capacity_ - 1;
    int result = kFull;
    if (((reserve + 1) & mask) != (Load(kRead) & mask) && Cas(kReserve, reserve, reserve + 1)) {
        std::memcpy(Slot(reserve), record, kLogRecordSize);
        Cas(kCommit, reserve, reserve + 1);
        result = kStored;
    }
    Cas(kWriter, self, 0);
    t_copying = false;
    return result;
}

int CLockfreeArrayQueue::Dequeue(uint8_t* buffer, uint32_t* inoutCount) {
    if (!IsAttached() || buffer == nullptr || inoutCount == nullptr || *inoutCount == 0) return 1;
    const uint32_t mask = capacity_ - 1;
    for (;;) {
        const uint32_t read = Load(kRead);
        const uint32_t commit = Load(kCommit);
        uint32_t n = (commit - read) & mask;
        if (n > *inoutCount) n = *inoutCount;
        if (n == 0) return -1;
        for (uint32_t k = 0; k < n; ++k) {
            std::memcpy(buffer + static_cast<size_t>(k) * kLogRecordSize, Slot(read + k),
                        kLogRecordSize);
        }
        // A producer that dropped old records meanwhile moved the read
        // index; the copies may then be stale, so they are made again.
        if (Cas(kRead, read, read + n)) {
            *inoutCount = n;
            return 0;
        }
    }
}

uint32_t CLockfreeArrayQueue::Discard(uint32_t count) {
    if (!IsAttached()) return 0;
    const uint32_t read = Load(kRead);
    uint32_t n = (Load(kCommit) - read) & (capacity_ - 1);
    if (count < n) n = count;
    return n != 0 && Cas(kRead, read, read + n) ? n : 0;
}

bool CLockfreeArrayQueue::RegisterConsumer() {
    if (!IsAttached()) return false;
    for (;;) {
        const uint32_t v = Load(kConsumers);
        if (v == 0xFFFFFFFFu) return false;
        if (Cas(kConsumers, v, v + 1)) return true;
    }
}

bool CLockfreeArrayQueue::UnregisterConsumer() {
    if (!IsAttached()) return false;
    for (;;) {
        const uint32_t v = Load(kConsumers);
        if (v == 0) return false;
        if (Cas(kConsumers, v, v - 1)) return true;
    }
}

void CLockfreeArrayQueue::ResetConsumers() {
    if (IsAttached()) Store(kConsumers, 0);
}

void CLockfreeArrayQueue::Touch() {
    if (IsAttached()) {
        __atomic_fetch_add(reinterpret_cast<uint32_t*>(header_ + kHeartbeat), 1u, __ATOMIC_SEQ_CST);
    }
}

uint32_t CLockfreeArrayQueue::Heartbeat() const {
    return IsAttached() ? Load(kHeartbeat) : 0;
}

uint32_t CLockfreeArrayQueue::ConsumerCount() const {
    return IsAttached() ? Load(kConsumers) : 0;
}

uint32_t CLockfreeArrayQueue::RecordCount() const {
    return IsAttached() ? (Load(kReserve) - Load(kRead)) & (capacity_ - 1) : 0;
}

}  // namespace zr
