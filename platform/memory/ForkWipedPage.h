// A page of memory for bytes that must never reach a forked child or a core
// dump: a child gets the page zeroed (the kernel's wipe-on-fork), and dumps
// leave it out.
#pragma once

#include <cstddef>

namespace zr::platform {

inline constexpr size_t kForkWipedPageBytes = 4096;

// A zeroed page with those properties, or null where the kernel cannot
// promise the wipe. The page lives as long as the process.
void* MapForkWipedPage();

}  // namespace zr::platform
