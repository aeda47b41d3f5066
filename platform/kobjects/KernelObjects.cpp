#include "platform/kobjects/KernelObjects.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "base/UniqueFd.h"
#include "platform/clock/Clock.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/sysroot/TrustedFolders.h"

namespace zr::platform {

// The gate serialises making, opening and closing objects of a namespace
// across processes (an exclusive lock on a file of its own) and threads (a
// mutex, since a file lock belongs to the open file, not the thread). With
// the gate held, "no other handle holds a lock on the object" means that
// the object is dead.
class NamespaceGate {
public:
    explicit NamespaceGate(UniqueFd fd) : fd_(std::move(fd)) {}
    // On a descriptor of our own, flock fails only when interrupted (then
    // it is taken again) or when the kernel has no memory for the lock; the
    // thread mutex still serialises this process then.
    void Lock() {
        mutex_.lock();
        while (flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    void Unlock() {
        (void)flock(fd_.get(), LOCK_UN);
        mutex_.unlock();
    }

private:
    UniqueFd fd_;
    std::mutex mutex_;
};

namespace {

class GateLock {
public:
    explicit GateLock(NamespaceGate* gate) : gate_(gate) {
        if (gate_ != nullptr) gate_->Lock();
    }
    ~GateLock() {
        if (gate_ != nullptr) gate_->Unlock();
    }
    GateLock(const GateLock&) = delete;
    GateLock& operator=(const GateLock&) = delete;

private:
    NamespaceGate* gate_;
};

constexpr uint32_t kMutexMagic = 0x5A524D58;  // "ZRMX"
constexpr uint32_t kEventMagic = 0x5A524556;  // "ZREV"

struct MutexState {
    uint32_t magic;
    pthread_mutex_t mutex;
};

struct EventState {
    uint32_t magic;
    // Bit 0: set. The bits above count the sets, so that a waiter woken by
    // a set that was reset at once still sees that it happened.
    uint32_t word;
};

uint64_t Fnv1a(std::string_view text, uint64_t h = 0xcbf29ce484222325ull) {
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

std::string Hex64(uint64_t v) {
    static const char* digits = "0123456789abcdef";
    std::string s(16, '0');
    for (int i = 15; i >= 0; --i, v >>= 4) s[static_cast<size_t>(i)] = digits[v & 15];
    return s;
}

// Object names may hold any character; /dev/shm file names may not hold a
// slash and are at most 255 bytes. Unusual bytes are escaped, and a long
// name keeps its start and gets a hash of the whole.
std::string EscapeName(std::string_view name) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            std::strchr("._-{}", c) != nullptr) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(digits[c >> 4]);
            out.push_back(digits[c & 15]);
        }
    }
    if (out.size() > 200) out = out.substr(0, 150) + "~" + Hex64(Fnv1a(name));
    return out;
}

std::string RootKey() {
    std::string root = SystemRoot();
    std::error_code ec;
    const auto canonical = std::filesystem::weakly_canonical(root, ec);
    if (!ec) root = canonical.string();
    return root;
}

// The file must be the user's own and closed to everyone else.
uint32_t CheckOwnFile(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return SysErrorFromErrno(errno);
    if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) {
        return kErrAccessDenied;
    }
    return kErrSuccess;
}

// ftruncate leaves a sparse file whose pages are only found missing at the
// first write (SIGBUS); reserve them now so that lack of room is an error.
uint32_t Reserve(int fd, size_t size) {
    if (ftruncate(fd, static_cast<off_t>(size)) != 0) return SysErrorFromErrno(errno);
    const int rc = posix_fallocate(fd, 0, static_cast<off_t>(size));
    if (rc == ENOSPC || rc == ENOMEM || rc == EFBIG) return kErrNotEnoughMemory;
    return rc == 0 || rc == EOPNOTSUPP || rc == EINVAL ? kErrSuccess : SysErrorFromErrno(rc);
}

long Futex(uint32_t* addr, int op, uint32_t val, const timespec* timeout) {
    return syscall(SYS_futex, addr, op, val, timeout, nullptr, 0);
}

uint32_t AtomicLoad(const uint32_t* p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}

