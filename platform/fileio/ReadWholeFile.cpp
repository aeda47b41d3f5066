/*
 * Reads a file or descriptor to its end in 16 KiB chunks and hands each chunk to a callback. The
 * string readers clear their output and append each chunk to it. Every entry point goes through
 * one loop that applies the size limit and wipes its buffer.
 */
#include "platform/fileio/ReadWholeFile.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>

#include "base/UniqueFd.h"

namespace zr::platform {
namespace {

bool ReadChunks(int fd, const std::function<void(const char*, size_t)>& append, int* err,
                size_t maxSize) {
    char chunk[16384];
    size_t total = 0;
    bool ok = true;
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = errno;
            ok = false;
            break;
        }
        if (n == 0) break;
        // total never exceeds maxSize, so maxSize - total cannot wrap. A chunk past the limit is
        // refused before it is appended: with maxSize 20000, the second 16384-byte read fails with
        // 3616 left, and the first chunk stays in the output.
        if (static_cast<size_t>(n) > maxSize - total) {
            *err = EFBIG;
            ok = false;
            break;
        }
        total += static_cast<size_t>(n);
        append(chunk, static_cast<size_t>(n));
    }
    explicit_bzero(chunk, sizeof chunk);
    return ok;
}

}  // namespace

UniqueFd OpenForReading(const std::string& path) {
    return UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

bool ReadWholeFileChunks(const std::string& path,
                         const std::function<void(const char*, size_t)>& append, int* err,
                         size_t maxSize) {
    const UniqueFd fd = OpenForReading(path);
    if (!fd) {
        *err = errno;
        return false;
    }
    return ReadChunks(fd.get(), append, err, maxSize);
}

bool ReadWholeFd(int fd, std::string* out, int* err, size_t maxSize) {
    out->clear();
    return ReadChunks(fd, [out](const char* p, size_t n) { out->append(p, n); }, err, maxSize);
}

bool ReadWholeFile(const std::string& path, std::string* out, int* err, size_t maxSize) {
    out->clear();
    return ReadWholeFileChunks(path, [out](const char* p, size_t n) { out->append(p, n); }, err,
                               maxSize);
}

}  // namespace zr::platform
