// Two 32-bit values per product, in "<temp>\<HEX(name)>.bin": 512 bytes,
// value 1 at offset 0 and value 2 at offset 4 (little-endian), zeros after.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "ZrError.h"
#include "ZrOs.h"
#include "core/ZrGuarded.h"
#include "log/ZrOutputInternal.h"
#include "os/ZrPathInternal.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/sysroot/SysRoot.h"
#include "text/ZrHexInternal.h"

namespace zr {
namespace {

// The whole file is this size: a read succeeds only when it gets this many bytes, and a write
// always writes all of them.
constexpr size_t kFileSize = 512;

// Builds the path as the temp path, then the HexEncode form of the product name, then ".bin", and
// passes it through HostPath. The name therefore never appears raw in the path. Returns false when
// there is no temp path or when HostPath fails.
bool ParamFile(const char* productName, std::string* host) {
    const std::string temp = platform::TempPath();
    if (temp.empty()) return false;
    const std::string name = HexEncode(std::string_view(productName));
    return HostPath((temp + name + ".bin").c_str(), host);
}

// The open error, or ZR_ERR_BAD_DATA for a file shorter than 512 bytes.
uint32_t ReadParams(const std::string& host, uint8_t* file) {
    // The 'e' in the mode is the glibc flag for opening with close-on-exec.
    FILE* f = std::fopen(host.c_str(), "rbe");
    // The raw errno goes back to the caller as the result, so a missing file surfaces as ENOENT.
    if (f == nullptr) return static_cast<uint32_t>(errno);
    // At most 512 bytes are read, so a longer file still counts as valid and anything past offset
    // 512 is ignored.
    const size_t n = std::fread(file, 1, kFileSize, f);
    std::fclose(f);
    return n == kFileSize ? ZR_OK : ZR_ERR_BAD_DATA;
}

// Writes the least significant byte first, so 0x01020304 becomes 04 03 02 01, as the file layout
// requires.
void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace
}  // namespace zr

ZR_API uint32_t ZrOsGetProductParam(const char* productName, uint32_t type, void* out,
                                    uint32_t* inoutLen) {
    return zr::Guarded([&]() -> uint32_t {
        if (productName == nullptr || *productName == 0 || out == nullptr || inoutLen == nullptr) {
            return ZR_ERR_INVALID_PARAM;
        }
        std::string host;
        // No path could be built, for example because there is no temp directory; this reports as
        // a missing file.
        if (!zr::ParamFile(productName, &host)) return ENOENT;
        uint8_t file[zr::kFileSize];
        // A read error is returned before the type is checked, so even an unknown type fails when
        // the file is missing or short.
        if (const uint32_t rc = zr::ReadParams(host, file); rc != ZR_OK) return rc;
        // For any other type the call returns ZR_OK once the file has been read, and leaves out
        // and inoutLen untouched.
        if (type != 1 && type != 2) return ZR_OK;
        // Type 1 takes the 4 stored bytes at offset 0 and type 2 those at offset 4, copied as
        // stored (little-endian).
        return zr::ReturnData(file + 4 * (type - 1), 4, out, inoutLen);
    });
}

// Works by reading, changing and writing back the file. Only *value is used; valueLen is only
// checked to be nonzero.
ZR_API uint32_t ZrOsSetProductParam(const char* productName, uint32_t type, const uint32_t* value,
                                    uint32_t valueLen) {
    return zr::Guarded([&]() -> uint32_t {
        if (productName == nullptr || *productName == 0 || value == nullptr || valueLen == 0) {
            return ZR_ERR_INVALID_PARAM;
        }
        std::string host;
        if (!zr::ParamFile(productName, &host)) return ENOENT;
        uint8_t file[zr::kFileSize];
        // The other value is kept; a missing or damaged file counts as zeros.
        if (zr::ReadParams(host, file) != ZR_OK) std::memset(file, 0, sizeof file);
        // For any other type the file is still rewritten, either unchanged or as 512 zeros when it
        // was unreadable.
        if (type == 1 || type == 2) zr::PutLe32(file + 4 * (type - 1), *value);
        // ReplaceFile is given a writer that puts all 512 bytes at offset 0 of the descriptor it
        // hands over.
        const auto r = zr::platform::ReplaceFile(
            host, [&](int fd) { return zr::platform::WriteAllAt(fd, file, sizeof file, 0); });
        if (r.stage == zr::platform::ReplaceResult::kDone) return ZR_OK;
        // A failed replace reports the platform error when there is one, else ZR_ERR_SHORT_WRITE.
        return r.err != 0 ? static_cast<uint32_t>(r.err) : ZR_ERR_SHORT_WRITE;
    });
}
