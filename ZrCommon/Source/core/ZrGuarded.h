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

template <typename F>
uint32_t Guarded(F&& f) {
    try {
        return f();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (const std::bad_alloc&) {
        return ZR_ERR_NO_MEMORY;
    } catch (...) {
        return ZR_ERR_FAILED;
    }
}

template <typename T, typename F>
T GuardedOr(T failure, F&& f) {
    try {
        return f();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return failure;
    }
}

template <typename F>
void GuardedVoid(F&& f) {
    try {
        f();
    } catch (abi::__forced_unwind&) {
        throw;
    } catch (...) {
    }
}

}  // namespace zr
