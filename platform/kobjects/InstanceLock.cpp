#include "platform/kobjects/InstanceLock.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {

std::string InstanceLock::LockPath(std::string_view name) {
    // Letters, digits and a few marks stay; everything else (separators
    // above all) becomes %XX, so every name is one file of the folder.
    std::string file;
    for (const char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') ||
            c == '{' || c == '}' || c == '-' || c == '_') {
            file += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", u);
            file += hex;
        }
    }
    return RootSubPath("locks/" + file + ".lock");
}

uint32_t InstanceLock::Acquire(std::string_view name, std::unique_ptr<InstanceLock>* out) {
    out->reset();
    if (name.empty() || !EnsureSystemRoot()) return kErrInvalidParameter;
    const std::string dir = RootSubPath("locks");
    if (dir.empty()) return kErrAccessDenied;
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return SysErrorFromErrno(errno);
    int err = 0;
    LockFile lock =
        LockFile::Take(LockPath(name), LockFile::Kind::kExclusive, LockFile::Wait::kTry, &err);
    if (!lock.held()) return err == EWOULDBLOCK ? kErrAlreadyExists : SysErrorFromErrno(err);
    out->reset(new InstanceLock(std::move(lock)));
    return kErrSuccess;
}

}  // namespace zr::platform
