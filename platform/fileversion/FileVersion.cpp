#include "platform/fileversion/FileVersion.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "base/UniqueFd.h"
#include "platform/syserror/SysError.h"

namespace zr::platform {
namespace {

constexpr size_t kHeaderLen = 6;     // wLength, wValueLength, wType
constexpr size_t kValueOffset = 40;  // header + key, aligned to 4
constexpr size_t kFixedLen = 52;
constexpr uint32_t kFixedSignature = 0xFEEF04BD;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// The resource's key in UTF-16LE with its terminating zero (32 bytes). Made
// at run time, so that a module holding this code does not itself look like
// one with a version resource.
std::string Key() {
    std::string key;
    for (const char* c = "VS_VERSION_INFO"; *c != 0; ++c) key += std::string{*c, '\0'};
    return key + std::string(2, '\0');
}

VersionLookup Scan(const uint8_t* data, size_t size, FixedFileVersion* out) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const std::string keyText = Key();
    const std::string_view key(keyText);
    bool sawKey = false;
    for (size_t pos = all.find(key, kHeaderLen); pos != std::string_view::npos;
         pos = all.find(key, pos + 1)) {
        sawKey = true;
        const size_t block = pos - kHeaderLen;
        const uint16_t valueLength = static_cast<uint16_t>(data[block + 2] | data[block + 3] << 8);
        if (valueLength < kFixedLen || block + kValueOffset + kFixedLen > size) continue;
        const uint8_t* fixed = data + block + kValueOffset;
        if (Le32(fixed) != kFixedSignature) continue;
        out->fileVersionMs = Le32(fixed + 8);
        out->fileVersionLs = Le32(fixed + 12);
        return VersionLookup::kFound;
    }
    return sawKey ? VersionLookup::kNoFixedBlock : VersionLookup::kNoVersionInfo;
}

}  // namespace

VersionLookup ReadFileVersion(const std::string& path, FixedFileVersion* out, uint32_t* sysError) {
    *sysError = kErrSuccess;
    const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    const int fd = file.get();
    if (fd < 0) {
        *sysError = SysErrorFromErrno(errno);
        return VersionLookup::kFileError;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *sysError = kErrAccessDenied;
        return VersionLookup::kFileError;
    }
    VersionLookup result = VersionLookup::kNoVersionInfo;
    if (st.st_size > 0) {
        const size_t size = static_cast<size_t>(st.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (map == MAP_FAILED) {
            *sysError = SysErrorFromErrno(errno);
            return VersionLookup::kFileError;
        }
        result = Scan(static_cast<const uint8_t*>(map), size, out);
        munmap(map, size);
    }
    if (result == VersionLookup::kNoVersionInfo) *sysError = kErrResourceTypeNotFound;
    return result;
}

}  // namespace zr::platform
