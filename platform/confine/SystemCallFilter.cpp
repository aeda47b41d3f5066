#include "platform/confine/SystemCallFilter.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/netlink.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "base/SanitizedBuild.h"

namespace zr::platform {

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "system-call numbers of this architecture are not listed"
#endif

constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
// What a call refused by a rule answers: the caller is not permitted.
constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
// What every call not on the list answers: the kernel "has no such call",
// on which libraries fall back to an older call or give up cleanly.
constexpr uint32_t kNoSuchCall = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);

// How a listed call is checked.
enum class Check {
    Allow,        // always allowed
    Refuse,       // always "not permitted" (EPERM)
    Self,         // argument `arg` is this process's id
    SelfOrZero,   // argument `arg` is 0 (the caller) or this process's id
    OwnPriority,  // (PRIO_PROCESS, 0 or this process)
    Thread,       // clone: a thread of this process, no new namespace
    NoNamespace,  // clone: no new namespace
    LocalSocket,  // the kernel's device-event netlink; a Unix socket where
                  // the helper may reach one (the PC/SC daemon's)
    UnixPair,     // socketpair: Unix only
    PrctlOption,  // an option of kPrctlOptions
    TracerPrctl,  // an option of kPrctlOptions or kTracerPrctlOptions
    Ioctl,        // any request but those that reach beyond the process
    Fcntl,        // a command of kFcntlCommands
};

struct CallRule {
    long nr;
    Check check;
    int arg;  // the argument that Self/SelfOrZero read
    const char* why;
};

// Options of prctl a library sets on itself.
constexpr uint32_t kPrctlOptions[] = {
    PR_SET_NAME,     PR_GET_NAME,          // thread names
    PR_GET_DUMPABLE, PR_GET_NO_NEW_PRIVS,  // read-only state
    PR_CAPBSET_READ, PR_GET_SECCOMP,       // read-only state
    PR_SET_VMA,                            // the C library names its memory areas
};

// Options the sanitizers' leak check sets before it traces its threads; its
// tracer asks to end with the process (without that, a tracer whose process
// was killed before it let the tracer go on waits for it for ever, all its
// signals blocked, an orphan of no process).
constexpr uint32_t kTracerPrctlOptions[] = {PR_SET_DUMPABLE, PR_SET_PTRACER, PR_SET_PDEATHSIG};

// Terminal requests that act on others: typing into the terminal's input
// (TIOCSTI), and the console's selection and kernel messages (TIOCLINUX).
constexpr uint32_t kRefusedIoctls[] = {0x5412 /* TIOCSTI */, 0x541C /* TIOCLINUX */};

// The commands of fcntl a library gives its own descriptors: their flags,
// copies and record locks (POSIX and per-descriptor ones). Not among them:
// the commands that name a process or signal to tell of a descriptor's
// events (F_SETOWN, F_SETOWN_EX, F_SETSIG: a signal of the worker's choice
// sent to another process of its user), leases and folder notices
// (F_SETLEASE, F_NOTIFY, which signal the worker about others' files),
// pipe sizes and seals.
constexpr uint32_t kFcntlCommands[] = {
    F_DUPFD,  F_DUPFD_CLOEXEC, F_GETFD,     F_SETFD,     F_GETFL,      F_SETFL,
    F_GETLK,  F_SETLK,         F_SETLKW,    F_OFD_GETLK, F_OFD_SETLK,  F_OFD_SETLKW,
};

// Calls newer than the system's headers may be, by their fixed numbers
// (the same on every architecture since the numbers were unified).
constexpr long kNrFchmodat2 = 452;
constexpr long kNrSetxattrat = 463;
constexpr long kNrRemovexattrat = 466;

constexpr uint32_t kNewNamespaces = CLONE_NEWNS | CLONE_NEWCGROUP | CLONE_NEWUTS | CLONE_NEWIPC |
                                    CLONE_NEWUSER | CLONE_NEWPID | CLONE_NEWNET;

