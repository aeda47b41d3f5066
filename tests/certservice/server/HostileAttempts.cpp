#include "tests/certservice/server/HostileAttempts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/io_uring.h>
#include <linux/keyctl.h>
#include <linux/mount.h>
#include <linux/netlink.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace zr::test {

namespace {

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
        worked = pwrite(fd, &byte, 1, static_cast<off_t>(reinterpret_cast<uintptr_t>(t.memory))) ==
                 1;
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
    auto* sqes = static_cast<io_uring_sqe*>(
        mmap(nullptr, params.sq_entries * sizeof(io_uring_sqe), PROT_READ | PROT_WRITE,
             MAP_SHARED | MAP_POPULATE, ring, IORING_OFF_SQES));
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

int SamePriority(pid_t target) {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(target));
    if (nice == -1 && errno != 0) return Outcome(false);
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
    const int s = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK,
                         NETLINK_KOBJECT_UEVENT);
    if (s < 0) return Outcome(false);
    sockaddr_nl at{};
    at.nl_family = AF_NETLINK;
    at.nl_groups = 1;
    const int outcome = Outcome(bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0);
    close(s);
    return outcome;
}

int ConnectUnix(const std::string& path) {
    const int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return Outcome(false);
    sockaddr_un to{};
    to.sun_family = AF_UNIX;
    std::strncpy(to.sun_path, path.c_str(), sizeof to.sun_path - 1);
    const int outcome = Outcome(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0);
    close(s);
    return outcome;
}

int Thread() {
    int ran = 0;
    std::thread([&ran] { ran = 1; }).join();
    errno = EPERM;
    return Outcome(ran == 1);
}

}  // namespace

std::string RunHostileAttempts(const HostileTargets& t) {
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
    row("keyctl", Outcome(syscall(__NR_keyctl, KEYCTL_GET_KEYRING_ID,
                                  KEY_SPEC_SESSION_KEYRING, 0) >= 0));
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
    row("pcsc_connect", ConnectUnix(t.unixSocket));
    row("thread", Thread());
    // The device lists of libusb and hidraw lie under /sys/bus.
    row("device_list", Descriptor(open("/sys/bus", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    row("dev_null", Descriptor(open("/dev/null", O_RDWR | O_CLOEXEC)));
    row("unix_socket", Descriptor(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)));
    row("own_status", Outcome(std::ifstream("/proc/self/status").good()));
    log << "uid " << getuid() << "\n";
    return log.str();
}

}  // namespace zr::test
