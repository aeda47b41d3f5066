#include "platform/fileio/KnownContent.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/sha.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/fileio/ReadWholeFile.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/syserror/SysError.h"

namespace zr::platform {

Sha256Digest Sha256Of(const uint8_t* data, size_t size) {
    Sha256Digest d{};
    SHA256(data, size, d.data());
    return d;
}

uint32_t MakeSealedFile(std::string_view name, const uint8_t* data, size_t size, UniqueFd* fd,
                        std::string* path) {
    const std::string n(name);
    UniqueFd mem(memfd_create(n.c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (!mem) return SysErrorFromErrno(errno);
    if (!WriteAllAt(mem.get(), data, size, 0) ||
        fcntl(mem.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) !=
            0) {
        return SysErrorFromErrno(errno);
    }
    // Through the process's own entry, which a program it starts can open
    // while this one holds the descriptor (its own copies close on exec).
    *path = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(mem.get());
    *fd = std::move(mem);
    return kErrSuccess;
}

bool OpenStartersSealedFile(const std::string& path, UniqueFd* fd) {
    const std::string prefix = "/proc/" + std::to_string(getppid()) + "/fd/";
    if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0 ||
        path.find_first_not_of("0123456789", prefix.size()) != std::string::npos) {
        return false;
    }
    UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) return false;
    // Only a memory file carries these seals: a file of the host has none
    // (F_GET_SEALS fails on it, or finds none of them).
    constexpr int kSealed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;
    const int seals = fcntl(file.get(), F_GET_SEALS);
    if (seals < 0 || (seals & kSealed) != kSealed) return false;
    *fd = std::move(file);
    return true;
}

uint32_t OpenMatching(const std::string& hostPath, const Sha256Digest& expected, UniqueFd* fd) {
    UniqueFd file(open(hostPath.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return SysErrorFromErrno(errno);
    std::string bytes;
    int err = 0;
    if (!ReadWholeFd(file.get(), &bytes, &err, SIZE_MAX)) return SysErrorFromErrno(err);
    const Sha256Digest actual =
        Sha256Of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    if (CRYPTO_memcmp(actual.data(), expected.data(), actual.size()) != 0) return kErrAccessDenied;
    *fd = std::move(file);
    return kErrSuccess;
}

}  // namespace zr::platform