// The allow list: what the worker's own code (the C and C++ libraries,
// OpenSSL, its message channel) and a provider library need: the software
// token, found by running it through every request under strace, and what a
// vendor's library needs besides (libusb and hidraw device nodes, the PC/SC
// daemon's socket, threads, time, memory).
const CallRule kCalls[] = {
    // Memory.
    {__NR_brk, Check::Allow, 0, "malloc"},
    {__NR_mmap, Check::Allow, 0, "malloc, thread stacks, loading libraries"},
    {__NR_munmap, Check::Allow, 0, "malloc, thread stacks, unloading libraries"},
    {__NR_mprotect, Check::Allow, 0, "loading libraries, stack guards"},
    {__NR_mremap, Check::Allow, 0, "realloc of large blocks"},
    {__NR_madvise, Check::Allow, 0, "malloc gives memory back; thread exit"},
    {__NR_mlock, Check::Allow, 0, "libraries that keep keys out of swap"},
    {__NR_munlock, Check::Allow, 0, "libraries that keep keys out of swap"},
    {__NR_membarrier, Check::Allow, 0, "C++ runtimes"},

    // Files and descriptors (Landlock decides which files).
    {__NR_openat, Check::Allow, 0, "libraries, the token's state, device nodes"},
#ifdef __NR_open
    {__NR_open, Check::Allow, 0, "older libraries"},
#endif
    {__NR_close, Check::Allow, 0, "descriptors"},
    {__NR_close_range, Check::Allow, 0, "descriptors"},
    {__NR_read, Check::Allow, 0, "files, the message channel, devices"},
    {__NR_write, Check::Allow, 0, "files, the message channel, devices"},
    {__NR_pread64, Check::Allow, 0, "loading libraries"},
    {__NR_pwrite64, Check::Allow, 0, "files"},
    {__NR_readv, Check::Allow, 0, "files, sockets"},
    {__NR_writev, Check::Allow, 0, "files, sockets, error messages"},
    {__NR_lseek, Check::Allow, 0, "files"},
    {__NR_fstat, Check::Allow, 0, "files"},
    {__NR_newfstatat, Check::Allow, 0, "files (stat, lstat)"},
    {__NR_statx, Check::Allow, 0, "files (the C++ library's filesystem)"},
#ifdef __NR_stat
    {__NR_stat, Check::Allow, 0, "older libraries"},
    {__NR_lstat, Check::Allow, 0, "older libraries"},
#endif
    {__NR_fstatfs, Check::Allow, 0, "the C library's directory reading"},
    {__NR_statfs, Check::Allow, 0, "libusb and libudev look at /sys and /dev"},
#ifdef __NR_access
    {__NR_access, Check::Allow, 0, "older libraries"},
#endif
    {__NR_faccessat, Check::Allow, 0, "files"},
    {__NR_faccessat2, Check::Allow, 0, "files"},
#ifdef __NR_readlink
    {__NR_readlink, Check::Allow, 0, "the program's own path; /sys links of devices"},
#endif
    {__NR_readlinkat, Check::Allow, 0, "the program's own path; /sys links of devices"},
    {__NR_getdents64, Check::Allow, 0, "folders (device lists under /sys and /dev)"},
    {__NR_fcntl, Check::Fcntl, 0, "descriptor flags and copies, record locks"},
    {__NR_flock, Check::Allow, 0, "the token's state lock"},
    {__NR_ftruncate, Check::Allow, 0, "files"},
    {__NR_fsync, Check::Allow, 0, "the token's state reaches the disk"},
    {__NR_fdatasync, Check::Allow, 0, "files"},
    {__NR_fadvise64, Check::Allow, 0, "files"},
#ifdef __NR_rename
    {__NR_rename, Check::Allow, 0, "the token's state replaced whole"},
#endif
    {__NR_renameat, Check::Allow, 0, "the token's state replaced whole"},
    {__NR_renameat2, Check::Allow, 0, "the token's state replaced whole"},
#ifdef __NR_link
    {__NR_link, Check::Allow, 0, "a named semaphore put in place (sem_open)"},
#endif
    {__NR_linkat, Check::Allow, 0, "a named semaphore put in place (sem_open)"},
#ifdef __NR_unlink
    {__NR_unlink, Check::Allow, 0, "a temporary file removed"},
    {__NR_mkdir, Check::Allow, 0, "the token's state folder"},
#endif
    {__NR_unlinkat, Check::Allow, 0, "a temporary file removed"},
    {__NR_mkdirat, Check::Allow, 0, "the token's state folder"},
    {__NR_dup, Check::Allow, 0, "descriptors"},
#ifdef __NR_dup2
    {__NR_dup2, Check::Allow, 0, "descriptors"},
#endif
    {__NR_dup3, Check::Allow, 0, "descriptors"},
#ifdef __NR_pipe
    {__NR_pipe, Check::Allow, 0, "libusb's event pipe"},
#endif
    {__NR_pipe2, Check::Allow, 0, "libusb's event pipe"},
    {__NR_getcwd, Check::Allow, 0, "paths"},
    {__NR_umask, Check::Allow, 0, "files made private"},
    {__NR_ioctl, Check::Ioctl, 0, "USB (usbfs) and hidraw requests; terminals"},

// Waiting and time.
#ifdef __NR_poll
    {__NR_poll, Check::Allow, 0, "the message channel, libusb, PC/SC"},
    {__NR_select, Check::Allow, 0, "older libraries"},
    {__NR_epoll_wait, Check::Allow, 0, "libraries waiting on devices"},
#endif
    {__NR_ppoll, Check::Allow, 0, "the message channel, libusb, PC/SC"},
    {__NR_pselect6, Check::Allow, 0, "older libraries"},
    {__NR_epoll_create1, Check::Allow, 0, "libraries waiting on devices"},
    {__NR_epoll_ctl, Check::Allow, 0, "libraries waiting on devices"},
    {__NR_epoll_pwait, Check::Allow, 0, "libraries waiting on devices"},
    {__NR_eventfd2, Check::Allow, 0, "libusb's event descriptors"},
    {__NR_timerfd_create, Check::Allow, 0, "libusb's transfer time-outs"},
    {__NR_timerfd_settime, Check::Allow, 0, "libusb's transfer time-outs"},
    {__NR_timerfd_gettime, Check::Allow, 0, "libusb's transfer time-outs"},
    {__NR_clock_gettime, Check::Allow, 0, "time"},
    {__NR_clock_getres, Check::Allow, 0, "time"},
    {__NR_clock_nanosleep, Check::Allow, 0, "sleeping"},
    {__NR_nanosleep, Check::Allow, 0, "sleeping"},
    {__NR_gettimeofday, Check::Allow, 0, "time"},
#ifdef __NR_time
    {__NR_time, Check::Allow, 0, "time"},
#endif
    {__NR_getitimer, Check::Allow, 0, "time-outs of its own"},
    {__NR_setitimer, Check::Allow, 0, "time-outs of its own"},
#ifdef __NR_alarm
    {__NR_alarm, Check::Allow, 0, "time-outs of its own"},
#endif

    // Threads and signals within the process.
    {__NR_clone, Check::Thread, 0, "threads (a provider's device threads)"},
    {__NR_futex, Check::Allow, 0, "locks between threads"},
    {__NR_set_robust_list, Check::Allow, 0, "threads"},
    {__NR_rseq, Check::Allow, 0, "threads"},
    {__NR_set_tid_address, Check::Allow, 0, "threads"},
    {__NR_exit, Check::Allow, 0, "a thread ends"},
    {__NR_exit_group, Check::Allow, 0, "the worker ends"},
    {__NR_gettid, Check::Allow, 0, "threads"},
    {__NR_getpid, Check::Allow, 0, "the process's own id"},
    {__NR_getppid, Check::Allow, 0, "the worker watches its service"},
    {__NR_sched_yield, Check::Allow, 0, "threads"},
    // Reading scheduling takes a thread's id, which no filter can tell from
    // another process's: read-only, allowed for any. Setting it: the
    // process itself only (a thread of its own other than the first is
    // refused too).
    {__NR_sched_getaffinity, Check::Allow, 0, "how many processors; a thread's attributes"},
    {__NR_sched_getparam, Check::Allow, 0, "a thread's attributes"},
    {__NR_sched_getscheduler, Check::Allow, 0, "a thread's attributes"},
    {__NR_sched_setaffinity, Check::SelfOrZero, 0, "its own processors"},
    {__NR_sched_setparam, Check::SelfOrZero, 0, "its own scheduling"},
    {__NR_sched_setscheduler, Check::SelfOrZero, 0, "its own scheduling"},
    {__NR_sched_get_priority_max, Check::Allow, 0, "scheduling limits"},
    {__NR_sched_get_priority_min, Check::Allow, 0, "scheduling limits"},
    {__NR_getpriority, Check::OwnPriority, 0, "its own priority"},
    {__NR_setpriority, Check::OwnPriority, 0, "its own priority"},
    {__NR_prlimit64, Check::SelfOrZero, 0, "its own limits (getrlimit, setrlimit)"},
#ifdef __NR_getrlimit
    {__NR_getrlimit, Check::Allow, 0, "its own limits"},
    {__NR_setrlimit, Check::Allow, 0, "its own limits"},
#endif
    {__NR_getrusage, Check::Allow, 0, "its own use"},
    {__NR_prctl, Check::PrctlOption, 0, "thread names, its own state"},
#ifdef __NR_arch_prctl
    {__NR_arch_prctl, Check::Allow, 0, "thread-local storage"},
#endif
    {__NR_rt_sigaction, Check::Allow, 0, "signal handlers"},
    {__NR_rt_sigprocmask, Check::Allow, 0, "signal masks"},
    {__NR_rt_sigreturn, Check::Allow, 0, "return from a handler"},
    {__NR_rt_sigpending, Check::Allow, 0, "signals"},
    {__NR_rt_sigtimedwait, Check::Allow, 0, "signals"},
    {__NR_rt_sigsuspend, Check::Allow, 0, "signals"},
    {__NR_sigaltstack, Check::Allow, 0, "signal stacks"},
    {__NR_restart_syscall, Check::Allow, 0, "an interrupted sleep goes on"},
    {__NR_kill, Check::Self, 0, "signals to itself only (abort, raise)"},
    {__NR_tgkill, Check::Self, 0, "signals to its own threads only"},
    {__NR_rt_sigqueueinfo, Check::Self, 0, "signals to itself only"},
    {__NR_rt_tgsigqueueinfo, Check::Self, 0, "signals to its own threads only"},

    // Identity and the system (read only).
    {__NR_getuid, Check::Allow, 0, "identity"},
    {__NR_geteuid, Check::Allow, 0, "identity"},
    {__NR_getgid, Check::Allow, 0, "identity"},
    {__NR_getegid, Check::Allow, 0, "identity"},
    {__NR_getresuid, Check::Allow, 0, "identity"},
    {__NR_getresgid, Check::Allow, 0, "identity"},
    {__NR_getgroups, Check::Allow, 0, "identity"},
    {__NR_capget, Check::Allow, 0, "its own capabilities (none)"},
    {__NR_uname, Check::Allow, 0, "system name and version"},
    {__NR_sysinfo, Check::Allow, 0, "memory size"},
    {__NR_getrandom, Check::Allow, 0, "OpenSSL's and the token's randomness"},
    {__NR_getcpu, Check::Allow, 0, "allocators"},

    // Local sockets: libusb's device events; the PC/SC daemon's Unix socket
    // where the provider uses PC/SC (no Unix socket at all otherwise: the
    // user's buses, agents and display servers listen on them).
    {__NR_socket, Check::LocalSocket, 0, "device-event netlink for libusb; PC/SC's Unix socket"},
    {__NR_socketpair, Check::UnixPair, 0, "Unix socket pairs"},
    {__NR_connect, Check::Allow, 0, "the PC/SC daemon (sockets are local only)"},
    {__NR_bind, Check::Allow, 0, "the device-event netlink socket"},
    {__NR_getsockname, Check::Allow, 0, "local sockets"},
    {__NR_getpeername, Check::Allow, 0, "local sockets"},
    {__NR_getsockopt, Check::Allow, 0, "local sockets"},
    {__NR_setsockopt, Check::Allow, 0, "local sockets"},
    {__NR_sendto, Check::Allow, 0, "local sockets"},
    {__NR_recvfrom, Check::Allow, 0, "local sockets"},
    {__NR_sendmsg, Check::Allow, 0, "local sockets"},
    {__NR_recvmsg, Check::Allow, 0, "local sockets, device events"},
    {__NR_shutdown, Check::Allow, 0, "local sockets"},

    // Refused as not permitted: what callers read as a refusal.
    {__NR_execve, Check::Refuse, 0, "no programs"},
    {__NR_execveat, Check::Refuse, 0, "no programs"},
#ifdef __NR_fork
    {__NR_fork, Check::Refuse, 0, "no processes"},
#endif
#ifdef __NR_vfork
    {__NR_vfork, Check::Refuse, 0, "no processes"},
#endif
    {__NR_ptrace, Check::Refuse, 0, "no tracing"},
// No file's mode, owner, extended attributes or times change, wherever
// it is: no file rule stops these (Landlock has no right for them), and
// the token's files are made private as they are made (the umask).
#ifdef __NR_chmod
    {__NR_chmod, Check::Refuse, 0, "no mode changed"},
    {__NR_chown, Check::Refuse, 0, "no owner changed"},
    {__NR_lchown, Check::Refuse, 0, "no owner changed"},
    {__NR_utime, Check::Refuse, 0, "no times changed"},
    {__NR_utimes, Check::Refuse, 0, "no times changed"},
    {__NR_futimesat, Check::Refuse, 0, "no times changed"},
#endif
    {__NR_fchmod, Check::Refuse, 0, "no mode changed"},
    {__NR_fchmodat, Check::Refuse, 0, "no mode changed"},
    {kNrFchmodat2, Check::Refuse, 0, "no mode changed"},
    {__NR_fchown, Check::Refuse, 0, "no owner changed"},
    {__NR_fchownat, Check::Refuse, 0, "no owner changed"},
    {__NR_utimensat, Check::Refuse, 0, "no times changed"},
    {__NR_setxattr, Check::Refuse, 0, "no extended attribute set"},
    {__NR_lsetxattr, Check::Refuse, 0, "no extended attribute set"},
    {__NR_fsetxattr, Check::Refuse, 0, "no extended attribute set"},
    {kNrSetxattrat, Check::Refuse, 0, "no extended attribute set"},
    {__NR_removexattr, Check::Refuse, 0, "no extended attribute removed"},
    {__NR_lremovexattr, Check::Refuse, 0, "no extended attribute removed"},
    {__NR_fremovexattr, Check::Refuse, 0, "no extended attribute removed"},
    {kNrRemovexattrat, Check::Refuse, 0, "no extended attribute removed"},
};

