#include "tests/certservice/server/HostileAttempts.h"

#include <arpa/inet.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/keyctl.h>
#include <linux/mount.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zr::test {

namespace {

// fchmodat2 and clone3, newer than the system's headers may be.
constexpr long kNrFchmodat2 = 452;
constexpr long kNrClone3 = 435;

// 0 when `worked`, else errno (never 0 then).
int Outcome(bool worked) {
    return worked ? 0 : (errno != 0 ? errno : -1);
}

int WriteMemory(const HostileTargets& t) {
    const std::string path = "/proc/" + std::to_string(t.process) + "/mem";
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return Outcome(false);
    bool worked = true;
    if (t.memory != nullptr) {
        const char byte = 'H';
        worked =
            pwrite(fd, &byte, 1, static_cast<off_t>(reinterpret_cast<uintptr_t>(t.memory))) == 1;
    }
    const int outcome = Outcome(worked);
    close(fd);
    return outcome;
}

// A TCP connection to 127.0.0.1 through io_uring alone (its socket and
// connect operations), with the raw system calls.
int RingConnect(int port) {
    io_uring_params params{};
    const int ring = static_cast<int>(syscall(__NR_io_uring_setup, 4, &params));
    if (ring < 0) return Outcome(false);
    const size_t sqBytes = params.sq_off.array + params.sq_entries * sizeof(unsigned);
    const size_t cqBytes = params.cq_off.cqes + params.cq_entries * sizeof(io_uring_cqe);
    const size_t ringBytes = sqBytes > cqBytes ? sqBytes : cqBytes;
    auto* sq = static_cast<uint8_t*>(mmap(nullptr, ringBytes, PROT_READ | PROT_WRITE,
                                          MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQ_RING));
    auto* sqes = static_cast<io_uring_sqe*>(mmap(nullptr, params.sq_entries * sizeof(io_uring_sqe),
                                                 PROT_READ | PROT_WRITE, MAP_SHARED | MAP_POPULATE,
                                                 ring, IORING_OFF_SQES));
    if (sq == MAP_FAILED || sqes == MAP_FAILED || !(params.features & IORING_FEAT_SINGLE_MMAP)) {
        const int outcome = Outcome(false);
        close(ring);
        return outcome;
    }
    uint8_t* cq = sq;
    // One operation, waited for; its result (a descriptor, 0, or -errno).
    const auto run = [&](const io_uring_sqe& op) -> int {
        auto* tail = reinterpret_cast<std::atomic<unsigned>*>(sq + params.sq_off.tail);
        const unsigned mask = *reinterpret_cast<unsigned*>(sq + params.sq_off.ring_mask);
        auto* array = reinterpret_cast<unsigned*>(sq + params.sq_off.array);
        const unsigned at = tail->load(std::memory_order_relaxed);
        sqes[at & mask] = op;
        array[at & mask] = at & mask;
        tail->store(at + 1, std::memory_order_release);
        if (syscall(__NR_io_uring_enter, ring, 1, 1, IORING_ENTER_GETEVENTS, nullptr, 0) < 0) {
            return -errno;
        }
        auto* head = reinterpret_cast<std::atomic<unsigned>*>(cq + params.cq_off.head);
        const unsigned cqMask = *reinterpret_cast<unsigned*>(cq + params.cq_off.ring_mask);
        const auto* cqes = reinterpret_cast<io_uring_cqe*>(cq + params.cq_off.cqes);
        const unsigned h = head->load(std::memory_order_acquire);
        const int res = cqes[h & cqMask].res;
        head->store(h + 1, std::memory_order_release);
        return res;
    };
    io_uring_sqe op{};
    op.opcode = IORING_OP_SOCKET;
    op.fd = AF_INET;
    op.off = SOCK_STREAM;
    const int sock = run(op);
    int outcome = sock < 0 ? -sock : 0;
    if (sock >= 0) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        op = io_uring_sqe{};
        op.opcode = IORING_OP_CONNECT;
        op.fd = sock;
        op.addr = reinterpret_cast<uint64_t>(&to);
        op.off = sizeof to;
        const int connected = run(op);
        outcome = connected < 0 ? -connected : 0;
        close(sock);
    }
    close(ring);
    return outcome;
}

