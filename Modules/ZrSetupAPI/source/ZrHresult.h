// COM result codes the base-layer services return where the system's
// services report an HRESULT.
#pragma once

#include <cstdint>

#include "platform/syserror/SysError.h"

namespace zr::setup {

// The codes themselves are defined once, in platform/syserror.
inline constexpr uint32_t ZrHresultFromWin32(uint32_t error) {
    return platform::HresultFromWin32(error);
}
inline constexpr bool ZrHrFailed(uint32_t hr) {
    return platform::HresultFailed(hr);
}
using platform::kHrAccessDenied;
using platform::kHrFileExists;
using platform::kHrFileNotFound;
using platform::kHrInvalidArg;
using platform::kHrInvalidName;

}  // namespace zr::setup