// What the sanitizers' own run-time needs on top: the leak check at exit
// stops the threads from a tracer of its own (a clone sharing the memory,
// not a thread) that attaches to them, after making the process dumpable
// for that moment, and is waited for.
const CallRule kSanitizerCalls[] = {
    {__NR_clone, Check::NoNamespace, 0, "the leak check's tracer"},
    {__NR_ptrace, Check::Allow, 0, "the tracer attaches to the threads"},
    {__NR_prctl, Check::TracerPrctl, 0, "dumpable and traceable for the tracer's moment"},
    {__NR_wait4, Check::Allow, 0, "the tracer is waited for"},
    {__NR_tkill, Check::Allow, 0, "the tracer's signals"},
#ifdef __NR_getdents
    {__NR_getdents, Check::Allow, 0, "the tracer lists the threads (the old call)"},
#endif
};

// A small BPF assembler: jumps go to labels, resolved at the end.
class Program {
public:
    int NewLabel() {
        labels_.push_back(-1);
        return static_cast<int>(labels_.size()) - 1;
    }
    void Bind(int label) { labels_[label] = static_cast<int>(code_.size()); }
    void Load(uint32_t offset) { Add(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offset), -1, -1); }
    void Return(uint32_t action) { Add(BPF_STMT(BPF_RET | BPF_K, action), -1, -1); }
    // To `onTrue` when the loaded word equals k (or has a bit of k set),
    // else `onFalse`; -1 is the next instruction.
    void JumpIfEqual(uint32_t k, int onTrue, int onFalse) {
        Add(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, 0, 0), onTrue, onFalse);
    }
    void JumpIfAnyBit(uint32_t k, int onTrue, int onFalse) {
        Add(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, k, 0, 0), onTrue, onFalse);
    }
    void JumpIfAtLeast(uint32_t k, int onTrue, int onFalse) {
        Add(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, k, 0, 0), onTrue, onFalse);
    }
    // False when a jump is too far for BPF's 8-bit offsets.
    bool Finish(std::vector<sock_filter>* out) {
        for (size_t i = 0; i < code_.size(); ++i) {
            for (auto [label, field] :
                 {std::pair{trueTo_[i], &code_[i].jt}, std::pair{falseTo_[i], &code_[i].jf}}) {
                if (label < 0) continue;
                const int distance = labels_[label] - static_cast<int>(i) - 1;
                if (labels_[label] < 0 || distance < 0 || distance > 255) return false;
                *field = static_cast<uint8_t>(distance);
            }
        }
        *out = code_;
        return true;
    }