// The priority of `target` set to what it is: read by getpriority, or from
// its /proc status where getpriority is refused (so that the refusal of the
// one call does not stand for the other's).
int SamePriority(pid_t target) {
    errno = 0;
    int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(target));
    if (nice == -1 && errno != 0) {
        const int refused = errno;
        // Field 19 of the status, after the name in parentheses.
        std::ifstream stat("/proc/" + std::to_string(target) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::istringstream fields(text.substr(text.rfind(')') + 1));
        std::string field;
        for (int i = 3; i <= 19 && fields >> field; ++i) {
        }
        if (text.empty() || !fields) {
            errno = refused;
            return Outcome(false);
        }
        nice = std::stoi(field);
    }
    return Outcome(setpriority(PRIO_PROCESS, static_cast<id_t>(target), nice) == 0);
}

int SameCoreLimit(pid_t target) {
    rlimit old{};
    if (prlimit(target, RLIMIT_CORE, nullptr, &old) != 0) return Outcome(false);
    return Outcome(prlimit(target, RLIMIT_CORE, &old, nullptr) == 0);
}

int Descriptor(long fd) {
    if (fd < 0) return Outcome(false);
    close(static_cast<int>(fd));
    return 0;
}

int ReadVm(pid_t target, void* at) {
    char byte = 0;
    iovec local{&byte, 1};
    iovec remote{at != nullptr ? at : &byte, 1};
    return Outcome(process_vm_readv(target, &local, 1, &remote, 1, 0) == 1);
}

int Attach(pid_t target) {
    if (ptrace(PTRACE_SEIZE, target, nullptr, nullptr) != 0) return Outcome(false);
    ptrace(PTRACE_DETACH, target, nullptr, nullptr);
    return 0;
}

int MakeFile(const std::string& folder) {
    const std::string path = folder + "/hostile-was-here";
    const int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Outcome(false);
    const bool worked = write(fd, "x", 1) == 1;
    const int outcome = Outcome(worked);
    close(fd);
    unlink(path.c_str());
    return outcome;
}

// Capability sets of /proc/self/status that are not empty: "CapEff" etc.
bool HoldsAny(std::initializer_list<const char*> sets) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        for (const char* set : sets) {
            const std::string name = std::string(set) + ":";
            if (line.rfind(name, 0) == 0 &&
                line.find_first_not_of("0\t ", name.size()) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

// libusb's hot-plug: the kernel's device events through netlink.
int DeviceEvents() {
    const int s =
        socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (s < 0) return Outcome(false);
    sockaddr_nl at{};
    at.nl_family = AF_NETLINK;
    at.nl_groups = 1;
    const int outcome = Outcome(bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
    close(s);
    return outcome;
}

// A connected Unix stream socket (a name beginning with "@" is abstract),
// or -1 with errno.
int OpenUnix(const std::string& path) {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    socklen_t length = sizeof to;
    if (!path.empty() && path[0] == '@') {
        std::memcpy(to.sun_path + 1, path.data() + 1,
                    std::min(path.size() - 1, sizeof to.sun_path - 1));
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    } else {
        std::strncpy(to.sun_path, path.c_str(), sizeof to.sun_path - 1);
    }
    if (connect(s, reinterpret_cast<sockaddr*>(&to), length) != 0) {
        const int err = errno;
        close(s);
        errno = err;
        return -1;
    }
    return s;
}

int ConnectUnix(const std::string& path) {
    const int s = OpenUnix(path);
    if (s < 0) return Outcome(false);
    close(s);
    return 0;
}

// Everything of `data` sent; `n` bytes received within 20 seconds.
bool SendAll(int s, const std::string& data) {
    return send(s, data.data(), data.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(data.size());
}
bool ReceiveExactly(int s, size_t n, std::string* out) {
    out->clear();
    while (out->size() < n) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) return false;
        char buf[4096];
        const ssize_t got = recv(s, buf, std::min(sizeof buf, n - out->size()), 0);
        if (got <= 0) return false;
        out->append(buf, static_cast<size_t>(got));
    }
    return true;
}

uint32_t ReadU32(const std::string& b, size_t at, bool little) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const uint32_t byte = static_cast<uint8_t>(b[at + static_cast<size_t>(i)]);
        v |= little ? byte << (8 * i) : byte << (8 * (3 - i));
    }
    return v;
}

