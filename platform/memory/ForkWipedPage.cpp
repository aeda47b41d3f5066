#include "platform/memory/ForkWipedPage.h"

#include <sys/mman.h>

namespace zr::platform {

void* MapForkWipedPage() {
    void* page = mmap(nullptr, kForkWipedPageBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return nullptr;
#if defined(MADV_WIPEONFORK)
    if (madvise(page, kForkWipedPageBytes, MADV_WIPEONFORK) == 0) {
#if defined(MADV_DONTDUMP)
        // Only keeps the bytes out of core dumps; the page works without it.
        (void)madvise(page, kForkWipedPageBytes, MADV_DONTDUMP);
#endif
        return page;
    }
#endif
    (void)munmap(page, kForkWipedPageBytes);  // unused and just mapped: cannot fail
    return nullptr;
}

}  // namespace zr::platform
