#include "platform/confine/ProcessConfinement.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zr::platform {

namespace {

#if defined(__x86_64__)
constexpr uint32_t kArch = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t kArch = AUDIT_ARCH_AARCH64;
#else
#error "system-call numbers of this architecture are not listed"
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

constexpr uint32_t kNr = offsetof(seccomp_data, nr);
constexpr uint32_t kArchAt = offsetof(seccomp_data, arch);
// The low and high 32 bits of an argument (little-endian).
constexpr uint32_t ArgLow(int i) {
    return static_cast<uint32_t>(offsetof(seccomp_data, args) + 8 * i);
}
constexpr uint32_t ArgHigh(int i) {
    return ArgLow(i) + 4;
}

constexpr uint32_t kAllow = SECCOMP_RET_ALLOW;
constexpr uint32_t kRefuse = SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA);
constexpr uint32_t kNoSuchCall = SECCOMP_RET_ERRNO | (ENOSYS & SECCOMP_RET_DATA);

class Filter {
public:
    void Load(uint32_t at) { code_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, at)); }
    void Return(uint32_t action) { code_.push_back(BPF_STMT(BPF_RET | BPF_K, action)); }
    // if (loaded == k) skip `onEqual` instructions else skip `onOther`.
    void JumpIfEqual(uint32_t k, uint8_t onEqual, uint8_t onOther) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, k, onEqual, onOther));
    }
    void JumpIfAnyBit(uint32_t bits, uint8_t onSet, uint8_t onClear) {
        code_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, bits, onSet, onClear));
    }

    // The call is answered `action`.
    void Answer(long nr, uint32_t action) {
        Load(kNr);
        JumpIfEqual(static_cast<uint32_t>(nr), 0, 1);
        Return(action);
    }
    // The call is allowed only when argument `arg` equals `value` (all 64
    // bits); otherwise refused.
    void OnlyWhenArgIs(long nr, int arg, uint64_t value) {
        Load(kNr);
        JumpIfEqual(static_cast<uint32_t>(nr), 0, 5);
        Load(ArgHigh(arg));
        JumpIfEqual(static_cast<uint32_t>(value >> 32), 0, 2);
        Load(ArgLow(arg));
        JumpIfEqual(static_cast<uint32_t>(value), 1, 0);
        Return(kRefuse);
        Load(kNr);  // no-op landing: the next rule reloads anyway
    }
    // Refused when argument `arg` has none of `bits` set.
    void OnlyWithBits(long nr, int arg, uint32_t bits) {
        Load(kNr);
        JumpIfEqual(static_cast<uint32_t>(nr), 0, 3);
        Load(ArgLow(arg));
        JumpIfAnyBit(bits, 1, 0);
        Return(kRefuse);
    }

    std::vector<sock_filter>& code() { return code_; }

private:
    std::vector<sock_filter> code_;
};

std::vector<sock_filter> BuildFilter(pid_t self) {
    Filter f;
    // Another architecture's calls (32-bit entry points) are not listed:
    // they end the process.
    f.Load(kArchAt);
    f.JumpIfEqual(kArch, 1, 0);
    f.Return(SECCOMP_RET_KILL_PROCESS);
#if defined(__x86_64__)
    // The x32 numbers.
    f.Load(kNr);
    f.code().push_back(BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 0x40000000u, 0, 1));
    f.Return(kRefuse);
#endif

    // Programs and processes.
    f.Answer(__NR_execve, kRefuse);
    f.Answer(__NR_execveat, kRefuse);
#if defined(__NR_fork)
    f.Answer(__NR_fork, kRefuse);
#endif
#if defined(__NR_vfork)
    f.Answer(__NR_vfork, kRefuse);
#endif
    // Its flags cannot be read here; the C library then uses clone.
    f.Answer(__NR_clone3, kNoSuchCall);
    if (!kSanitized) f.OnlyWithBits(__NR_clone, 0, CLONE_THREAD);

    // Other processes: their memory, their descriptors, signals to them.
    if (!kSanitized) f.Answer(__NR_ptrace, kRefuse);
    f.Answer(__NR_process_vm_readv, kRefuse);
    f.Answer(__NR_process_vm_writev, kRefuse);
    f.Answer(__NR_pidfd_getfd, kRefuse);
    f.Answer(__NR_pidfd_send_signal, kRefuse);
    f.Answer(__NR_kcmp, kRefuse);
    f.OnlyWhenArgIs(__NR_kill, 0, static_cast<uint64_t>(self));
    f.OnlyWhenArgIs(__NR_tgkill, 0, static_cast<uint64_t>(self));
    f.OnlyWhenArgIs(__NR_rt_sigqueueinfo, 0, static_cast<uint64_t>(self));
    f.OnlyWhenArgIs(__NR_rt_tgsigqueueinfo, 0, static_cast<uint64_t>(self));
    if (!kSanitized) f.Answer(__NR_tkill, kRefuse);

    // Sockets other than local ones.
    f.OnlyWhenArgIs(__NR_socket, 0, AF_UNIX);

    // The kernel and the system: modules, mounts, namespaces, keys, tracing.
    for (const long nr : {
             static_cast<long>(__NR_init_module), static_cast<long>(__NR_finit_module),
             static_cast<long>(__NR_delete_module), static_cast<long>(__NR_kexec_load),
             static_cast<long>(__NR_kexec_file_load), static_cast<long>(__NR_reboot),
             static_cast<long>(__NR_mount), static_cast<long>(__NR_umount2),
             static_cast<long>(__NR_pivot_root), static_cast<long>(__NR_unshare),
             static_cast<long>(__NR_setns), static_cast<long>(__NR_swapon),
             static_cast<long>(__NR_swapoff), static_cast<long>(__NR_acct),
             static_cast<long>(__NR_bpf), static_cast<long>(__NR_perf_event_open),
             static_cast<long>(__NR_userfaultfd), static_cast<long>(__NR_keyctl),
             static_cast<long>(__NR_add_key), static_cast<long>(__NR_request_key),
             static_cast<long>(__NR_open_by_handle_at), static_cast<long>(__NR_name_to_handle_at),
         }) {
        f.Answer(nr, kRefuse);
    }
    f.Return(kAllow);
    return f.code();
}

}  // namespace

bool ConfineHelperProcess(std::string* why) {
    if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) {
        *why = std::string("no new privileges: ") + std::strerror(errno);
        return false;
    }
    std::vector<sock_filter> code = BuildFilter(getpid());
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