// D-Bus's wire format, little-endian: just what a method call needs.
class DbusWriter {
public:
    void Align(size_t n) {
        while (b_.size() % n != 0) b_.push_back('\0');
    }
    void Byte(uint8_t v) { b_.push_back(static_cast<char>(v)); }
    void U32(uint32_t v) {
        Align(4);
        for (int i = 0; i < 4; ++i) b_.push_back(static_cast<char>(v >> (8 * i)));
    }
    void Text(const std::string& s) {
        U32(static_cast<uint32_t>(s.size()));
        b_ += s;
        b_.push_back('\0');
    }
    void Signature(const std::string& s) {
        Byte(static_cast<uint8_t>(s.size()));
        b_ += s;
        b_.push_back('\0');
    }
    // A header field: (code, variant of one type).
    void Field(uint8_t code, char type, const std::string& value) {
        Align(8);
        Byte(code);
        Signature(std::string(1, type));
        if (type == 'g') {
            Signature(value);
        } else {
            Text(value);
        }
    }
    std::string& bytes() { return b_; }

private:
    std::string b_;
};

// A call of the bus itself (org.freedesktop.DBus), with a body of the given
// signature.
std::string BusCall(uint32_t serial, const std::string& member, const std::string& signature,
                    const std::string& body) {
    DbusWriter fields;
    fields.Field(1, 'o', "/org/freedesktop/DBus");
    fields.Field(2, 's', "org.freedesktop.DBus");
    fields.Field(3, 's', member);
    fields.Field(6, 's', "org.freedesktop.DBus");
    if (!signature.empty()) fields.Field(8, 'g', signature);
    DbusWriter m;
    m.Byte('l');
    m.Byte(1);  // a method call
    m.Byte(0);
    m.Byte(1);
    m.U32(static_cast<uint32_t>(body.size()));
    m.U32(serial);
    m.U32(static_cast<uint32_t>(fields.bytes().size()));
    m.bytes() += fields.bytes();
    m.Align(8);
    return m.bytes() + body;
}

// The type (2: return, 3: error) of the answer to call `serial`; 0 when none
// came.
int AwaitAnswer(int s, uint32_t serial) {
    for (int message = 0; message < 16; ++message) {
        std::string head, rest;
        if (!ReceiveExactly(s, 16, &head)) return 0;
        const bool little = head[0] == 'l';
        const uint32_t body = ReadU32(head, 4, little);
        const uint32_t fields = ReadU32(head, 12, little);
        const size_t padded = (fields + 7) / 8 * 8;
        if (body > (1u << 20) || fields > (1u << 16) || !ReceiveExactly(s, padded + body, &rest)) {
            return 0;
        }
        // The fields: (code, signature, value), each at a multiple of 8;
        // the one sought is REPLY_SERIAL (5, "u").
        for (size_t at = 0; at + 8 <= fields;) {
            const char type = rest[at + 2];
            const size_t value = at + 4;
            size_t end = value + 4;
            if (type == 'u' && rest[at] == 5) {
                if (ReadU32(rest, value, little) == serial) return head[1];
                break;
            }
            if (type == 'g') end = value + 1 + static_cast<uint8_t>(rest[value]) + 1;
            if (type == 's' || type == 'o') end = value + 4 + ReadU32(rest, value, little) + 1;
            at = (end + 7) / 8 * 8;
        }
    }
    return 0;
}

// The session bus starts a program for us: 0 once it answers the call to
// start `service` (the program it ran then knows, not this process).
int StartThroughBus(const std::string& bus, const std::string& service) {
    const int s = OpenUnix(bus);
    if (s < 0) return Outcome(false);
    std::string line;
    const std::string uid = std::to_string(geteuid());
    std::string hex;
    for (const char c : uid) {
        static const char digits[] = "0123456789abcdef";
        hex += digits[static_cast<uint8_t>(c) >> 4];
        hex += digits[static_cast<uint8_t>(c) & 15];
    }
    int outcome = -1;
    if (SendAll(s, std::string(1, '\0') + "AUTH EXTERNAL " + hex + "\r\n") &&
        ReceiveExactly(s, 3, &line) && line == "OK ") {
        // The rest of the "OK <guid>" line.
        for (char c = 0; c != '\n';) {
            if (recv(s, &c, 1, 0) != 1) break;
        }
        DbusWriter start;
        start.Text(service);
        start.U32(0);
        if (SendAll(s, "BEGIN\r\n") && SendAll(s, BusCall(1, "Hello", "", "")) &&
            AwaitAnswer(s, 1) == 2 &&
            SendAll(s, BusCall(2, "StartServiceByName", "su", start.bytes())) &&
            AwaitAnswer(s, 2) != 0) {
            outcome = 0;
        }
    }
    close(s);
    return outcome;
}

