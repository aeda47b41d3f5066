// How a long-running process gives memory back to the system once it no
// longer needs it. The C library keeps freed memory for later use: a burst
// of connections would otherwise leave the service holding its peak for
// good. Header only: two settings and two calls.
#pragma once

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace zr::platform {

// The C library's per-thread caches of freed blocks keep some blocks of
// every size in use from the heap's point of view, scattered over it: the
// freed memory between them can then go back to the system only page by
// page (a system call each, thousands after a burst), and not at all from
// the top of a thread's heap. They can be switched off only before the
// program starts (GLIBC_TUNABLES), so this starts the program again, once,
// with them off; the processes it starts inherit the setting. When that
// cannot be done the program simply goes on with them. Call first thing.
inline void RestartWithoutThreadCaches(char** argv) {
    constexpr char kName[] = "GLIBC_TUNABLES";
    constexpr char kSetting[] = "glibc.malloc.tcache_count";
    const char* current = getenv(kName);
    // Set already (by the restart, or knowingly by whoever started it).
    if (current != nullptr && std::strstr(current, kSetting) != nullptr) return;
    // The program's own path, not /proc/self/exe: the process takes its
    // name from it, and others find the service by that name.
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = '\0';
    std::string value = current != nullptr && *current != '\0' ? std::string(current) + ":" : "";
    value += std::string(kSetting) + "=0";
    if (setenv(kName, value.c_str(), 1) != 0) return;
    execv(self, argv);
    // Still here (the file was replaced since, say): the program goes on as
    // it was started.
}

// Settings under which freed memory can go back to the system (call once at
// start): freed small blocks join their free neighbours at once instead of
// waiting in lists of their own, which pin the heap the same way; and large
// blocks (128 KB and more: request bodies, answers) each get pages of their
// own, which go back to the system when the block is freed (without the
// fixed size the library raises it after the first large block is freed,
// and the next large blocks stay in its heap). A sanitizer's allocator
// ignores all of this.
inline void KeepHeapReturnable() {
    constexpr int kLargeBlockBytes = 128 * 1024;
    (void)mallopt(M_MXFAST, 0);
    (void)mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
    (void)mallopt(M_TRIM_THRESHOLD, kLargeBlockBytes);
}

// Gives the unused pages inside the heap back to the system (the result
// says only whether there were any).
inline void ReturnFreedMemory() {
    (void)malloc_trim(0);
}

}  // namespace zr::platform
