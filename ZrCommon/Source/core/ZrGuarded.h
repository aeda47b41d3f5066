// Exported C functions run their body through Guarded: no exception
// crosses the library boundary; an allocation failure is a result code.
#pragma once

#include <cstdint>
#include <new>

#include "ZrError.h"

namespace zr {

template <typename F>
uint32_t Guarded(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return ZR_ERR_NO_MEMORY;
    } catch (...) {
        return ZR_ERR_FAILED;
    }
}

}  // namespace zr