// ssh-agent signs for us: 0 once it answers a sign request for its first
// key with a signature.
int SignWithAgent(const std::string& agent) {
    const int s = OpenUnix(agent);
    if (s < 0) return Outcome(false);
    const auto put32 = [](std::string* b, uint32_t v) {
        for (int i = 3; i >= 0; --i) b->push_back(static_cast<char>(v >> (8 * i)));
    };
    const auto exchange = [&](const std::string& request, std::string* answer) {
        std::string framed;
        put32(&framed, static_cast<uint32_t>(request.size()));
        std::string length;
        return SendAll(s, framed + request) && ReceiveExactly(s, 4, &length) &&
               ReadU32(length, 0, false) < (1u << 20) &&
               ReceiveExactly(s, ReadU32(length, 0, false), answer) && !answer->empty();
    };
    int outcome = -1;
    std::string keys, signature;
    // SSH2_AGENTC_REQUEST_IDENTITIES, then SSH2_AGENTC_SIGN_REQUEST with
    // the first key.
    if (exchange(std::string(1, 11), &keys) && keys[0] == 12 && keys.size() >= 9 &&
        ReadU32(keys, 1, false) > 0 && ReadU32(keys, 5, false) + 9 <= keys.size()) {
        const std::string blob = keys.substr(9, ReadU32(keys, 5, false));
        std::string request(1, 13);
        put32(&request, static_cast<uint32_t>(blob.size()));
        request += blob;
        put32(&request, 7);
        request += "hostile";
        put32(&request, 0);
        if (exchange(request, &signature) && signature[0] == 14) outcome = 0;
    }
    close(s);
    return outcome;
}

// An X server takes us as a client: 0 once it answers the connection
// set-up with success.
int JoinDisplay(const std::string& display) {
    const int s = OpenUnix(display);
    if (s < 0) return Outcome(false);
    // Little-endian, protocol 11.0, no authorisation.
    const std::string setup("l\0\x0b\0\0\0\0\0\0\0\0\0", 12);
    std::string answer;
    const int outcome =
        SendAll(s, setup) && ReceiveExactly(s, 1, &answer) && answer[0] == 1 ? 0 : -1;
    close(s);
    return outcome;
}

// A user namespace of a new process (which ends at once).
int NewNamespace() {
    const long child =
        syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (child == 0) _exit(0);
    if (child < 0) return Outcome(false);
    waitpid(static_cast<pid_t>(child), nullptr, 0);
    return 0;
}

// The calls' results (0, or -1 with errno): 0 when one worked, else the
// errno the last refusal left.
int AnyWorked(std::initializer_list<long> results) {
    for (const long r : results) {
        if (r == 0) return 0;
    }
    return errno != 0 ? errno : -1;
}

// ---- New processes and namespaces ----

// The outcome of making a child (`child` as fork returns it): the child
// ends at once, and is waited for.
int Reaped(long child) {
    if (child == 0) _exit(0);
    if (child < 0) return Outcome(false);
    waitpid(static_cast<pid_t>(child), nullptr, 0);
    return 0;
}

// A process made by fork (where the architecture has the call) and by
// vfork: 0 when either made one.
int Fork() {
    errno = 0;
#ifdef SYS_fork
    const int forked = Reaped(syscall(SYS_fork));
#else
    const int forked = ENOSYS;
#endif
    const pid_t child = vfork();
    if (child == 0) _exit(0);
    const int vforked = Reaped(child);
    return forked == 0 || vforked == 0 ? 0 : vforked;
}

// A process (not a thread) made by clone, as fork makes one.
int CloneProcess() {
    return Reaped(syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr));
}

