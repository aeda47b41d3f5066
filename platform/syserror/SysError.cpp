/*
 * Translates errno values of failed system calls into two families. One is the Windows error
 * numbers declared in the header. The other is the C runtime's numbers, which keep the errno value
 * except where the Windows runtime reports another.
 */
#include "platform/syserror/SysError.h"

#include <cerrno>

namespace zr::platform {

// Many errno values share one result: EROFS and EISDIR both give kErrAccessDenied (5). Any value
// not listed becomes kErrGenFailure (31).
uint32_t SysErrorFromErrno(int err) {
    switch (err) {
        case 0:
            return kErrSuccess;
        case ENOENT:
            return kErrFileNotFound;
        case ENOTDIR:
        case ELOOP:
            return kErrPathNotFound;
        case EMFILE:
        case ENFILE:
            return kErrTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EROFS:
        case EISDIR:
            return kErrAccessDenied;
        case EBADF:
            return kErrInvalidHandle;
        case ENOMEM:
            return kErrNotEnoughMemory;
        case EEXIST:
            return kErrAlreadyExists;
        case EINVAL:
            return kErrInvalidParameter;
        case ENOSPC:
        case EDQUOT:
        case EFBIG:
            return kErrDiskFull;
        case ENAMETOOLONG:
            return kErrFilenameTooLong;
        case ENOTEMPTY:
            return kErrDirNotEmpty;
        case ETIMEDOUT:
            return kErrWaitTimeout;
        default:
            return kErrGenFailure;
    }
}

uint32_t CrtErrorFromErrno(int err) {
    switch (err) {
        case EISDIR:
            return EACCES;
        case ENOTDIR:
        case ELOOP:
            return ENOENT;
        default:
            return static_cast<uint32_t>(err);
    }
}

}  // namespace zr::platform
