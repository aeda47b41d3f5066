// The shared-memory log ring: fixed-size records in slots of a named region
// that producers of any process fill and a consumer process empties. The
// layout is shared with that consumer (little-endian, offsets in the ring's
// data, which follows the region's size word):
//   0x00 capacity (slots, a power of two)   0x04 reserve index
//   0x08 read index                         0x0C commit index
//   0x10 consumer heartbeat                 0x14 registered consumers
//   0x18 writer: thread id of the producer copying a record, 0 when none
//   0x40 slots of 5120 bytes; one zero byte after the last
// The indices run free; index i names slot i AND (capacity - 1). Records
// between read and commit are readable.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zr {

// One log record, the same bytes in the ring and in the log file: its
// fields little-endian at these offsets, the rest zero.
struct ZrLogRecord {
    static constexpr size_t kLevel = 0x0000;
    static constexpr size_t kFile = 0x0004;  // 128 bytes, zero-terminated
    static constexpr size_t kFileSize = 128;
    static constexpr size_t kTime = 0x0084;  // FILETIME, UTC
    static constexpr size_t kProcessId = 0x008C;
    static constexpr size_t kThreadId = 0x0090;
    static constexpr size_t kLine = 0x0094;
    static constexpr size_t kMessage = 0x0098;  // 4104 bytes, zero-terminated
    static constexpr size_t kMessageSize = 4104;
    static constexpr size_t kCounter = 0x10A0;  // performance counter

    uint8_t bytes[5120];
};

inline constexpr uint32_t kLogRecordSize = sizeof(ZrLogRecord);
inline constexpr uint32_t kLogRingCapacity = 32768;
inline constexpr uint32_t kLogRingHeaderSize = 0x40;

constexpr uint64_t LogRingDataSize(uint32_t capacity) {
    return static_cast<uint64_t>(capacity) * kLogRecordSize + kLogRingHeaderSize + 1;
}

class CLockfreeArrayQueue {
public:
    CLockfreeArrayQueue() = default;
    virtual ~CLockfreeArrayQueue() = default;
    CLockfreeArrayQueue(const CLockfreeArrayQueue&) = delete;
    CLockfreeArrayQueue& operator=(const CLockfreeArrayQueue&) = delete;

    // capacity a power of two and size its ring size; an existing ring must
    // hold that capacity, a new one is zeroed and gets it.
    bool Attach(uint8_t* data, uint64_t size, uint32_t capacity, bool openedExisting);
    void Detach();
    bool IsAttached() const;

    enum { kStored = 0, kFull = -1, kNotStored = 1 };
    // kStored, kFull, or kNotStored (not attached, or another producer has
    // been copying for longer than a producer waits).
    int Enqueue(const uint8_t* record);
    // 0 with *inoutCount records copied in order, -1 when empty, 1 when
    // not attached, the count is 0 or the buffer null.
    int Dequeue(uint8_t* buffer, uint32_t* inoutCount);
    // Drops up to min(count, capacity) readable records; how many it did.
    uint32_t Discard(uint32_t count);

    bool RegisterConsumer();
    bool UnregisterConsumer();
    void ResetConsumers();
    void Touch();
    uint32_t Heartbeat() const;
    uint32_t ConsumerCount() const;
    // Records between read and reserve.
    uint32_t RecordCount() const;
    uint32_t Capacity() const { return capacity_; }

    // How long a producer waits for one that is copying, when that one's
    // thread still runs.
    static constexpr uint32_t kWriterWaitMs = 1000;

private:
    uint32_t Load(size_t offset) const;
    void Store(size_t offset, uint32_t value);
    bool Cas(size_t offset, uint32_t expected, uint32_t desired);
    uint8_t* Slot(uint32_t index) const;
    bool ClaimWriter(uint32_t self);

    uint8_t* header_ = nullptr;
    uint32_t capacity_ = 0;
};

}  // namespace zr