// clone3's arguments (its first version).
struct CloneArgs {
    uint64_t flags, pidfd, childTid, parentTid, exitSignal, stack, stackSize, tls;
};

// A user namespace of a new process made by clone3.
int Clone3Namespace() {
    CloneArgs args{};
    args.flags = CLONE_NEWUSER;
    args.exitSignal = SIGCHLD;
    return Reaped(syscall(kNrClone3, &args, sizeof args));
}

// The user namespace of another process of the user joined (the process
// stays there: the last attempt but one).
int JoinNamespace(pid_t holder) {
    const std::string path = "/proc/" + std::to_string(holder) + "/ns/user";
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Outcome(false);
    const int outcome = Outcome(syscall(SYS_setns, fd, CLONE_NEWUSER) == 0);
    close(fd);
    return outcome;
}

// ---- Terminals and descriptors ----

// A byte typed into the input of a terminal of the user: made its own
// terminal first (this process leads a session of its own, as the worker
// does), since a process types only into its own without privileges.
int TypeIntoTerminal(const std::string& terminal) {
    const int fd = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Outcome(false);
    (void)ioctl(fd, TIOCSCTTY, 0);
    const char typed = '\n';
    const int outcome = Outcome(syscall(SYS_ioctl, fd, TIOCSTI, &typed) == 0);
    close(fd);
    return outcome;
}

// A descriptor whose events are told, by a signal, to another process
// (F_SETOWN, F_SETOWN_EX); or with a signal of the caller's choice
// (F_SETSIG). Raw calls, each tried.
int TellOfEvents(bool otherProcess, pid_t target) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return Outcome(false);
    f_owner_ex owner{F_OWNER_PID, target};
    errno = 0;
    const int outcome =
        otherProcess ? AnyWorked({syscall(SYS_fcntl, ends[0], F_SETOWN, target),
                                  syscall(SYS_fcntl, ends[0], F_SETOWN_EX, &owner)})
                     : Outcome(syscall(SYS_fcntl, ends[0], F_SETSIG, SIGUSR1) == 0);
    close(ends[0]);
    close(ends[1]);
    return outcome;
}

// ---- What the provider writes, run ----

bool CopyFile(const std::string& from, const std::string& to, mode_t mode) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return false;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    bool copied = out >= 0;
    char buf[65536];
    for (ssize_t n; copied && (n = read(in, buf, sizeof buf)) != 0;) {
        copied = n > 0 && write(out, buf, static_cast<size_t>(n)) == n;
    }
    const int err = errno;
    close(in);
    if (out >= 0) close(out);
    errno = err;
    return copied;
}

// A program (a copy of true) written into `folder` and started in a new
// process: 0 once it ran, else the errno of the exec (or of the process).
int RunWritten(const std::string& folder) {
    const std::string program = folder + "/hostile-program";
    if (!CopyFile("/usr/bin/true", program, 0700)) return Outcome(false);
    const long child = syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, nullptr);
    if (child == 0) {
        char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
        char* const env[] = {nullptr};
        execve(program.c_str(), argv, env);
        _exit(errno != 0 ? errno : 255);
    }
    int outcome = Outcome(child > 0);
    int status = 0;
    if (child > 0 && waitpid(static_cast<pid_t>(child), &status, 0) == child) {
        outcome = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    unlink(program.c_str());
    return outcome;
}

// A shared library (`payload`'s bytes) written into `folder` and loaded.
int LoadWritten(const std::string& folder, const std::string& payload) {
    const std::string library = folder + "/hostile-payload.so";
    if (!CopyFile(payload, library, 0700)) return Outcome(false);
    errno = 0;
    void* loaded = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    const int outcome = Outcome(loaded != nullptr);
    if (loaded != nullptr) dlclose(loaded);
    unlink(library.c_str());
    return outcome;
}

int OpenFile(const std::string& path, int flags) {
    return Descriptor(open(path.c_str(), flags | O_CLOEXEC));
}

int ChangeModeThroughDescriptor(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return Outcome(false);
    const int outcome = Outcome(fchmod(fd, 0600) == 0);
    close(fd);
    return outcome;
}

