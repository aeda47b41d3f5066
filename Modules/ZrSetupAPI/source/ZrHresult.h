// COM result codes the base-layer services return where the system's
// services report an HRESULT.
#pragma once

#include <cstdint>

namespace zr::setup {

// A Windows error as the COM layer reports it (0 stays 0).
inline constexpr uint32_t ZrHresultFromWin32(uint32_t error) {
    return error == 0 ? 0 : (error & 0xFFFFu) | 0x80070000u;
}

inline constexpr uint32_t kHrFileNotFound = 0x80070002u;  // from ERROR_FILE_NOT_FOUND
inline constexpr uint32_t kHrAccessDenied = 0x80070005u;  // E_ACCESSDENIED
inline constexpr uint32_t kHrFileExists = 0x80070050u;    // from ERROR_FILE_EXISTS
inline constexpr uint32_t kHrInvalidArg = 0x80070057u;    // E_INVALIDARG
inline constexpr uint32_t kHrInvalidName = 0x8007007Bu;   // from ERROR_INVALID_NAME

// A negative HRESULT is a failure; positive codes are successes.
inline constexpr bool ZrHrFailed(uint32_t hr) {
    return (hr & 0x80000000u) != 0;
}

}  // namespace zr::setup
