#include "Modules/ZrSetupAPI/source/ZrFilesForUsers.h"

#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/resource/AppendedResource.h"
#include "platform/syserror/SysError.h"
#include "platform/text/TextCodec.h"
#include "platform/winfile/NewFiles.h"
#include "platform/winfile/WinFile.h"

namespace zr::setup {
namespace {

constexpr uint32_t kOwnerFileMode = 0600;
constexpr uint32_t kOwnerFolderMode = 0700;

// The descriptor a new object gets: the caller's, all users' when the
// caller gives no attributes, this user's when attributes carry none.
ZrSecurityDescriptor DescriptorFor(const ZrSecurityAttributes* attributes) {
    ZrSecurityDescriptor sd;
    if (attributes == nullptr) {
        if (ZrSdForAuthenticatedUsers(&sd)) return sd;
    } else if (attributes->descriptor != nullptr) {
        return *attributes->descriptor;
    }
    return ZrSecurityDescriptor{kOwnerFileMode, kOwnerFolderMode};
}

}  // namespace

bool ZrSdForAuthenticatedUsers(ZrSecurityDescriptor* descriptor) {
    if (descriptor == nullptr) return false;
    descriptor->fileMode = 0644;
    descriptor->folderMode = 0755;
    return true;
}

ZrFileHandle ZrCreateFileForUsers(const char16_t* path, uint32_t desiredAccess,
                                  uint32_t /*shareMode*/, const ZrSecurityAttributes* attributes,
                                  uint32_t creationDisposition, uint32_t /*flagsAndAttributes*/,
                                  int /*templateFile*/) {
    ZrFileHandle out;
    const bool read = (desiredAccess & kGenericRead) != 0;
    const bool write = (desiredAccess & kGenericWrite) != 0;
    if (path == nullptr || creationDisposition < kCreateNew ||
        creationDisposition > kTruncateExisting) {
        out.error = platform::kErrInvalidParameter;
        return out;
    }
    out.error = platform::WinCreateFile(platform::Utf16ToUtf8(path), read, write,
                                        static_cast<platform::WinDisposition>(creationDisposition),
                                        DescriptorFor(attributes).fileMode, &out.fd);
    return out;
}

uint32_t ZrCreateDirectoryForUsers(const char16_t* path, const ZrSecurityAttributes* attributes) {
    if (path == nullptr) return platform::kErrInvalidParameter;
    return platform::WinCreateDirectoryWithMode(platform::Utf16ToUtf8(path),
                                                DescriptorFor(attributes).folderMode);
}

int ZrResourceSaveToFile(uint32_t id, const char16_t* path) {
    if (path == nullptr) return 0;
    std::vector<uint8_t> bytes;
    if (!platform::LoadOwnResource(kPayloadResourceType, id, &bytes) || bytes.empty()) return 0;
    // Written whole beside the target first, so a failed write leaves no
    // half file under its name.
    const std::u16string temp = std::u16string(path) + u".part";
    const std::string tempPath = platform::Utf16ToUtf8(temp);
    // One left by a crash goes first (never through a link), so the new
    // file is ours and gets its mode.
    platform::WinDeleteFile(tempPath);
    ZrFileHandle file = ZrCreateFileForUsers(temp.c_str(), kGenericWrite, 0, nullptr, kCreateNew,
                                             kFileAttributeNormal, -1);
    if (!file.fd) return 0;
    const bool written =
        platform::WriteAllAt(file.fd.get(), bytes.data(), bytes.size(), 0) && file.fd.Close() &&
        platform::WinMoveFile(tempPath, platform::Utf16ToUtf8(path), true) == platform::kErrSuccess;
    if (!written) platform::WinDeleteFile(tempPath);
    return written ? 1 : 0;
}

}  // namespace zr::setup
