// The Windows error numbers, defined here once for every layer that
// reports them. The stand-ins report these. Callers of the system's
// functions compare against the Windows numbers (183 "already exists", 258
// "time-out", ...), so the layer reports those and not errno values. The C
// runtime's own numbers (fopen and friends) are a separate family; for the
// common cases they equal the Linux errno values.
#pragma once

#include <cstdint>

namespace zr::platform {

inline constexpr uint32_t kErrSuccess = 0;
inline constexpr uint32_t kErrFileNotFound = 2;
inline constexpr uint32_t kErrPathNotFound = 3;
inline constexpr uint32_t kErrTooManyOpenFiles = 4;
inline constexpr uint32_t kErrAccessDenied = 5;
inline constexpr uint32_t kErrInvalidHandle = 6;
inline constexpr uint32_t kErrNotEnoughMemory = 8;
inline constexpr uint32_t kErrOutOfMemory = 14;
inline constexpr uint32_t kErrGenFailure = 31;
inline constexpr uint32_t kErrSharingViolation = 32;
inline constexpr uint32_t kErrFileExists = 80;
inline constexpr uint32_t kErrInvalidPassword = 86;
inline constexpr uint32_t kErrInvalidParameter = 87;
inline constexpr uint32_t kErrDiskFull = 112;
inline constexpr uint32_t kErrInsufficientBuffer = 122;
inline constexpr uint32_t kErrInvalidName = 123;
inline constexpr uint32_t kErrDirNotEmpty = 145;
inline constexpr uint32_t kErrAlreadyExists = 183;
inline constexpr uint32_t kErrFilenameTooLong = 206;
inline constexpr uint32_t kErrMoreData = 234;  // a value larger than the caller's buffer
inline constexpr uint32_t kErrWaitTimeout = 258;
inline constexpr uint32_t kErrNoMoreItems = 259;  // an enumeration's end
inline constexpr uint32_t kErrDirectory = 267;    // not a folder
inline constexpr uint32_t kErrNotOwner = 288;
inline constexpr uint32_t kErrRegBadDb = 1009;      // a hive file that cannot be read
inline constexpr uint32_t kErrRegCantWrite = 1013;  // a hive file that cannot be written
inline constexpr uint32_t kErrUnsupportedType = 1630;  // a value of another type than asked
inline constexpr uint32_t kErrResourceTypeNotFound = 1813;

// The COM form (HRESULT) of the Windows errors, for the services that
// report those (0 stays 0). Negative values are failures.
inline constexpr uint32_t HresultFromWin32(uint32_t error) {
    return error == 0 ? 0 : (error & 0xFFFFu) | 0x80070000u;
}
inline constexpr bool HresultFailed(uint32_t hr) {
    return (hr & 0x80000000u) != 0;
}
inline constexpr uint32_t kHrFileNotFound = HresultFromWin32(kErrFileNotFound);
inline constexpr uint32_t kHrAccessDenied = HresultFromWin32(kErrAccessDenied);  // E_ACCESSDENIED
inline constexpr uint32_t kHrFileExists = HresultFromWin32(kErrFileExists);
inline constexpr uint32_t kHrInvalidArg = HresultFromWin32(kErrInvalidParameter);  // E_INVALIDARG
inline constexpr uint32_t kHrInvalidName = HresultFromWin32(kErrInvalidName);
inline constexpr uint32_t kHrOutOfMemory = HresultFromWin32(kErrOutOfMemory);  // E_OUTOFMEMORY

// The Windows error number for an errno value of a failed system call.
uint32_t SysErrorFromErrno(int err);

// The C runtime's error number for an errno value (fopen and friends):
// the Linux value, except where the Windows runtime reports another one
// (a folder opened as a file is "access denied" there).
uint32_t CrtErrorFromErrno(int err);

}  // namespace zr::platform
