/*
 * Provides whole-file and part-file reads and writes, existence checks, path creation and the
 * executable's folder, each through an A (char) and a W (char16_t) entry point. Each export runs a
 * template that checks its arguments and converts the caller's path to a host path with HostPath.
 * It then passes that host string to a Core function. Whole-file and part-file writes go through
 * platform::ReplaceFile, and ReplaceError turns the stage at which that call stopped into a
 * library code. Open failures pass through OpenError. A successful Read hands the caller a buffer
 * from ZrMemAlloc.
 */
#include "ZrFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "ZrError.h"
#include "ZrMem.h"
#include "base/UniqueFd.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"
#include "log/ZrLogInternal.h"
#include "os/ZrPathInternal.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/module/Module.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"

namespace zr {
namespace {

// ReadCore returns this when the whole-file read fails for any reason other than EFBIG.
constexpr uint32_t kShortRead = 0xFFFFFFFEu;  // -2

// Lets FilePtr close its stream with fclose on every return path of ReadPartCore and
// WritePartCore, the early ones included.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

// Installer builds report every open failure as ZR_ERR_MUTEX_OPEN. Other builds map the errno
// value through CrtErrorFromErrno.
uint32_t OpenError(int err) {
    return flavour::kInstallerBuild ? ZR_ERR_MUTEX_OPEN : platform::CrtErrorFromErrno(err);
}

bool Exists(const std::string& host) {
    // The error_code overload keeps filesystem failures from throwing, and a path that cannot be
    // checked counts as absent.
    std::error_code ec;
    return std::filesystem::exists(host, ec);
}

// A folder opened as a file is "access denied", as with the Windows runtime.
uint32_t OpenForRead(const std::string& host, FilePtr* out) {
    std::error_code ec;
    // The folder test comes first because on a POSIX host, fopen in read mode can open a folder.
    if (std::filesystem::is_directory(host, ec)) return OpenError(EACCES);
    // The "e" flag asks for close-on-exec, so child processes do not inherit the descriptor.
    FILE* f = std::fopen(host.c_str(), "rbe");
    if (f == nullptr) return OpenError(errno);
    out->reset(f);
    return ZR_OK;
}

// Maps where ReplaceFile stopped to a code. kDone gives ZR_OK. A write-stage stop gives
// writeFailure if the callback recorded one, or ZR_ERR_SHORT_WRITE if not. Any other stage is
// treated as an open failure carrying r.err.
uint32_t ReplaceError(const platform::ReplaceResult& r, uint32_t writeFailure) {
    switch (r.stage) {
        case platform::ReplaceResult::kDone:
            return ZR_OK;
        case platform::ReplaceResult::kWrite:
            return writeFailure != ZR_OK ? writeFailure : ZR_ERR_SHORT_WRITE;
        default:
            return OpenError(r.err);
    }
}

uint32_t CreateCore(const std::string& host, bool directory) {
    // Creates each missing ancestor by cutting the path at every '/' after the first character, so
    // a leading root slash is never tried as a folder. For "/a/b/c" the loop checks "/a" and then
    // "/a/b"; a doubled slash is skipped so that no empty component is cut.
    for (size_t pos = host.find('/', 1); pos != std::string::npos; pos = host.find('/', pos + 1)) {
        if (host[pos - 1] == '/') continue;
        const std::string folder = host.substr(0, pos);
        if (Exists(folder)) continue;
        std::error_code ec;
        // A false result with no error means the folder already exists, which counts as success.
        if (!std::filesystem::create_directory(folder, ec) && ec) {
            return platform::SysErrorFromErrno(ec.value());
        }
    }
    // An existing path counts as success whether it is a file or a folder and whichever kind was
    // asked for.
    if (Exists(host)) return ZR_OK;
    if (directory) {
        std::error_code ec;
        if (!std::filesystem::create_directory(host, ec) && ec) {
            return platform::SysErrorFromErrno(ec.value());
        }
        return ZR_OK;
    }
    // The "x" flag makes fopen fail if the file exists, so an existing file is never truncated;
    // the new empty file is closed at once.
    FILE* f = std::fopen(host.c_str(), "wxe");
    if (f == nullptr) return platform::SysErrorFromErrno(errno);
    std::fclose(f);
    return ZR_OK;
}

uint32_t ReadCore(const std::string& host, uint8_t** out, uint32_t* outLen) {
    std::error_code ec;
    if (std::filesystem::is_directory(host, ec)) return OpenError(EACCES);
    const UniqueFd fd = platform::OpenForReading(host);
    if (!fd) return OpenError(errno);
    std::string data;
    int err = 0;
    // Reads the whole file into memory, capped one below UINT32_MAX. EFBIG is reported as out of
    // memory and any other read failure as kShortRead.
    if (!platform::ReadWholeFd(fd.get(), &data, &err, UINT32_MAX - 1)) {
        return err == EFBIG ? ZR_ERR_NO_MEMORY : kShortRead;
    }
    const auto len = static_cast<uint32_t>(data.size());
    // The buffer holds one byte more than the data; with the size under the cap, len + 1 cannot
    // wrap.
    if (ZrMemAlloc(out, nullptr, len + 1) != ZR_OK) {
        *out = nullptr;
        return ZR_ERR_NO_MEMORY;
    }
    std::memcpy(*out, data.data(), len);
    *outLen = len;
    return ZR_OK;
}

uint32_t WriteCore(const std::string& host, const uint8_t* data, uint32_t len, uint32_t mode) {
    // Mode 1 appends, creating the file if it is missing. Every other mode replaces the whole
    // content.
    if (mode == 1) {
        FILE* f = std::fopen(host.c_str(), "abe");
        if (f == nullptr) return OpenError(errno);
        const size_t n = std::fwrite(data, 1, len, f);
        // fclose flushes the stream's buffer, so its result decides whether the append reached the
        // file.
        const bool closed = std::fclose(f) == 0;
        return n == len && closed ? ZR_OK : ZR_ERR_SHORT_WRITE;
    }
    // The callback writes the new content at offset 0. Because ZR_OK is passed as writeFailure, a
    // write-stage failure becomes ZR_ERR_SHORT_WRITE.
    const auto r =
        platform::ReplaceFile(host, [&](int fd) { return platform::WriteAllAt(fd, data, len, 0); });
    return ReplaceError(r, ZR_OK);
}

uint32_t ReadPartCore(const std::string& host, uint32_t offset, uint8_t* out, uint32_t len) {
    FilePtr f;
    if (const uint32_t rc = OpenForRead(host, &f); rc != ZR_OK) return rc;
    // fseeko allows a position past the end; the fread below then comes up short and yields
    // ZR_ERR_BAD_DATA.
    if (fseeko(f.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return ZR_ERR_BAD_DATA;
    // Only a read of exactly len bytes succeeds, so a range that crosses the end of the file
    // fails.
    return std::fread(out, 1, len, f.get()) == len ? ZR_OK : ZR_ERR_BAD_DATA;
}

uint32_t WritePartCore(const std::string& host, uint32_t offset, const uint8_t* data,
                       uint32_t len) {
    FilePtr in;
    // The file must already exist and be readable. Unlike Write, a missing file here is an open
    // error.
    if (const uint32_t rc = OpenForRead(host, &in); rc != ZR_OK) return rc;
    // Set inside the callback so that a read error on the source is reported as ZR_ERR_BAD_DATA
    // instead of ZR_ERR_SHORT_WRITE.
    uint32_t failure = ZR_OK;
    // For a 100-byte file with offset 90 and len 20, the callback copies bytes 0 to 99 and then
    // writes the 20 new bytes at 90, leaving a 110-byte file.
    const auto r = platform::ReplaceFile(host, [&](int fd) {
        static constexpr size_t kChunk = 65536;
        std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);
        uint64_t pos = 0;
        // Copies the current content into the replacement in 64 KiB chunks, with pos as the write
        // offset. A fread that returns 0 ends the loop, at end of file or on error.
        for (size_t n; (n = std::fread(buf.get(), 1, kChunk, in.get())) > 0; pos += n) {
            if (!platform::WriteAllAt(fd, buf.get(), n, pos)) return false;
        }
        // ferror separates a read failure from a clean end of file.
        if (std::ferror(in.get())) {
            failure = ZR_ERR_BAD_DATA;
            return false;
        }
        // Past the end the file grows, with zero bytes in the gap; the offset
        // and length add up in 64 bits, so nothing wraps to the front.
        return platform::WriteAllAt(fd, data, len, offset);
    });
    return ReplaceError(r, failure);
}

template <typename C>
int32_t IsExist(const C* path) {
    std::string host;
    // A null path, an unconvertible path and a missing path all give 0; no error code is reported.
    return path != nullptr && HostPath(path, &host) && Exists(host) ? 1 : 0;
}

template <typename C>
uint32_t Create(const C* path, bool directory) {
    if (path == nullptr) return ZR_ERR_INVALID_PARAM;
    std::string host;
    // Here an unconvertible path is refused as an invalid name, while the other templates report
    // it as an EINVAL open error.
    if (!HostPath(path, &host)) return platform::kErrInvalidName;
    return CreateCore(host, directory);
}

template <typename C>
uint32_t Read(const C* path, uint8_t** out, uint32_t* outLen) {
    // *out is cleared right after these checks, so a failed read never leaves a stale pointer for
    // the caller.
    if (path == nullptr || out == nullptr || outLen == nullptr) return ZR_ERR_INVALID_PARAM;
    *out = nullptr;
    std::string host;
    if (!HostPath(path, &host)) return OpenError(EINVAL);
    return ReadCore(host, out, outLen);
}

template <typename C>
uint32_t Write(const C* path, const uint8_t* data, uint32_t len, uint32_t mode) {
    // An empty write is refused, so neither mode can create or empty a file.
    if (path == nullptr || data == nullptr || len == 0) return ZR_ERR_INVALID_PARAM;
    std::string host;
    if (!HostPath(path, &host)) return OpenError(EINVAL);
    return WriteCore(host, data, len, mode);
}

template <typename C>
uint32_t ReadPart(const C* path, uint32_t offset, uint8_t* out, uint32_t len) {
    if (path == nullptr || out == nullptr || len == 0) return ZR_ERR_INVALID_PARAM;
    std::string host;
    if (!HostPath(path, &host)) return OpenError(EINVAL);
    return ReadPartCore(host, offset, out, len);
}

template <typename C>
uint32_t WritePart(const C* path, uint32_t offset, const uint8_t* data, uint32_t len) {
    if (path == nullptr || data == nullptr || len == 0) return ZR_ERR_INVALID_PARAM;
    std::string host;
    if (!HostPath(path, &host)) return OpenError(EINVAL);
    return WritePartCore(host, offset, data, len);
}

// Builds the executable's folder with a trailing separator. A result of the "C:" drive form ends
// in a backslash; any other form ends in a slash.
uint32_t CurrentPath(char* out, size_t capacity) {
    const std::string exe = platform::ExecutablePath();
    const size_t slash = exe.rfind('/');
    if (slash == std::string::npos) return platform::kErrFileNotFound;
    std::string dir = platform::UnmapPath(exe.substr(0, slash));
    dir.push_back(dir.find(':') == 1 ? '\\' : '/');
    std::string text;
    if (!FromHostName(dir, &text)) return platform::kErrInvalidName;
    // Leaves room for the terminating zero. With capacity 260, a 259-character result fits and a
    // 260-character one gives kErrInsufficientBuffer.
    if (text.size() >= capacity) return platform::kErrInsufficientBuffer;
    // std::string::copy adds no terminator, so the zero is written by hand below.
    text.copy(out, text.size());
    out[text.size()] = 0;
    return ZR_OK;
}

}  // namespace
}  // namespace zr

ZR_API int32_t ZrFileIsExistA(const char* path) {
    return zr::GuardedOr<int32_t>(0, [&]() -> int32_t { return zr::IsExist(path); });
}
ZR_API int32_t ZrFileIsExistW(const char16_t* path) {
    return zr::GuardedOr<int32_t>(0, [&]() -> int32_t { return zr::IsExist(path); });
}

// Any nonzero isDirectory asks for a folder.
ZR_API uint32_t ZrFileCreateA(const char* path, uint32_t isDirectory) {
    return zr::Guarded([&]() -> uint32_t { return ZR_LOGGED(zr::Create(path, isDirectory != 0)); });
}
ZR_API uint32_t ZrFileCreateW(const char16_t* path, uint32_t isDirectory) {
    // Only isDirectory equal to 1 asks for a folder here; a value such as 2 creates a file.
    return zr::Guarded([&]() -> uint32_t { return ZR_LOGGED(zr::Create(path, isDirectory == 1)); });
}

// On ZR_OK, *out is a ZrMemAlloc buffer of *outLen data bytes, and the caller owns it.
ZR_API uint32_t ZrFileReadA(const char* path, uint8_t** out, uint32_t* outLen) {
    return zr::Guarded([&]() -> uint32_t { return ZR_LOGGED(zr::Read(path, out, outLen)); });
}
ZR_API uint32_t ZrFileReadW(const char16_t* path, uint8_t** out, uint32_t* outLen) {
    return zr::Guarded([&]() -> uint32_t { return ZR_LOGGED(zr::Read(path, out, outLen)); });
}

ZR_API uint32_t ZrFileWriteA(const char* path, const uint8_t* data, uint32_t len, uint32_t mode) {
    return zr::Guarded([&]() -> uint32_t { return ZR_LOGGED(zr::Write(path, data, len, mode)); });
}
ZR_API uint32_t ZrFileWriteW(const char16_t* path, const uint8_t* data, uint32_t len,
                             uint32_t mode) {
    return zr::Guarded([&]() -> uint32_t { return ZR_LOGGED(zr::Write(path, data, len, mode)); });
}

ZR_API uint32_t ZrFileReadPartA(const char* path, uint32_t offset, uint8_t* out, uint32_t len) {
    return zr::Guarded(
        [&]() -> uint32_t { return ZR_LOGGED(zr::ReadPart(path, offset, out, len)); });
}
ZR_API uint32_t ZrFileReadPartW(const char16_t* path, uint32_t offset, uint8_t* out, uint32_t len) {
    return zr::Guarded(
        [&]() -> uint32_t { return ZR_LOGGED(zr::ReadPart(path, offset, out, len)); });
}

ZR_API uint32_t ZrFileWritePartA(const char* path, uint32_t offset, const uint8_t* data,
                                 uint32_t len) {
    return zr::Guarded(
        [&]() -> uint32_t { return ZR_LOGGED(zr::WritePart(path, offset, data, len)); });
}
ZR_API uint32_t ZrFileWritePartW(const char16_t* path, uint32_t offset, const uint8_t* data,
                                 uint32_t len) {
    return zr::Guarded(
        [&]() -> uint32_t { return ZR_LOGGED(zr::WritePart(path, offset, data, len)); });
}

ZR_API uint32_t ZrGetCurrentPath(char* out) {
    return zr::Guarded([&]() -> uint32_t {
        if (out == nullptr) return ZR_ERR_INVALID_PARAM;
        // The caller's buffer is assumed to hold 260 chars, including the terminator.
        return ZR_LOGGED(zr::CurrentPath(out, 260));
    });
}