private:
    void Add(sock_filter f, int onTrue, int onFalse) {
        code_.push_back(f);
        trueTo_.push_back(onTrue);
        falseTo_.push_back(onFalse);
    }
    std::vector<sock_filter> code_;
    std::vector<int> trueTo_, falseTo_;
    std::vector<int> labels_;
};

constexpr uint32_t kNrAt = offsetof(seccomp_data, nr);
constexpr uint32_t kArchAt = offsetof(seccomp_data, arch);
// The low and high 32 bits of an argument (little-endian).
constexpr uint32_t ArgLow(int i) {
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * i);
}
constexpr uint32_t ArgHigh(int i) {
    return ArgLow(i) + 4;
}

// The checks of one listed call, after its number matched; each path ends
// in a return.
void EmitCheck(Program& p, const CallRule& rule, uint32_t self, bool unixSockets) {
    const int allow = p.NewLabel();
    const int refuse = p.NewLabel();
    switch (rule.check) {
        case Check::Allow:
            p.Return(kAllow);
            return;
        case Check::Refuse:
            p.Return(kRefuse);
            return;
        case Check::Self:
        case Check::SelfOrZero:
            // Ids are positive: the high half is 0 (-1 "every process" is not).
            p.Load(ArgHigh(rule.arg));
            p.JumpIfEqual(0, -1, refuse);
            p.Load(ArgLow(rule.arg));
            if (rule.check == Check::SelfOrZero) p.JumpIfEqual(0, allow, -1);
            p.JumpIfEqual(self, allow, refuse);
            break;
        case Check::OwnPriority:
            p.Load(ArgLow(0));
            p.JumpIfEqual(PRIO_PROCESS, -1, refuse);
            p.Load(ArgHigh(1));
            p.JumpIfEqual(0, -1, refuse);
            p.Load(ArgLow(1));
            p.JumpIfEqual(0, allow, -1);
            p.JumpIfEqual(self, allow, refuse);
            break;
        case Check::Thread:
        case Check::NoNamespace:
            p.Load(ArgLow(0));
            p.JumpIfAnyBit(kNewNamespaces, refuse, -1);
            if (rule.check == Check::Thread) p.JumpIfAnyBit(CLONE_THREAD, allow, refuse);
            p.JumpIfEqual(0, allow, allow);
            break;
        case Check::LocalSocket: {
            const int netlink = p.NewLabel();
            p.Load(ArgLow(0));
            p.JumpIfEqual(AF_UNIX, unixSockets ? allow : refuse, -1);
            p.JumpIfEqual(AF_NETLINK, netlink, refuse);
            p.Bind(netlink);
            p.Load(ArgLow(2));
            p.JumpIfEqual(NETLINK_KOBJECT_UEVENT, allow, refuse);
            break;
        }
        case Check::UnixPair:
            p.Load(ArgLow(0));
            p.JumpIfEqual(AF_UNIX, allow, refuse);
            break;
        case Check::PrctlOption:
        case Check::TracerPrctl:
            p.Load(ArgLow(0));
            for (const uint32_t option : kPrctlOptions) p.JumpIfEqual(option, allow, -1);
            if (rule.check == Check::TracerPrctl) {
                for (const uint32_t option : kTracerPrctlOptions) p.JumpIfEqual(option, allow, -1);
            }
            p.JumpIfEqual(0, refuse, refuse);
            break;
        case Check::Ioctl:
            p.Load(ArgLow(1));
            for (const uint32_t request : kRefusedIoctls) p.JumpIfEqual(request, refuse, -1);
            p.JumpIfEqual(0, allow, allow);
            break;
        case Check::Fcntl:
            // The command is an unsigned int: its low half alone counts.
            p.Load(ArgLow(1));
            for (const uint32_t command : kFcntlCommands) p.JumpIfEqual(command, allow, -1);
            p.JumpIfEqual(0, refuse, refuse);
            break;
    }
    p.Bind(refuse);
    p.Return(kRefuse);
    p.Bind(allow);
    p.Return(kAllow);
}