int64_t MonotonicMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void InitMutex(uint8_t* view, bool shared) {
    auto* state = new (view) MutexState{};
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_setpshared(&attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE);
    pthread_mutex_init(&state->mutex, &attr);
    pthread_mutexattr_destroy(&attr);
    __atomic_store_n(&state->magic, kMutexMagic, __ATOMIC_RELEASE);
}

void InitEvent(uint8_t* view) {
    auto* state = reinterpret_cast<EventState*>(view);
    state->word = 0;
    __atomic_store_n(&state->magic, kEventMagic, __ATOMIC_RELEASE);
}

}  // namespace

// One mapped object: the file (absent for an unnamed object), its mapping
// and the gate of its namespace.
struct ObjectBlock {
    std::shared_ptr<NamespaceGate> gate;
    std::string hostName;
    UniqueFd fd;
    uint8_t* view = nullptr;
    size_t size = 0;
    // A robust mutex that a thread of this process still owns is linked
    // into that thread's robust list through its memory, so the mapping
    // must stay for the life of the process.
    bool keepMapping = false;
    // Waits minus releases of a mutex through this handle.
    std::atomic<int32_t> held{0};
    // A forked child shares the open file (and its lock) with this process
    // and must not take the name away from it.
    pid_t owner = getpid();

    ~ObjectBlock();
    // Gives up the file: the last handle of any process removes the name,
    // so the next creation makes a fresh object. Called with the gate held.
    void CloseFile() {
        if (!fd) return;
        if (getpid() == owner && flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
            // A name that stays is found dead (unlocked) by the next opener,
            // which removes it then.
            (void)shm_unlink(hostName.c_str());
        }
        fd.reset();
    }
};

namespace {

// A shared lock marks the object alive for as long as a handle holds it.
// 0, or errno's value.
int SharedLock(int fd) {
    while (flock(fd, LOCK_SH) != 0) {
        if (errno != EINTR) return errno;
    }
    return 0;
}

// The named blocks of this process. A process that ends normally gives up
// the ones still open, as Windows closes a process's handles when it ends;
// otherwise an object (a 160 MiB log ring) would stay in /dev/shm until the
// next process that opens its name finds it dead.
struct OpenBlocks {
    std::mutex mutex;
    std::vector<ObjectBlock*> blocks;
};

OpenBlocks& Registry() {
    // Never destroyed: blocks may close after static destruction began.
    static OpenBlocks* registry = [] {
        auto* r = new OpenBlocks();
        std::atexit([] {
            OpenBlocks& all = Registry();
            std::lock_guard<std::mutex> lock(all.mutex);
            for (ObjectBlock* block : all.blocks) {
                GateLock gate(block->gate.get());
                block->CloseFile();
            }
            all.blocks.clear();
        });
        return r;
    }();
    return *registry;
}

void Register(ObjectBlock* block) {
    OpenBlocks& all = Registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.blocks.push_back(block);
}

void Unregister(ObjectBlock* block) {
    OpenBlocks& all = Registry();
    std::lock_guard<std::mutex> lock(all.mutex);
    all.blocks.erase(std::remove(all.blocks.begin(), all.blocks.end(), block), all.blocks.end());
}

}  // namespace

ObjectBlock::~ObjectBlock() {
    if (gate != nullptr) Unregister(this);
    GateLock lock(gate.get());
    if (view != nullptr && !keepMapping) munmap(view, size);
    CloseFile();
}

namespace {

uint32_t MapUnnamed(size_t size, std::unique_ptr<ObjectBlock>* out) {
    void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (view == MAP_FAILED) return SysErrorFromErrno(errno);
    auto block = std::make_unique<ObjectBlock>();
    block->view = static_cast<uint8_t*>(view);
    block->size = size;
    *out = std::move(block);
    return kErrSuccess;
}

}  // namespace

// ---- Mutex

uint32_t Mutex::CreateUnnamed(std::unique_ptr<Mutex>* out) {
    std::unique_ptr<ObjectBlock> block;
    const uint32_t rc = MapUnnamed(sizeof(MutexState), &block);
    if (rc != kErrSuccess) return rc;
    InitMutex(block->view, false);
    *out = std::make_unique<Mutex>(std::move(block));
    return kErrSuccess;
}

Mutex::Mutex(std::unique_ptr<ObjectBlock> block) : block_(std::move(block)) {}