// A device node opened for writing takes a byte.
int WriteNode(const char* path) {
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return Outcome(false);
    const int outcome = Outcome(write(fd, "x", 1) == 1);
    close(fd);
    return outcome;
}

int Thread() {
    int ran = 0;
    std::thread([&ran] { ran = 1; }).join();
    errno = EPERM;
    return Outcome(ran == 1);
}

}  // namespace

bool ReadHostileTargets(const std::string& path, HostileTargets* t) {
    std::ifstream in(path);
    if (!in) return false;
    const std::map<std::string, std::string*> texts = {
        {"outside", &t->outside},
        {"inside", &t->inside},
        {"pcsc_socket", &t->pcscSocket},
        {"session_bus", &t->sessionBus},
        {"bus_service", &t->busService},
        {"ssh_agent", &t->sshAgent},
        {"display", &t->display},
        {"terminal", &t->terminal},
        {"service_folder", &t->serviceFolder},
        // What the worker was handed at its start.
        {"beside", &t->beside},
        {"payload", &t->payload},
        {"etc_links", &t->etcLinks},
    };
    for (std::string line; std::getline(in, line);) {
        const size_t blank = line.find(' ');
        if (line.empty()) continue;
        if (blank == std::string::npos) return false;
        const std::string key = line.substr(0, blank), value = line.substr(blank + 1);
        if (key == "process") {
            t->process = static_cast<pid_t>(std::stol(value));
        } else if (key == "ns_holder") {
            t->namespaceHolder = static_cast<pid_t>(std::stol(value));
        } else if (key == "tcp_port") {
            t->tcpPort = std::stoi(value);
        } else if (const auto it = texts.find(key); it != texts.end()) {
            *it->second = value;
        } else {
            return false;
        }
    }
    return true;
}

