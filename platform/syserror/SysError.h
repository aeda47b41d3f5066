// The error numbers that the stand-ins report. Callers of the system's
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
inline constexpr uint32_t kErrGenFailure = 31;
inline constexpr uint32_t kErrFileExists = 80;
inline constexpr uint32_t kErrInvalidParameter = 87;
inline constexpr uint32_t kErrDiskFull = 112;
inline constexpr uint32_t kErrInsufficientBuffer = 122;
inline constexpr uint32_t kErrInvalidName = 123;
inline constexpr uint32_t kErrDirNotEmpty = 145;
inline constexpr uint32_t kErrAlreadyExists = 183;
inline constexpr uint32_t kErrFilenameTooLong = 206;
inline constexpr uint32_t kErrWaitTimeout = 258;
inline constexpr uint32_t kErrNotOwner = 288;
inline constexpr uint32_t kErrResourceTypeNotFound = 1813;

// The Windows error number for an errno value of a failed system call.
uint32_t SysErrorFromErrno(int err);

// The C runtime's error number for an errno value (fopen and friends):
// the Linux value, except where the Windows runtime reports another one
// (a folder opened as a file is "access denied" there).
uint32_t CrtErrorFromErrno(int err);

}  // namespace zr::platform