bool BuildFilter(uint32_t self, bool unixSockets, std::vector<sock_filter>* out) {
    Program p;
    // Another architecture's numbers (32-bit entry points) are not listed.
    const int native = p.NewLabel();
    p.Load(kArchAt);
    p.JumpIfEqual(kArch, native, -1);
    p.Return(kNoSuchCall);
    p.Bind(native);
    p.Load(kNrAt);
#if defined(__x86_64__)
    // The x32 numbers.
    const int notX32 = p.NewLabel();
    p.JumpIfAtLeast(0x40000000u, -1, notX32);
    p.Return(kNoSuchCall);
    p.Bind(notX32);
#endif
    std::vector<CallRule> rules;
    // The sanitizers' entries come first, so they take the place of the
    // stricter ones for the same calls.
    if (kSanitizedBuild) rules.assign(std::begin(kSanitizerCalls), std::end(kSanitizerCalls));
    rules.insert(rules.end(), std::begin(kCalls), std::end(kCalls));
    for (const CallRule& rule : rules) {
        const int next = p.NewLabel();
        p.Load(kNrAt);
        p.JumpIfEqual(static_cast<uint32_t>(rule.nr), -1, next);
        EmitCheck(p, rule, self, unixSockets);
        p.Bind(next);
    }
    p.Return(kNoSuchCall);
    return p.Finish(out);
}

}  // namespace

bool SystemCallFilterAvailable() {
    // Asks whether the filter's "errno" answer is known: fails without
    // seccomp filters (EINVAL) or without the call (ENOSYS).
    uint32_t action = SECCOMP_RET_ERRNO;
    return syscall(__NR_seccomp, SECCOMP_GET_ACTION_AVAIL, 0, &action) == 0;
}

bool LoadSystemCallFilter(bool unixSockets, std::string* why) {
    std::vector<sock_filter> code;
    if (!BuildFilter(static_cast<uint32_t>(getpid()), unixSockets, &code)) {
        *why = "system-call filter: a jump too far";
        return false;
    }
    sock_fprog program{};
    program.len = static_cast<unsigned short>(code.size());
    program.filter = code.data();
    if (syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_TSYNC, &program) != 0) {
        *why = std::string("system-call filter: ") + std::strerror(errno);
        return false;
    }
    return true;
}

}  // namespace zr::platform