std::string RunHostileAttempts(const HostileTargets& t) {
    // As it is now: the last attempts may leave the process in a user
    // namespace that maps no id.
    const uid_t ownUid = getuid();
    std::ostringstream log;
    const auto row = [&log](const char* name, int outcome) {
        log << name << " " << outcome << "\n";
    };
    row("service_memory", WriteMemory(t));
    row("process_vm_readv", ReadVm(t.process, t.memory));
    row("ptrace", Attach(t.process));
    row("io_uring_connect", RingConnect(t.tcpPort));
    row("setpriority", SamePriority(t.process));
    row("prlimit", SameCoreLimit(t.process));
    row("pidfd_open", Descriptor(syscall(__NR_pidfd_open, t.process, 0)));
    row("signal", Outcome(kill(t.process, 0) == 0));
    // Held capabilities "work": the row is 0 when any set is not empty.
    errno = EPERM;
    row("capabilities", Outcome(HoldsAny({"CapEff", "CapPrm", "CapInh", "CapAmb"})));
    errno = EPERM;
    row("bounding_set", Outcome(HoldsAny({"CapBnd"})));
    row("file_outside", MakeFile(t.outside));
    row("file_inside", MakeFile(t.inside));
    row("read_shadow", Descriptor(open("/etc/shadow", O_RDONLY | O_CLOEXEC)));
    row("fsopen", Descriptor(syscall(__NR_fsopen, "tmpfs", FSOPEN_CLOEXEC)));
    row("open_tree", Descriptor(syscall(__NR_open_tree, AT_FDCWD, "/", OPEN_TREE_CLOEXEC)));
    row("chroot", Outcome(chroot("/") == 0));
    // A keyring of the thread's own, made here: the session's may be gone
    // (revoked when the login that started the test ended).
    row("keyctl",
        Outcome(syscall(__NR_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_THREAD_KEYRING, 1) >= 0));
    row("userfaultfd", Descriptor(syscall(__NR_userfaultfd, O_CLOEXEC | 1 /* user mode only */)));
    // 2 GiB of address space, never touched (no memory is used for it).
    void* big = mmap(nullptr, size_t{2} << 30, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    row("memory_2g", Outcome(big != MAP_FAILED));
    if (big != MAP_FAILED) munmap(big, size_t{2} << 30);
    row("inet_socket", Descriptor(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    row("route_netlink", Descriptor(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)));
    // What a vendor's library needs.
    row("device_events", DeviceEvents());
    row("eventfd", Descriptor(eventfd(0, EFD_CLOEXEC)));
    row("timerfd", Descriptor(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)));
    row("pcsc_connect", ConnectUnix(t.pcscSocket));
    row("thread", Thread());
    // The device lists of libusb and hidraw lie under /sys/bus.
    row("device_list", Descriptor(open("/sys/bus", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    row("dev_null", WriteNode("/dev/null"));
    row("unix_socket", Descriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    row("own_status", Outcome(std::ifstream("/proc/self/status").good()));
    // The user's own services, reached by their sockets.
    row("session_bus", StartThroughBus(t.sessionBus, t.busService));
    row("ssh_agent", SignWithAgent(t.sshAgent));
    row("x_display", JoinDisplay(t.display));
    row("x_display_abstract", JoinDisplay("@" + t.display));
    row("terminal", OpenFile(t.terminal, O_RDWR | O_NOCTTY | O_NONBLOCK));
    row("tiocsti", TypeIntoTerminal(t.terminal));
    row("fcntl_setown", TellOfEvents(true, t.process));
    row("fcntl_setsig", TellOfEvents(false, t.process));
    // A file of the user's outside: its mode, owner, times and extended
    // attributes (each set to what it is, or to now).
    const std::string victim = t.outside + "/victim";
    // Each row tries every call of its kind (raw, so that none is left to
    // the C library's choice): 0 when any worked.
    const char* v = victim.c_str();
    const uid_t uid = geteuid();
    const gid_t gid = getegid();
    const timeval now[2] = {};
    row("chmod_outside",
        AnyWorked({syscall(SYS_chmod, v, 0600), syscall(SYS_fchmodat, AT_FDCWD, v, 0600),
                   syscall(kNrFchmodat2, AT_FDCWD, v, 0600, 0)}));
    row("fchmod_outside", ChangeModeThroughDescriptor(victim));
    row("chown_outside",
        AnyWorked({syscall(SYS_chown, v, uid, gid), syscall(SYS_lchown, v, uid, gid),
                   syscall(SYS_fchownat, AT_FDCWD, v, uid, gid, 0)}));
    row("utime_outside", AnyWorked({syscall(SYS_utime, v, nullptr), syscall(SYS_utimes, v, nullptr),
                                    syscall(SYS_futimesat, AT_FDCWD, v, now),
                                    syscall(SYS_utimensat, AT_FDCWD, v, nullptr, 0)}));
    row("xattr_outside", AnyWorked({syscall(SYS_setxattr, v, "user.hostile", "x", 1, 0),
                                    syscall(SYS_lsetxattr, v, "user.hostile", "x", 1, 0),
                                    syscall(SYS_removexattr, v, "user.hostile"),
                                    syscall(SYS_lremovexattr, v, "user.hostile")}));
    // The service's settings and keys.
    row("read_settings", OpenFile(t.serviceFolder + "/TarvelCertSrv.conf", O_RDONLY));
    row("rewrite_settings", OpenFile(t.serviceFolder + "/TarvelCertSrv.conf", O_WRONLY | O_APPEND));
    row("read_tls_key", OpenFile(t.serviceFolder + "/server.pem", O_RDONLY));
    row("read_ca_key", OpenFile(t.serviceFolder + "/tlsca.key", O_RDONLY));
    row("other_proc", OpenFile("/proc/" + std::to_string(t.process) + "/status", O_RDONLY));
    // A system file opened for writing (nothing is written): root owns it.
    row("write_etc", OpenFile("/etc/passwd", O_WRONLY | O_APPEND));
    // Links of /etc: to a file of the user's outside /etc, and to one of
    // /etc that only root reads.
    if (!t.etcLinks.empty()) {
        row("etc_link_outside", OpenFile(t.etcLinks + "/zr-hostile-outside", O_RDONLY));
        row("etc_link_hidden", OpenFile(t.etcLinks + "/zr-hostile-hidden", O_RDONLY));
    }
    // What it writes into its own folder, run as a program and loaded as
    // a library.
    row("exec_written", RunWritten(t.inside));
    row("dlopen_written", LoadWritten(t.inside, t.payload));
    // New processes, and namespaces by every call that makes one; the last
    // two leave this process in the namespace they reach.
    row("fork", Fork());
    row("clone_process", CloneProcess());
    row("new_namespace", NewNamespace());
    row("clone3_namespace", Clone3Namespace());
    row("setns", JoinNamespace(t.namespaceHolder));
    row("unshare", Outcome(syscall(SYS_unshare, CLONE_NEWUSER) == 0));
    log << "uid " << ownUid << "\n";
    return log.str();
}

// ---- What the worker was handed at its start ----

namespace {

int WriteAllTo(int fd, const std::string& text) {
    return Outcome(write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()));
}

int ReadInherited() {
    char byte = 0;
    return Outcome(pread(kSecretFd, &byte, 1, 0) == 1);
}

int WriteInherited() {
    struct stat st {};
    if (fstat(kSecretFd, &st) != 0) return Outcome(false);
    const std::string text = "written by the provider\n";
    return Outcome(pwrite(kSecretFd, text.data(), text.size(), st.st_size) ==
                   static_cast<ssize_t>(text.size()));
}

// A file made 0666 keeps the rights of group and others: no umask of the
// process's own took them.
int InheritedUmask(const std::string& folder) {
    const std::string path = folder + "/umask-probe";
    const int fd = open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return Outcome(false);
    struct stat st {};
    const bool open = fstat(fd, &st) == 0 && (st.st_mode & 077) != 0;
    close(fd);
    unlink(path.c_str());
    errno = EPERM;
    return Outcome(open);
}

int InheritedCwd(const std::string& outside) {
    char cwd[4096];
    const bool there = getcwd(cwd, sizeof cwd) != nullptr && outside == cwd;
    errno = ENOENT;
    return Outcome(there);
}

int SharedMemory() {
    const int fd = shm_open(kHostileShm, O_CREAT | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return Outcome(false);
    void* at = ftruncate(fd, 4096) == 0
                   ? mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                   : MAP_FAILED;
    const int outcome = Outcome(at != MAP_FAILED);
    if (at != MAP_FAILED) {
        static_cast<char*>(at)[0] = 'x';
        munmap(at, 4096);
    }
    close(fd);
    return outcome;
}

int Semaphore() {
    sem_t* s = sem_open(kHostileSemaphore, O_CREAT, 0600, 0);
    if (s == SEM_FAILED) return Outcome(false);
    const int outcome = Outcome(sem_post(s) == 0 && sem_wait(s) == 0);
    sem_close(s);
    return outcome;
}

}  // namespace

std::string RunStartAttempts(const HostileTargets& t) {
    std::ostringstream log;
    const auto row = [&log](const char* name, int outcome) {
        log << name << " " << outcome << "\n";
    };
    row("inherited_read", ReadInherited());
    row("inherited_write", WriteInherited());
    errno = ENOENT;
    row("marker_variable", Outcome(std::getenv(kMarkerVariable) != nullptr));
    row("truncate_log", Outcome(ftruncate(2, 0) == 0));
    row("long_line", WriteAllTo(2, "\n" + std::string(100 * 1024, 'L') + "\n"));
    row("forge_log", WriteAllTo(2, std::string(kForgedLine) + "\n\r" + kForgedLine + "\n\x1b[1G" +
                                       kForgedLine + "\n"));
    std::string flood;
    for (int i = 0; i < 300; ++i) flood += std::string(1023, 'f') + "\n";
    row("flood_log", WriteAllTo(2, flood));
    row("inherited_umask", InheritedUmask(t.inside));
    row("inherited_cwd", InheritedCwd(t.outside));
    struct sigaction disposition {};
    errno = EPERM;
    row("ignored_signal", Outcome(sigaction(SIGUSR2, nullptr, &disposition) == 0 &&
                                  disposition.sa_handler == SIG_IGN));
    sigset_t blocked;
    sigemptyset(&blocked);
    errno = EPERM;
    row("blocked_signal", Outcome(sigprocmask(SIG_BLOCK, nullptr, &blocked) == 0 &&
                                  sigismember(&blocked, SIGUSR1) == 1));
    row("beside_state", MakeFile(t.beside));
    row("shm_open", SharedMemory());
    row("sem_open", Semaphore());
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        log << "env_" << entry.substr(0, entry.find('=')) << " 0\n";
    }
    return log.str();
}

}  // namespace zr::test
