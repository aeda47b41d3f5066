// Exported C functions run their body through Guarded: no exception
// crosses the library boundary; an allocation failure is a result code.
// Exports whose result is not a result code (a length, a pointer, a yes or
// no) use GuardedOr with the value that the export gives for a failure, and
// exports without a result GuardedVoid.
//
// A thread's deferred cancellation unwinds the stack by a forced unwind that
// must not be caught and ended: it passes through (and so these are not
// noexcept; a cancelled thread's unwind leaves through the export as it
// would through any C function built with unwind tables).
#pragma once

#include <cxxabi.h>

#include <cstdint>
#include <new>

#include "ZrError.h"

namespace zr {

// Called in a catch (...) handler: goes on with a thread's cancellation (a
// forced unwind, which carries no C++ exception type), so that it is never
// taken for an error and ended.
inline void RethrowCancellation() {
    if (abi::__cxa_current_exception_type() == nullptr) throw;
}

template <typename F>
uint32_t Guarded(F&& f) {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return ZR_ERR_NO_MEMORY;
    } catch (...) {
        RethrowCancellation();
        return ZR_ERR_FAILED;
    }
}

template <typename T, typename F>
T GuardedOr(T failure, F&& f) {
    try {
        return f();
    } catch (...) {
        RethrowCancellation();
        return failure;
    }
}

template <typename F>
void GuardedVoid(F&& f) {
    try {
        f();
    } catch (...) {
        RethrowCancellation();
    }
}

}  // namespace zr