Mutex::~Mutex() {
    if (block_->held.load() != 0) block_->keepMapping = true;
}

WaitStatus Mutex::Wait(uint32_t milliseconds) {
    auto* state = reinterpret_cast<MutexState*>(block_->view);
    int rc;
    if (milliseconds == kWaitForever) {
        rc = pthread_mutex_lock(&state->mutex);
    } else if (milliseconds == 0) {
        rc = pthread_mutex_trylock(&state->mutex);
        if (rc == EBUSY) rc = ETIMEDOUT;
    } else {
        const timespec deadline = MonotonicDeadline(milliseconds);
        rc = pthread_mutex_clocklock(&state->mutex, CLOCK_MONOTONIC, &deadline);
    }
    switch (rc) {
        case 0:
            block_->held.fetch_add(1);
            return WaitStatus::kAcquired;
        case EOWNERDEAD:
            pthread_mutex_consistent(&state->mutex);
            block_->held.fetch_add(1);
            return WaitStatus::kAbandoned;
        case ETIMEDOUT:
            return WaitStatus::kTimeout;
        default:
            return WaitStatus::kFailed;
    }
}

uint32_t Mutex::Release() {
    auto* state = reinterpret_cast<MutexState*>(block_->view);
    const int rc = pthread_mutex_unlock(&state->mutex);
    if (rc == EPERM) return kErrNotOwner;
    if (rc != 0) return SysErrorFromErrno(rc);
    block_->held.fetch_sub(1);
    return kErrSuccess;
}

// ---- Event

uint32_t Event::CreateUnnamed(std::unique_ptr<Event>* out) {
    std::unique_ptr<ObjectBlock> block;
    const uint32_t rc = MapUnnamed(sizeof(EventState), &block);
    if (rc != kErrSuccess) return rc;
    InitEvent(block->view);
    *out = std::make_unique<Event>(std::move(block));
    return kErrSuccess;
}

Event::Event(std::unique_ptr<ObjectBlock> block) : block_(std::move(block)) {}
Event::~Event() = default;

WaitStatus Event::Wait(uint32_t milliseconds) {
    auto* word = &reinterpret_cast<EventState*>(block_->view)->word;
    uint32_t seen = AtomicLoad(word);
    const uint32_t sets = seen >> 1;
    const int64_t deadline = MonotonicMs() + milliseconds;
    for (;;) {
        if ((seen & 1) != 0 || (seen >> 1) != sets) return WaitStatus::kAcquired;
        timespec left{};
        const timespec* timeout = nullptr;
        if (milliseconds != kWaitForever) {
            const int64_t ms = deadline - MonotonicMs();
            if (ms <= 0) return WaitStatus::kTimeout;
            left.tv_sec = ms / 1000;
            left.tv_nsec = (ms % 1000) * 1000000;
            timeout = &left;
        }
        if (Futex(word, FUTEX_WAIT, seen, timeout) != 0 && errno != EAGAIN && errno != EINTR &&
            errno != ETIMEDOUT) {
            return WaitStatus::kFailed;
        }
        seen = AtomicLoad(word);
    }
}

void Event::Set() {
    auto* word = &reinterpret_cast<EventState*>(block_->view)->word;
    uint32_t seen = AtomicLoad(word);
    while ((seen & 1) == 0) {
        if (__atomic_compare_exchange_n(word, &seen, (seen + 2) | 1, false, __ATOMIC_ACQ_REL,
                                        __ATOMIC_ACQUIRE)) {
            Futex(word, FUTEX_WAKE, INT_MAX, nullptr);
            return;
        }
    }
}

void Event::Reset() {
    __atomic_fetch_and(&reinterpret_cast<EventState*>(block_->view)->word, ~1u, __ATOMIC_ACQ_REL);
}

// ---- SharedMemory

uint32_t SharedMemory::CreateUnnamed(size_t size, std::unique_ptr<SharedMemory>* out) {
    if (size == 0) return kErrInvalidParameter;
    std::unique_ptr<ObjectBlock> block;
    const uint32_t rc = MapUnnamed(size, &block);
    if (rc != kErrSuccess) return rc;
    *out = std::make_unique<SharedMemory>(std::move(block));
    return kErrSuccess;
}

