/*
 * Exercises the lock-free record ring and the shared-memory logger built on it. The SmallRing
 * tests put a ring in a plain byte vector and write its header words directly to fake producers
 * that stall or die mid-copy: capacity at 0x00, index words at 0x04, 0x08 and 0x0C, consumer count
 * at 0x14, writer thread id at 0x18, and slots from 0x40. Records come from Record(), so every
 * reader can check all bytes against the sequence number in the first four.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "ZrCommon.h"
#include "log/ZrLogRing.h"
#include "log/ZrShmLogger.h"
#include "platform/thread/Thread.h"
#include "tests/ZrCommon/os/OsTest.h"

namespace {

using zr::CLockfreeArrayQueue;
using zr::kLogRecordSize;

// A ring of a few slots in ordinary memory, for the queue's own rules.
struct SmallRing {
    // The 0xEE fill shows whether a fresh Attach (existing=false) zeroes the region, and the size
    // is exactly LogRingDataSize, the only size Attach accepts.
    explicit SmallRing(uint32_t capacity) : memory(zr::LogRingDataSize(capacity), 0xEE) {
        EXPECT_TRUE(queue.Attach(memory.data(), memory.size(), capacity, false));
    }
    uint32_t Word(size_t offset) const {
        uint32_t v;
        std::memcpy(&v, memory.data() + offset, 4);
        return v;
    }
    void SetWord(size_t offset, uint32_t v) { std::memcpy(memory.data() + offset, &v, 4); }
    std::vector<uint8_t> memory;
    CLockfreeArrayQueue queue;
};

// Each byte is seq*31+i cut to eight bits, then the first four bytes are overwritten with seq;
// e.g. seq 2 gives byte 4 = 66. Any record can thus be checked whole against Record(SeqOf(rec)).
std::vector<uint8_t> Record(uint32_t seq) {
    std::vector<uint8_t> r(kLogRecordSize);
    for (size_t i = 0; i < r.size(); ++i) r[i] = static_cast<uint8_t>(seq * 31 + i);
    std::memcpy(r.data(), &seq, 4);
    return r;
}

// The same record with another sequence number, cheaper than Record().
const uint8_t* Stamp(std::vector<uint8_t>* record, uint32_t seq) {
    // Only the first four bytes change, so a stamped record no longer matches Record(seq) byte for
    // byte; it suits tests that check sequence numbers only.
    std::memcpy(record->data(), &seq, 4);
    return record->data();
}

uint32_t SeqOf(const uint8_t* record) {
    uint32_t seq;
    std::memcpy(&seq, record, 4);
    return seq;
}

// Every record read back whole, in order; returns their sequence numbers.
std::vector<uint32_t> Drain(CLockfreeArrayQueue& q) {
    std::vector<uint32_t> seqs;
    std::vector<uint8_t> buf(kLogRecordSize * 3);
    for (;;) {
        // n goes in as the most records wanted and comes back as the count copied; any nonzero
        // result ends the loop.
        uint32_t n = 3;
        if (q.Dequeue(buf.data(), &n) != 0) break;
        for (uint32_t k = 0; k < n; ++k) {
            const uint8_t* rec = buf.data() + k * kLogRecordSize;
            EXPECT_EQ(std::memcmp(rec, Record(SeqOf(rec)).data(), kLogRecordSize), 0);
            seqs.push_back(SeqOf(rec));
        }
    }
    return seqs;
}

// Attach refuses a capacity that is not a power of two, a size other than LogRingDataSize, and,
// with existing=true, a header whose capacity word differs from the one asked for.
TEST(LogRing, AttachChecksTheLayout) {
    std::vector<uint8_t> mem(zr::LogRingDataSize(8), 0xEE);
    CLockfreeArrayQueue q;
    EXPECT_FALSE(q.Attach(mem.data(), mem.size(), 6, false)) << "not a power of two";
    EXPECT_FALSE(q.Attach(mem.data(), mem.size() - 1, 8, false)) << "size";
    // mem is still all 0xEE, so the capacity word reads 0xEEEEEEEE and cannot match 8.
    EXPECT_FALSE(q.Attach(mem.data(), mem.size(), 8, true))
        << "existing ring of capacity 0xEEEEEEEE";
    ASSERT_TRUE(q.Attach(mem.data(), mem.size(), 8, false));
    EXPECT_EQ(mem[0], 8);
    EXPECT_EQ(mem[5], 0) << "a new ring is zeroed";
    EXPECT_EQ(mem.back(), 0);
    EXPECT_FALSE(q.Attach(mem.data(), mem.size(), 8, false)) << "attached already";
    CLockfreeArrayQueue other;
    // A second queue may join the header the first one wrote, but only with the same capacity, as
    // the 16 below shows.
    EXPECT_TRUE(other.Attach(mem.data(), mem.size(), 8, true));
    EXPECT_FALSE(CLockfreeArrayQueue().Attach(mem.data(), mem.size(), 16, true));
    q.Detach();
    EXPECT_EQ(q.Enqueue(Record(1).data()), CLockfreeArrayQueue::kNotStored);
    uint32_t n = 1;
    EXPECT_EQ(q.Dequeue(mem.data(), &n), 1);
}

// One slot always stays empty, so 8 slots hold 7 records; Discard drops the oldest and returns how
// many, 0 on an empty ring.
TEST(LogRing, HoldsCapacityMinusOneAndDiscardsOldest) {
    SmallRing ring(8);
    auto& q = ring.queue;
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(q.Enqueue(Record(i).data()), 0) << i;
    EXPECT_EQ(q.Enqueue(Record(7).data()), CLockfreeArrayQueue::kFull);
    EXPECT_EQ(q.RecordCount(), 7u);
    EXPECT_EQ(q.Discard(3), 3u);
    for (uint32_t i = 7; i < 10; ++i) EXPECT_EQ(q.Enqueue(Record(i).data()), 0) << i;
    EXPECT_EQ(Drain(q), (std::vector<uint32_t>{3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(q.RecordCount(), 0u);
    EXPECT_EQ(q.Discard(100), 0u);
    // The free-running indices wrap around without harm.
    ring.SetWord(0x04, 0xFFFFFFFE);
    ring.SetWord(0x08, 0xFFFFFFFE);
    ring.SetWord(0x0C, 0xFFFFFFFE);
    for (uint32_t i = 20; i < 25; ++i) EXPECT_EQ(q.Enqueue(Record(i).data()), 0);
    EXPECT_EQ(Drain(q), (std::vector<uint32_t>{20, 21, 22, 23, 24}));
}

// Unregistering at zero fails, registering at 0xFFFFFFFF fails instead of wrapping, and each Touch
// adds one to a heartbeat that starts at 0.
TEST(LogRing, ConsumerCountAndHeartbeat) {
    SmallRing ring(4);
    auto& q = ring.queue;
    EXPECT_FALSE(q.UnregisterConsumer());
    EXPECT_TRUE(q.RegisterConsumer());
    EXPECT_TRUE(q.RegisterConsumer());
    EXPECT_EQ(q.ConsumerCount(), 2u);
    EXPECT_TRUE(q.UnregisterConsumer());
    q.ResetConsumers();
    EXPECT_EQ(q.ConsumerCount(), 0u);
    ring.SetWord(0x14, 0xFFFFFFFF);
    EXPECT_FALSE(q.RegisterConsumer());
    q.Touch();
    q.Touch();
    EXPECT_EQ(q.Heartbeat(), 2u);
}

// A producer that reserved a slot and is still copying (its thread lives)
// is waited for; its half-copied slot is never published by another one.
TEST(LogRing, WaitsForAProducerThatIsStillCopying) {
    SmallRing ring(8);
    auto& q = ring.queue;
    ASSERT_EQ(q.Enqueue(Record(1).data()), 0);
    std::atomic<uint32_t> slowTid{0};
    std::atomic<bool> finish{false};
    std::thread slow([&] {
        slowTid = zr::platform::CurrentThreadId();
        while (!finish) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (slowTid == 0) std::this_thread::yield();
    // The slow producer holds slot 1: writer word set, reserve one ahead.
    ring.SetWord(0x18, slowTid);
    // Reserve word 2 with commit word still 1 leaves slot 1 reserved but unpublished, so the fast
    // producer gets slot 2 and must wait.
    ring.SetWord(0x04, 2);
    std::atomic<int> result{99};
    std::thread fast([&] { result = q.Enqueue(Record(3).data()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(result, 99) << "the fast producer waits";
    EXPECT_EQ(ring.Word(0x0C), 1u) << "nothing published past the slow producer's slot";
    // The slow producer finishes its copy and commits.
    const auto two = Record(2);
    // The slow producer's part is done by hand in its order: copy into slot 1 at 0x40 plus one
    // record size, raise the commit word, then clear the writer word.
    std::memcpy(ring.memory.data() + 0x40 + kLogRecordSize, two.data(), kLogRecordSize);
    ring.SetWord(0x0C, 2);
    ring.SetWord(0x18, 0);
    fast.join();
    finish = true;
    slow.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Drain(q), (std::vector<uint32_t>{1, 2, 3}));
}

// The writer word names a thread that has ended, so the next Enqueue does not wait; the
// half-written slot 1 never reaches Dequeue, and the writer word is cleared.
TEST(LogRing, ProducerThatDiedMidCopyIsSkippedUnpublished) {
    SmallRing ring(8);
    auto& q = ring.queue;
    ASSERT_EQ(q.Enqueue(Record(1).data()), 0);
    // A thread id that no longer runs: a child that has ended and was reaped.
    zr::test::ForkedChild child([](zr::test::ForkedChild&) { return 0; });
    // On Linux a process's main thread id equals its pid, so a reaped child's pid is a thread id
    // no longer running.
    const uint32_t deadTid = static_cast<uint32_t>(child.pid());
    child.Join();
    ring.SetWord(0x18, deadTid);
    ring.SetWord(0x04, 2);
    std::memset(ring.memory.data() + 0x40 + kLogRecordSize, 0xAB, 100);  // half a copy
    EXPECT_EQ(q.Enqueue(Record(3).data()), 0);
    EXPECT_EQ(Drain(q), (std::vector<uint32_t>{1, 3}));
    EXPECT_EQ(ring.Word(0x18), 0u);
}

// Four producers push 500 records each into 64 slots, retrying while full; all 2000 must arrive
// untorn and, per producer, in order.
TEST(LogRing, ProducerThreadsDoNotTearRecords) {
    SmallRing ring(64);
    auto& q = ring.queue;
    std::atomic<bool> stop{false};
    std::vector<uint32_t> seen;
    std::thread consumer([&] {
        std::vector<uint8_t> buf(kLogRecordSize * 4);
        while (!stop || q.RecordCount() != 0) {
            uint32_t n = 4;
            if (q.Dequeue(buf.data(), &n) != 0) continue;
            for (uint32_t k = 0; k < n; ++k) {
                const uint8_t* rec = buf.data() + k * kLogRecordSize;
                ASSERT_EQ(std::memcmp(rec, Record(SeqOf(rec)).data(), kLogRecordSize), 0);
                seen.push_back(SeqOf(rec));
            }
        }
    });
    std::vector<std::thread> producers;
    for (uint32_t t = 0; t < 4; ++t) {
        producers.emplace_back([&q, t] {
            for (uint32_t i = 0; i < 500; ++i) {
                const auto rec = Record(t * 1000 + i);
                while (q.Enqueue(rec.data()) != 0) std::this_thread::yield();
            }
        });
    }
    for (auto& p : producers) p.join();
    stop = true;
    consumer.join();
    ASSERT_EQ(seen.size(), 2000u);
    uint32_t last[4] = {0, 0, 0, 0};
    bool first[4] = {true, true, true, true};
    for (uint32_t s : seen) {
        const uint32_t t = s / 1000;
        EXPECT_TRUE(first[t] || s % 1000 == last[t] + 1) << "order of producer " << t;
        first[t] = false;
        last[t] = s % 1000;
    }
}

// With no consumer registered, Push keeps succeeding by dropping the oldest records; the bounds
// allow for drops in batches of up to 4096.
TEST(ShmLogger, WithoutConsumerThePushesDropTheOldest) {
    zr::CZrShmLogger producer;
    ASSERT_TRUE(producer.Open(false));
    auto rec = Record(0);
    for (uint32_t i = 0; i < 40000; ++i) ASSERT_TRUE(producer.Push(Stamp(&rec, i))) << i;
    EXPECT_LE(producer.Queue()->RecordCount(), 32767u);
    zr::CZrShmLogger consumer;
    ASSERT_TRUE(consumer.Open(true));
    std::vector<uint8_t> buf(kLogRecordSize * 256);
    uint32_t last = 0;
    uint32_t total = 0;
    for (uint32_t n; (n = consumer.Pop(buf.data(), 256)) != 0; total += n) {
        for (uint32_t k = 0; k < n; ++k) {
            const uint32_t seq = SeqOf(buf.data() + k * kLogRecordSize);
            // After the first record the sequence numbers run without a gap, so only the oldest
            // were dropped.
            EXPECT_TRUE(total + k == 0 || seq == last + 1);
            last = seq;
        }
    }
    EXPECT_EQ(last, 39999u) << "the newest records are kept";
    EXPECT_GT(total, 32767u - 4096u);
    EXPECT_LE(total, 32767u);
}

// A registered consumer that never pops makes the push after 32767 records wait about 100 ms, zero
// the consumer count, discard 4096 and store its own: 32767 - 4096 + 1 = 28672.
TEST(ShmLogger, StalledConsumerCostsAbout100ms) {
    zr::CZrShmLogger consumer;
    ASSERT_TRUE(consumer.Open(true));
    EXPECT_EQ(consumer.Queue()->ConsumerCount(), 1u);
    zr::CZrShmLogger producer;
    ASSERT_TRUE(producer.Open(false));
    auto rec = Record(0);
    for (uint32_t i = 0; i < 32767; ++i) ASSERT_TRUE(producer.Push(Stamp(&rec, i)));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(producer.Push(Record(99999).data()));
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    EXPECT_GE(ms, 90);
    // One wait of about 100 ms, not one per record or an endless one; the
    // bound leaves room for a busy machine.
    EXPECT_LT(ms, 10000);
    EXPECT_EQ(producer.Queue()->ConsumerCount(), 0u) << "the consumer is taken for dead";
    EXPECT_EQ(producer.Queue()->RecordCount(), 32767u - 4096u + 1u);
}

// Open(false) fails on a region holding a ring of another capacity, and a logger that failed to
// open refuses Push.
TEST(ShmLogger, RingOfAnotherCapacityIsNotUsed) {
    // Someone made the region with a ring of 16384 slots.
    ZrShareMem* shm = nullptr;
    const auto size = static_cast<uint32_t>(zr::LogRingDataSize(16384));
    ASSERT_EQ(ZrShareMemOpen(zr::kLogRingName, size, &shm), ZR_OK);
    uint8_t* data = nullptr;
    ZrShareMemGetData(shm, &data);
    CLockfreeArrayQueue q;
    ASSERT_TRUE(q.Attach(data, size, 16384, false));
    zr::CZrShmLogger logger;
    EXPECT_FALSE(logger.Open(false));
    EXPECT_FALSE(logger.Push(Record(1).data()));
    ZrShareMemClose(shm);
}

TEST(ShmLogger, SecondProcessSeesTheRecords) {
    zr::CZrShmLogger consumer;
    ASSERT_TRUE(consumer.Open(true));
    // The child's exit code names the failed step: 1 open, 2 push, 3 a capacity other than 32768.
    EXPECT_EQ(zr::test::RunInChild([] {
                  zr::CZrShmLogger producer;
                  if (!producer.Open(false)) return 1;
                  for (uint32_t i = 0; i < 10; ++i) {
                      if (!producer.Push(Record(i).data())) return 2;
                  }
                  return producer.Queue()->Capacity() == 32768 ? 0 : 3;
              }),
              0);
    std::vector<uint8_t> buf(kLogRecordSize * 16);
    // The consumer registered before the child ran, so all ten records wait in the ring, in push
    // order.
    ASSERT_EQ(consumer.Pop(buf.data(), 16), 10u);
    for (uint32_t k = 0; k < 10; ++k) {
        EXPECT_EQ(std::memcmp(buf.data() + k * kLogRecordSize, Record(k).data(), kLogRecordSize),
                  0);
    }
    EXPECT_EQ(consumer.Pop(buf.data(), 16), 0u);
}

}  // namespace
