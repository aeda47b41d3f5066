#include "platform/kobjects/InstanceLock.h"

#include <sys/stat.h>
#include <unistd.h>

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
    // A few tries: the file, or the folder, may be removed by the holder
    // that lets the guard go just then.
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::string dir = RootSubPath("locks");
        if (dir.empty()) return kErrAccessDenied;
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return SysErrorFromErrno(errno);
        const std::string path = LockPath(name);
        int err = 0;
        LockFile lock = LockFile::Take(path, LockFile::Kind::kExclusive, LockFile::Wait::kTry, &err);
        if (!lock.held()) {
            if (err == ENOENT) continue;
            return err == EWOULDBLOCK ? kErrAlreadyExists : SysErrorFromErrno(err);
        }
        // The guard is the file that bears the name now: one that its last
        // holder removed after this process opened it guards nothing.
        struct stat held {};
        struct stat named {};
        if (fstat(lock.fd(), &held) != 0 || lstat(path.c_str(), &named) != 0 ||
            held.st_dev != named.st_dev || held.st_ino != named.st_ino) {
            continue;
        }
        out->reset(new InstanceLock(std::move(lock), path));
        return kErrSuccess;
    }
    return kErrAccessDenied;
}

InstanceLock::~InstanceLock() {
    // Removed while still held: a program that opened it meanwhile finds,
    // once it holds it, that it no longer bears the name, and takes anew.
    unlink(path_.c_str());
    lock_.Release();
    rmdir(path_.substr(0, path_.rfind('/')).c_str());
}

}  // namespace zr::platform
