// The pairing values of master public keys, kept per key.
#include <array>
#include <cstring>
#include <mutex>

#include "sm9/Sm9Core.h"
#include "sm9/Sm9Params.h"

namespace zr::sm9 {

namespace {

// A handful of master keys is plenty: a process serves one or two
// authorities. Replacement is round-robin.
constexpr size_t kSlots = 8;
constexpr size_t kKeyLen = 1 + kG2Len;  // kind byte and the encoded key

class BaseCache {
public:
    uint32_t Get(const uint8_t* key, const G1& p, const G2& q, MasterBasePtr& out) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (const Slot& s : slots_) {
                if (s.base && std::memcmp(s.key, key, kKeyLen) == 0) {
                    out = s.base;
                    return ZR_OK;
                }
            }
        }
        // Computed outside the lock; two threads may both compute a new key
        // once, with the same result.
        auto base = std::make_shared<MasterBase>();
        const uint32_t rc = CheckedPairing(base->g, p, q);
        if (rc != ZR_OK) return rc;
        GtCombInit(base->comb, base->g);
        std::lock_guard<std::mutex> lock(mutex_);
        Slot& s = slots_[next_];
        next_ = (next_ + 1) % kSlots;
        std::memcpy(s.key, key, kKeyLen);
        s.base = base;
        out = std::move(base);
        return ZR_OK;
    }

    // Forgets every kept key; calls holding a value go on with their copy.
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        for (Slot& s : slots_) s = Slot{};
        next_ = 0;
    }

private:
    struct Slot {
        uint8_t key[kKeyLen];
        MasterBasePtr base;
    };
    std::mutex mutex_;
    std::array<Slot, kSlots> slots_{};
    size_t next_ = 0;
};

BaseCache& Cache() {
    static BaseCache cache;
    return cache;
}

}  // namespace

uint32_t SignBase(const G2& ppubS, MasterBasePtr& out) {
    uint8_t key[kKeyLen] = {'s'};
    G2ToBytes(key + 1, ppubS);
    return Cache().Get(key, SystemParams().p1, ppubS, out);
}

uint32_t EncBase(const G1& ppubE, MasterBasePtr& out) {
    uint8_t key[kKeyLen] = {'e'};
    G1ToBytes(key + 1, ppubE);
    return Cache().Get(key, ppubE, SystemParams().p2, out);
}

void ReleaseBases() {
    Cache().Clear();
}

}  // namespace zr::sm9
