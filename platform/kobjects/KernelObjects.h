// Mutexes, events and shared-memory regions in the Windows sense, named so
// that several processes find the same object. They live in POSIX shared
// memory (/dev/shm) under names of our own:
//   - An object lives while a handle to it (one of the objects below) is
//     open in any process; after the last one closes, the next creation
//     makes a new, fresh object. Every handle holds a shared file lock on
//     the object, so an object left behind by processes that died is
//     recognised as dead and made anew.
//   - Objects are private to the user and to the system root (SystemRoot):
//     they are made with mode 0600, and a name found owned by another user
//     or open to others is refused ("access denied"). A namespace keeps a
//     lock file under <root>/kobjects, so no object can be made without a
//     usable root.
//   - Mutexes are robust: a thread that ends while owning one leaves it
//     abandoned, and the next waiter acquires it.
// Handles are not shared across fork(): a child opens its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace zr::platform {

inline constexpr uint32_t kWaitForever = 0xFFFFFFFFu;

enum class WaitStatus { kAcquired, kAbandoned, kTimeout, kFailed };

struct ObjectBlock;

// Recursive: the owning thread may wait on it again and must release it as
// often as it took it.
class Mutex {
public:
    // A mutex of this process alone.
    static uint32_t CreateUnnamed(std::unique_ptr<Mutex>* out);
    explicit Mutex(std::unique_ptr<ObjectBlock> block);
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    WaitStatus Wait(uint32_t milliseconds);
    // kErrNotOwner when the calling thread does not own it.
    uint32_t Release();

private:
    std::unique_ptr<ObjectBlock> block_;
};

// A manual-reset event: set, it releases every waiter until it is reset.
class Event {
public:
    static uint32_t CreateUnnamed(std::unique_ptr<Event>* out);
    explicit Event(std::unique_ptr<ObjectBlock> block);
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // kAcquired when set (or set while waiting), kTimeout otherwise.
    WaitStatus Wait(uint32_t milliseconds);
    void Set();
    void Reset();

private:
    std::unique_ptr<ObjectBlock> block_;
};

class SharedMemory {
public:
    // A zero-filled region of this process alone.
    static uint32_t CreateUnnamed(size_t size, std::unique_ptr<SharedMemory>* out);
    explicit SharedMemory(std::unique_ptr<ObjectBlock> block);
    ~SharedMemory();
    SharedMemory(const SharedMemory&) = delete;
    SharedMemory& operator=(const SharedMemory&) = delete;

    uint8_t* data() const;
    size_t size() const;

private:
    std::unique_ptr<ObjectBlock> block_;
};

class NamespaceGate;

// One set of names. Names are case-sensitive text of any characters.
class ObjectNamespace {
public:
    // Opens the namespace called `name`. Its lock file under
    // <root>/kobjects is made with the first object; the objects then fail
    // (access denied) when what stands under its name is not the user's.
    static uint32_t Open(std::string_view name, std::shared_ptr<ObjectNamespace>* out);
    ~ObjectNamespace();

    // Opens the mutex of that name or makes a new one (not owned);
    // *existed tells which.
    uint32_t CreateMutex(std::string_view name, std::unique_ptr<Mutex>* out, bool* existed);
    // kErrFileNotFound when no such mutex lives.
    uint32_t OpenMutex(std::string_view name, std::unique_ptr<Mutex>* out);
    // Made not set.
    uint32_t CreateEvent(std::string_view name, std::unique_ptr<Event>* out, bool* existed);
    uint32_t OpenEvent(std::string_view name, std::unique_ptr<Event>* out);
    // Opens the region of that name whole (whatever its size), or, when
    // none lives and `size` is not 0, makes a zero-filled one of `size`
    // bytes and runs `init` on it before any other process can see it.
    // Memory is reserved when the region is made, so a full /dev/shm fails
    // here (not enough memory) rather than at a later write.
    uint32_t OpenSharedMemory(std::string_view name, size_t size,
                              const std::function<void(uint8_t*, size_t)>& init,
                              std::unique_ptr<SharedMemory>* out, bool* existed);

    // The /dev/shm file name an object of this namespace has (kind 'm'
    // mutex, 'e' event, 's' region); for tests and diagnostics.
    std::string HostName(char kind, std::string_view name) const;

private:
    ObjectNamespace(std::string gatePath, std::string prefix);
    // The namespace's lock file, opened (and checked) with the first object.
    uint32_t Gate(std::shared_ptr<NamespaceGate>* out);
    uint32_t OpenBlock(char kind, std::string_view name, size_t createSize,
                       const std::function<void(uint8_t*, size_t)>& init,
                       std::unique_ptr<ObjectBlock>* out, bool* existed);
    uint32_t OpenBlockLocked(char kind, std::string_view name, size_t createSize,
                             const std::function<void(uint8_t*, size_t)>& init,
                             std::unique_ptr<ObjectBlock>* out, bool* existed);

    std::mutex gateMutex_;
    std::shared_ptr<NamespaceGate> gate_;
    std::string gatePath_;
    std::string prefix_;
};

}  // namespace zr::platform
