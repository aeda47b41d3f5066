#include "platform/fileio/ReadWholeFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/UniqueFd.h"

namespace zr::platform {

bool ReadWholeFile(const std::string& path, std::string* out, int* err, size_t maxSize) {
    out->clear();
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        *err = errno;
        return false;
    }
    char chunk[16384];
    for (;;) {
        const ssize_t n = read(fd.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = errno;
            return false;
        }
        if (n == 0) return true;
        if (out->size() + static_cast<size_t>(n) > maxSize) {
            *err = EFBIG;
            return false;
        }
        out->append(chunk, static_cast<size_t>(n));
    }
}

}  // namespace zr::platform
