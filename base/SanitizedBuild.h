// Whether this build runs under AddressSanitizer or ThreadSanitizer, whose
// shadow memory takes terabytes of address space and whose run time makes
// system calls of its own: limits and filters that a product's build sets
// tighter have to leave them room.
#pragma once

namespace zr {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
#else
inline constexpr bool kSanitizedBuild = false;
#endif

}  // namespace zr