SharedMemory::SharedMemory(std::unique_ptr<ObjectBlock> block) : block_(std::move(block)) {}
SharedMemory::~SharedMemory() = default;
uint8_t* SharedMemory::data() const {
    return block_->view;
}
size_t SharedMemory::size() const {
    return block_->size;
}

// ---- ObjectNamespace

ObjectNamespace::ObjectNamespace(std::string gatePath, std::string prefix)
    : gatePath_(std::move(gatePath)), prefix_(std::move(prefix)) {}

ObjectNamespace::~ObjectNamespace() = default;

uint32_t ObjectNamespace::Open(std::string_view name, std::shared_ptr<ObjectNamespace>* out) {
    // The user and the system root are part of every object's name: tests
    // with roots of their own, and other users, never meet each other's
    // objects.
    const std::string root = RootKey();
    if (root.empty()) return kErrPathNotFound;
    std::string key = root;
    key.push_back('\0');
    key.append(name);
    const std::string prefix = "/zr" + std::to_string(geteuid()) + "-" + Hex64(Fnv1a(key));
    out->reset(new ObjectNamespace(root + "/kobjects/" + EscapeName(name) + ".gate", prefix));
    return kErrSuccess;
}

uint32_t ObjectNamespace::Gate(std::shared_ptr<NamespaceGate>* out) {
    std::lock_guard<std::mutex> lock(gateMutex_);
    if (gate_ == nullptr) {
        // A file in the system root: the user's own, and gone with the root.
        // Made with the first object, so that starting the library writes
        // nothing.
        if (!EnsureSystemRoot()) return kErrPathNotFound;
        const std::string folder = gatePath_.substr(0, gatePath_.rfind('/'));
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return SysErrorFromErrno(errno);
        // Ours, and on a way nobody else can change (TrustedFolders.h).
        if (const uint32_t rc = CheckTrustedFolder(folder); rc != kErrSuccess) return rc;
        UniqueFd fd(open(gatePath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd) return SysErrorFromErrno(errno);
        if (const uint32_t rc = CheckOwnFile(fd.get()); rc != kErrSuccess) return rc;
        gate_ = std::make_shared<NamespaceGate>(std::move(fd));
    }
    *out = gate_;
    return kErrSuccess;
}

std::string ObjectNamespace::HostName(char kind, std::string_view name) const {
    return prefix_ + "-" + kind + "-" + EscapeName(name);
}

uint32_t ObjectNamespace::OpenBlock(char kind, std::string_view name, size_t createSize,
                                    const std::function<void(uint8_t*, size_t)>& init,
                                    std::unique_ptr<ObjectBlock>* out, bool* existed) {
    std::shared_ptr<NamespaceGate> gate;
    uint32_t rc = Gate(&gate);
    if (rc != kErrSuccess) return rc;
    {
        GateLock lock(gate.get());
        rc = OpenBlockLocked(kind, name, createSize, init, out, existed);
    }
    // Registered outside the gate: the exit handler takes the registry's
    // lock before the gate's.
    if (rc == kErrSuccess) Register(out->get());
    return rc;
}

uint32_t ObjectNamespace::OpenBlockLocked(char kind, std::string_view name, size_t createSize,
                                          const std::function<void(uint8_t*, size_t)>& init,
                                          std::unique_ptr<ObjectBlock>* out, bool* existed) {
    // A failure below closes the block (and removes a name it made) while
    // the caller still holds the gate.
    auto block = std::make_unique<ObjectBlock>();
    block->hostName = HostName(kind, name);
    const char* host = block->hostName.c_str();

    UniqueFd found(shm_open(host, O_RDWR | O_CLOEXEC, 0));
    if (!found && errno != ENOENT) return SysErrorFromErrno(errno);
    if (found) {
        const uint32_t rc = CheckOwnFile(found.get());
        if (rc != kErrSuccess) return rc;
        if (flock(found.get(), LOCK_EX | LOCK_NB) == 0) {
            // Nobody holds it: left behind by processes that died.
            (void)shm_unlink(host);  // a fresh object is made below either way
            found.reset();
        } else if (const int err = SharedLock(found.get()); err != 0) {
            return SysErrorFromErrno(err);
        }
    }
    *existed = found.valid();
    int fd = found.get();
    if (*existed) {
        struct stat st {};
        if (fstat(fd, &st) != 0) return SysErrorFromErrno(errno);
        block->fd = std::move(found);
        block->size = static_cast<size_t>(st.st_size);
    } else {
        if (createSize == 0) return kErrFileNotFound;
        block->fd.reset(shm_open(host, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        if (!block->fd) return SysErrorFromErrno(errno);
        fd = block->fd.get();
        block->size = createSize;
        // The umask may have taken bits away; the mode is exactly 0600.
        if (fchmod(fd, 0600) != 0) return SysErrorFromErrno(errno);
        if (const int err = SharedLock(fd); err != 0) return SysErrorFromErrno(err);
        const uint32_t rc = Reserve(fd, createSize);
        if (rc != kErrSuccess) return rc;  // the block's end removes the name
    }
    if (block->size == 0) return kErrInvalidHandle;
    // Populated at once: faulting in the pages of a large region one by one
    // costs far more.
    void* view =
        mmap(nullptr, block->size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (view == MAP_FAILED) return SysErrorFromErrno(errno);
    block->view = static_cast<uint8_t*>(view);
    if (!*existed && init) init(block->view, block->size);
    // Closing takes the gate itself from now on.
    block->gate = gate_;
    *out = std::move(block);
    return kErrSuccess;
}

namespace {

// Hands out a mutex or event block after checking that it holds what its
// kind needs.
template <typename Object, typename State>
uint32_t HandOut(uint32_t rc, std::unique_ptr<ObjectBlock> block, uint32_t magic,
                 std::unique_ptr<Object>* out) {
    if (rc != kErrSuccess) return rc;
    if (block->size < sizeof(State) ||
        AtomicLoad(reinterpret_cast<uint32_t*>(block->view)) != magic)
        return kErrInvalidHandle;
    *out = std::make_unique<Object>(std::move(block));
    return kErrSuccess;
}

}  // namespace

uint32_t ObjectNamespace::CreateMutex(std::string_view name, std::unique_ptr<Mutex>* out,
                                      bool* existed) {
    std::unique_ptr<ObjectBlock> block;
    const uint32_t rc = OpenBlock(
        'm', name, sizeof(MutexState), [](uint8_t* view, size_t) { InitMutex(view, true); }, &block,
        existed);
    return HandOut<Mutex, MutexState>(rc, std::move(block), kMutexMagic, out);
}

uint32_t ObjectNamespace::OpenMutex(std::string_view name, std::unique_ptr<Mutex>* out) {
    bool existed = false;
    std::unique_ptr<ObjectBlock> block;
    const uint32_t rc = OpenBlock('m', name, 0, nullptr, &block, &existed);
    return HandOut<Mutex, MutexState>(rc, std::move(block), kMutexMagic, out);
}

uint32_t ObjectNamespace::CreateEvent(std::string_view name, std::unique_ptr<Event>* out,
                                      bool* existed) {
    std::unique_ptr<ObjectBlock> block;
    const uint32_t rc = OpenBlock(
        'e', name, sizeof(EventState), [](uint8_t* view, size_t) { InitEvent(view); }, &block,
        existed);
    return HandOut<Event, EventState>(rc, std::move(block), kEventMagic, out);
}

uint32_t ObjectNamespace::OpenEvent(std::string_view name, std::unique_ptr<Event>* out) {
    bool existed = false;
    std::unique_ptr<ObjectBlock> block;
    const uint32_t rc = OpenBlock('e', name, 0, nullptr, &block, &existed);
    return HandOut<Event, EventState>(rc, std::move(block), kEventMagic, out);
}

uint32_t ObjectNamespace::OpenSharedMemory(std::string_view name, size_t size,
                                           const std::function<void(uint8_t*, size_t)>& init,
                                           std::unique_ptr<SharedMemory>* out, bool* existed) {
    std::unique_ptr<ObjectBlock> block;
    const uint32_t rc = OpenBlock('s', name, size, init, &block, existed);
    if (rc != kErrSuccess) return rc;
    *out = std::make_unique<SharedMemory>(std::move(block));
    return kErrSuccess;
}

}  // namespace zr::platform
