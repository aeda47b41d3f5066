/*
 * Copies, deletes and inspects files and folders given as Windows-form UTF-16 paths, converting
 * them to UTF-8 for the platform layer. A source held by ZrPackageFiles is served from the payload
 * rather than disk, for kind checks, copies, folder listings and version lookup. When a file
 * cannot be removed or replaced at once, FileDelete and FileCopy rename it aside and schedule
 * moves or deletions for restart, reporting through rebootOut where one is given. DirCopy and
 * DirDelete recurse over folder entries and use FileCopy and FileDelete for each file.
 */
#include "Modules/ZrSetupAPI/source/BaseAPI_File.h"

#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/BaseAPI_Os.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_Process.h"
#include "Modules/ZrSetupAPI/source/ZrAnsiArg.h"
#include "Modules/ZrSetupAPI/source/ZrPackageFiles.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrError.h"
#include "base/AsciiCase.h"
#include "platform/fileversion/FileVersion.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SpecialFolders.h"
#include "platform/text/TextCodec.h"
#include "platform/winfile/PendingFileOps.h"
#include "platform/winfile/WinFile.h"

namespace zr::setup {
namespace {

using platform::WinEntryKind;

std::string U8(const char16_t* text) {
    return text != nullptr ? platform::Utf16ToUtf8(text) : std::string();
}

// Length limits count UTF-16 characters, as Windows does.
size_t Chars(const std::string& path) {
    return platform::Utf8ToUtf16(path).size();
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The kind starts as kMissing, so a caller that passes rc checks it first; a name the system
// refuses must not read as a missing entry.
WinEntryKind KindOf(const std::string& path, uint32_t* rc = nullptr) {
    WinEntryKind kind = WinEntryKind::kMissing;
    const uint32_t r = platform::WinEntryKindOf(path, &kind);
    if (rc != nullptr) *rc = r;
    return kind;
}

// A source in the package folder is the payload's (ZrPackageFiles.h).
WinEntryKind SourceKindOf(const std::string& path, uint32_t* rc) {
    // A payload path has no lookup error, so rc is set to 0 and only the payload's own kind is
    // reported.
    if (!ZrPackageFiles::Holds(path)) return KindOf(path, rc);
    *rc = 0;
    switch (ZrPackageFiles::KindOf(path)) {
        case ZrPackageFiles::Kind::kFile:
            return WinEntryKind::kFile;
        case ZrPackageFiles::Kind::kFolder:
            return WinEntryKind::kDirectory;
        case ZrPackageFiles::Kind::kMissing:
            break;
    }
    return WinEntryKind::kMissing;
}

// Copies src to dest: from the payload for a file of the package (noted as
// installed from it), else from the file itself.
uint32_t CopySource(const std::string& src, const std::string& dest) {
    if (!ZrPackageFiles::Holds(src)) return platform::WinCopyFile(src, dest, false);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    // The file is written with the mode stored alongside the payload data. It is recorded as
    // installed only when both the write and the host-path mapping succeed.
    if (!ZrPackageFiles::Find(src, &data, &size)) return platform::kErrFileNotFound;
    const uint32_t rc = platform::WinWriteFileContent(
        dest, std::string_view(reinterpret_cast<const char*>(data), size),
        ZrPackageFiles::ModeOf(data, size), false);
    std::string host;
    if (rc == 0 && platform::WinHostPath(dest, &host) == 0) {
        ZrPackageFiles::NoteInstalled(host, data, size);
    }
    return rc;
}

bool Exists(const std::string& path) {
    return KindOf(path) != WinEntryKind::kMissing;
}

bool EndsWithExe(const std::string& path) {
    return EndsWithNoCase(path, ".exe");
}

uint32_t Result(uint32_t rc) {
    if (rc != 0) ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
    return rc;
}

uint32_t CreateDirPath(const std::string& path) {
    // Paths shorter than 4 UTF-16 characters are refused, so "C:\" fails while "C:\a" is accepted.
    if (Chars(path) < 4) return ZR_ERR_INVALID_PARAM;
    std::string dir = path;
    const size_t sep = dir.find_last_of("\\/");
    const std::string last = sep == std::string::npos ? dir : dir.substr(sep + 1);
    // A last component containing a dot is taken as a file name: "C:\a\b.txt" creates only
    // "C:\a\", while "C:\a\b" creates "C:\a\b\". A folder whose name contains a dot must end in a
    // separator to be created.
    if (last.find('.') == std::string::npos) {
        // A folder path, the last component included.
        if (!IsSeparator(dir.back())) dir += '\\';
    } else {
        // A file path: its folder, with the separator.
        dir.erase(sep == std::string::npos ? 0 : sep + 1);
    }
    // Each separator ends a prefix, and the prefixes are visited from the root outwards. For
    // "C:\a\b\" these are "C:", "C:\a" and "C:\a\b"; existing ones are passed over and missing
    // ones are created in that order.
    for (size_t i = 0; i < dir.size(); ++i) {
        if (!IsSeparator(dir[i])) continue;
        const std::string prefix = dir.substr(0, i);
        if (prefix.empty()) {
            // A host path's "/" exists; a UNC path's empty server does not.
            if (i == 0 && dir[0] == '/' && dir.size() > 1 && dir[1] != '/') continue;
            return platform::kErrPathNotFound;
        }
        uint32_t rc = 0;
        if (KindOf(prefix, &rc) != WinEntryKind::kMissing) continue;
        if (rc != 0) return rc;
        rc = platform::WinCreateDirectory(prefix);
        // An already-existing result counts as success, so a folder that appears between the check
        // and the create does not fail the call.
        if (rc != 0 && rc != platform::kErrAlreadyExists) return rc;
    }
    return ZR_OK;
}

uint32_t FileGetVersion(const std::string& path, ZrVersion* out) {
    std::string host;
    // Payload files are read through a path supplied by ZrPackageFiles, and an empty path means
    // the file cannot be read.
    if (ZrPackageFiles::Holds(path)) {
        host = ZrPackageFiles::ReadablePath(path);
        if (host.empty()) return platform::kErrFileNotFound;
    } else if (const uint32_t rc = platform::WinHostPath(path, &host); rc != 0) {
        return rc;
    }
    std::u16string text;
    uint32_t sysError = 0;
    switch (platform::ReadFileVersionString(host, u"FileVersion", &text, &sysError)) {
        case platform::VersionLookup::kFound:
            break;
        case platform::VersionLookup::kFileError:
        case platform::VersionLookup::kNoVersionInfo:
            ZR_SETUP_LOG(ZR_LOG_ERROR,
                         "%s()->Failed to call GetFileVersionInfoSizeW, last error: %d",
                         "ZrFileGetVersionW", static_cast<int>(sysError));
            return sysError;
        default:
            ZR_SETUP_LOG(ZR_LOG_ERROR,
                         "%s()->Failed to call VerQueryValueW to get file info, last error: %d",
                         "ZrFileGetVersionW", static_cast<int>(sysError));
            return sysError;
    }
    uint64_t number = 0;
    // Conversion failure is reported as bad data. The number holds 16 bits per part, so
    // 0x0001000200030004 unpacks to major 1, minor 2, build 3 and revision 4.
    if (ZrVersionTextToNumber(text.c_str(), &number) == 0) return ZR_ERR_BAD_DATA;
    out->major = static_cast<uint32_t>(number >> 48 & 0xFFFF);
    out->minor = static_cast<uint32_t>(number >> 32 & 0xFFFF);
    out->build = static_cast<uint32_t>(number >> 16 & 0xFFFF);
    out->revision = static_cast<uint32_t>(number & 0xFFFF);
    return ZR_OK;
}

// Packs the parts back into the same layout, so comparing two numbers orders versions by major,
// then minor, build and revision. This holds while each part is at most 0xFFFF, as FileGetVersion
// produces.
uint64_t VersionNumber(const ZrVersion& v) {
    return uint64_t{v.major} << 48 | uint64_t{v.minor} << 32 | uint64_t{v.build} << 16 | v.revision;
}

// A temporary file on the volume of path: the Windows folder's TEMP on the
// system drive, else the root of path's drive (the file's own folder for a
// host path, which has no drive).
uint32_t TempNameBeside(const std::string& path, std::string* temp) {
    const std::string windows = platform::WindowsFolder();
    std::string dir;
    // Only the first characters are compared. With Windows in C:\Windows, "C:\x" uses
    // C:\Windows\TEMP\, created if needed, and "D:\x" uses "D:\". A path without a drive letter
    // uses its own folder, up to and including the last separator.
    if (!windows.empty() && path[0] == windows[0]) {
        dir = windows + "\\TEMP\\";
        CreateDirPath(dir);
    } else if (path.size() > 1 && path[1] == ':') {
        dir = std::string(1, path[0]) + ":\\";
    } else {
        dir = path.substr(0, path.find_last_of("\\/") + 1);
    }
    return platform::WinGetTempFileName(dir, "_@", temp);
}

uint32_t FileDelete(const std::string& path, int* rebootOut) {
    // A missing file is success and leaves *rebootOut untouched; a folder is refused.
    if (Chars(path) < 4) return ZR_ERR_INVALID_PARAM;
    uint32_t rc = 0;
    const WinEntryKind kind = KindOf(path, &rc);
    if (rc != 0) return rc;  // a name Windows refuses is no missing file
    if (kind == WinEntryKind::kMissing) return ZR_OK;
    if (kind == WinEntryKind::kDirectory) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s()-> %s is directory", "ZrFileDelete", path.c_str());
        return ZR_ERR_INVALID_PARAM;
    }
    ZR_SETUP_LOG(ZR_LOG_TRACE, "%s()-> %s", "ZrFileDelete", path.c_str());
    // When the direct delete works, the call ends here without touching *rebootOut.
    if (platform::WinDeleteFile(path) == 0) return ZR_OK;

    // A file that cannot be deleted is moved to a temporary name on the same volume, and that name
    // is then scheduled for deletion at restart.
    int reboot = 0;
    std::string temp;
    if (rc = TempNameBeside(path, &temp); rc != 0) return rc;
    // If the move fails, the placeholder at temp is deleted and the move itself is deferred to
    // restart, so that temp names the file after the restart.
    if (rc = platform::WinMoveFile(path, temp, true); rc != 0) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "%s()-> Move %s to %s failed, reason is 0x%08x", "ZrFileDelete",
                     path.c_str(), temp.c_str(), rc);
        if (rc = platform::WinDeleteFile(temp); rc != 0) {
            ZR_SETUP_LOG(ZR_LOG_ERROR, "%s()-> DeleteFile %s failed, reason is 0x%08x",
                         "ZrFileDelete", temp.c_str(), rc);
            return rc;
        }
        if (rc = platform::MoveFileAtReboot(path, temp, false); rc != 0) {
            ZR_SETUP_LOG(ZR_LOG_ERROR, "%s()-> Move %s to %s failed until reboot, reason is 0x%08x",
                         "ZrFileDelete", path.c_str(), temp.c_str(), rc);
            return rc;
        }
    }
    // Both paths meet here, with the file at temp either now or after restart. Scheduling its
    // removal sets the reboot flag to 1; on failure the error is returned and the flag stays 0.
    if (rc = platform::MoveFileAtReboot(temp, "", false); rc != 0) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s()-> Move %s to null failed until reboot, reason is 0x%08x",
                     "ZrFileDelete", temp.c_str(), rc);
    } else {
        reboot = 1;
    }
    if (rebootOut != nullptr) *rebootOut = reboot;
    return rc;
}

// format is a log pattern that takes the function name, the source and the destination.
uint32_t CopyNow(const std::string& src, const std::string& dest, const char* format) {
    ZR_SETUP_LOG(ZR_LOG_TRACE, format, "ZrFileCopy", src.c_str(), dest.c_str());
    const uint32_t rc = CopySource(src, dest);
    if (rc != 0) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s()->Failed to copy file from %s to %s! Last error: %d.",
                     "ZrFileCopy", src.c_str(), dest.c_str(), static_cast<int>(rc));
    }
    return rc;
}

uint32_t FileCopy(const std::string& src, const std::string& dest, int cmpVer, int* rebootOut) {
    // The order is: check both kinds, keep or clear an existing destination, then copy. If the
    // destination survives deletion, it is renamed aside; if even that fails, the copy is staged
    // for restart.
    if (src.empty() || dest.empty()) return ZR_ERR_INVALID_PARAM;
    uint32_t rc = 0;
    const WinEntryKind srcKind = SourceKindOf(src, &rc);
    if (rc != 0) return rc;
    if (srcKind == WinEntryKind::kMissing) return platform::kErrFileNotFound;
    const WinEntryKind destKind = KindOf(dest, &rc);
    if (rc != 0) return rc;
    if (srcKind == WinEntryKind::kDirectory || destKind == WinEntryKind::kDirectory) {
        return ZR_ERR_INVALID_PARAM;
    }
    if (destKind != WinEntryKind::kMissing) {
        ZrVersion from;
        ZrVersion to;
        if (cmpVer == 1 && FileGetVersion(src, &from) == 0 && FileGetVersion(dest, &to) == 0 &&
            VersionNumber(from) < VersionNumber(to)) {
            ZR_SETUP_LOG(ZR_LOG_RESULT, "%s()->No need to copy file", "ZrFileCopy");
            return ZR_OK;
        }
        // A running .exe at the destination is ended first so that its file can go. The delete's
        // result is ignored, because the Exists check below decides what happens next.
        if (EndsWithExe(dest)) ZrKillProcessByPath(platform::Utf8ToUtf16(dest).c_str());
        FileDelete(dest, rebootOut);
    }
    if (!Exists(dest)) return CopyNow(src, dest, "%s()->Copy, %s->%s.");

    // Still there: something keeps it busy.
    std::string discard;
    // Finds the first unused name among dest_Discard_1, dest_Discard_2 and so on. The empty check
    // makes the loop run at least once.
    for (int n = 1; discard.empty() || Exists(discard); ++n) {
        discard = dest + "_Discard_" + std::to_string(n);
    }
    // The rename worked, so the old file is scheduled for deletion at restart and the copy goes to
    // dest right away.
    if (platform::WinMoveFile(dest, discard, false) == 0) {
        platform::MoveFileAtReboot(discard, "", false);
        return CopyNow(src, dest, "%s->Copy, %s->%s.");
    }
    // Not even movable: the new file waits beside it for the restart.
    if (rc = CopySource(src, discard); rc != 0) return rc;
    if (rc = platform::MoveFileAtReboot(dest, "", false); rc != 0) return rc;
    return platform::MoveFileAtReboot(discard, dest, false);
}

uint32_t DirCopy(const std::string& srcDir, const std::string& destDir) {
    if (srcDir.empty() || destDir.empty()) return ZR_ERR_INVALID_PARAM;
    uint32_t rc = 0;
    const WinEntryKind kind = SourceKindOf(srcDir, &rc);
    if (rc != 0) return rc;
    if (kind == WinEntryKind::kMissing) return platform::kErrFileNotFound;
    if (kind != WinEntryKind::kDirectory) return ZR_ERR_INVALID_PARAM;
    // Both folder paths are made to end in a separator and to use backslashes, so entry names can
    // be appended to them directly.
    const std::string src =
        platform::Utf16ToUtf8(ZrDirPathNormalize(platform::Utf8ToUtf16(srcDir)));
    const std::string dest =
        platform::Utf16ToUtf8(ZrDirPathNormalize(platform::Utf8ToUtf16(destDir)));
    std::vector<platform::WinDirEntry> entries;
    // Payload folders are listed from ZrPackageFiles, and every entry that is not a folder is
    // treated as a file.
    if (ZrPackageFiles::Holds(src)) {
        for (const ZrPackageFiles::Entry& e : ZrPackageFiles::List(src)) {
            entries.push_back({e.name, e.kind == ZrPackageFiles::Kind::kFolder
                                           ? WinEntryKind::kDirectory
                                           : WinEntryKind::kFile});
        }
    } else if (rc = platform::WinListDirectory(src, &entries); rc != 0) {
        return Result(rc);
    }
    // The first failing entry is logged and stops the copy, and entries already copied stay in
    // place. Files are copied without a version check and without reboot reporting.
    for (const auto& e : entries) {
        if (e.kind == WinEntryKind::kDirectory) {
            // The separator makes it a folder, whatever its name holds.
            rc = CreateDirPath(dest + e.name + "\\");
            // The subfolder is created before recursing into it, so an empty source folder is
            // still reproduced.
            if (rc == 0) rc = DirCopy(src + e.name, dest + e.name);
        } else {
            rc = FileCopy(src + e.name, dest + e.name, 0, nullptr);
        }
        if (rc != 0) return Result(rc);
    }
    return ZR_OK;
}

uint32_t DirDelete(const std::string& path, int* rebootOut) {
    uint32_t rc = 0;
    const WinEntryKind kind = KindOf(path, &rc);
    if (rc != 0) return rc;
    if (kind == WinEntryKind::kMissing) {
        if (rebootOut != nullptr) *rebootOut = 0;
        return ZR_OK;
    }
    if (platform::WinIsDriveOrRoot(path)) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s()-> %s is a drive or the root, not deleted", "ZrDirDelete",
                     path.c_str());
        return ZR_ERR_INVALID_PARAM;
    }
    int reboot = 0;
    uint32_t result = ZR_OK;
    // A path that exists but is not a folder skips the listing and goes straight to the removal
    // step below.
    if (kind == WinEntryKind::kDirectory) {
        std::vector<platform::WinDirEntry> entries;
        // A listing error becomes the result, yet the loop still tries every entry that was
        // returned, and only the first error is kept.
        result = platform::WinListDirectory(path, &entries);
        const std::string base = IsSeparator(path.back()) ? path : path + "\\";
        for (const auto& e : entries) {
            const std::string entry = base + e.name;
            ZR_SETUP_LOG(ZR_LOG_TRACE, "find file/dir: %s", entry.c_str());
            int flag = 0;
            // A link is an entry of its own: removed, never entered.
            rc = e.kind == WinEntryKind::kDirectory ? DirDelete(entry, &flag)
                                                    : FileDelete(entry, &flag);
            // The reboot flags are OR-ed together, so one entry deferred to restart marks the
            // whole tree.
            reboot |= flag;
            if (rc != 0 && result == 0) result = Result(rc);
        }
    }
    // If the folder cannot be removed now, for example because an entry was only scheduled for
    // deletion, the folder is scheduled for removal at restart.
    if (platform::WinRemoveDirectory(path) != 0) {
        rc = platform::MoveFileAtReboot(path, "", false);
        if (rc != 0 && result == 0) result = rc;
    }
    if (rebootOut != nullptr) *rebootOut = reboot;
    return result;
}

}  // namespace

// A null or empty path, or a null out, is refused before any lookup.
uint32_t ZrFileGetVersionW(const char16_t* path, ZrVersion* out) {
    if (path == nullptr || *path == 0 || out == nullptr) return ZR_ERR_INVALID_PARAM;
    return FileGetVersion(U8(path), out);
}

uint32_t ZrCreateDirPath(const char16_t* path) {
    if (path == nullptr) return ZR_ERR_INVALID_PARAM;
    return CreateDirPath(U8(path));
}

// A null src or dest becomes an empty string, which FileCopy refuses.
uint32_t ZrFileCopy(const char16_t* src, const char16_t* dest, int cmpVer, int* rebootOut) {
    return FileCopy(U8(src), U8(dest), cmpVer, rebootOut);
}

uint32_t ZrDirCopy(const char16_t* srcDir, const char16_t* destDir) {
    return DirCopy(U8(srcDir), U8(destDir));
}

// An empty path is not refused here; FileDelete refuses it as shorter than 4 characters.
uint32_t ZrFileDelete(const char16_t* path, int* rebootOut) {
    if (path == nullptr) return ZR_ERR_INVALID_PARAM;
    return FileDelete(U8(path), rebootOut);
}

uint32_t ZrDirDelete(const char16_t* path, int* rebootOut) {
    if (path == nullptr || *path == 0) return ZR_ERR_INVALID_PARAM;
    return DirDelete(U8(path), rebootOut);
}

// Returns 1 only for an existing folder. A lookup error counts as 0.
int ZrIsDirectoryW(const char16_t* path) {
    return path != nullptr && KindOf(U8(path)) == WinEntryKind::kDirectory ? 1 : 0;
}

// For example, "C:/a" becomes "C:/a\" and then "C:\a\". "C:\a\" gains a second backslash, which
// the first replacement collapses back to one.
std::u16string ZrDirPathNormalize(const std::u16string& path) {
    std::u16string out = path + u"\\";
    ZrWStringReplaceAll(&out, u"\\\\", u"\\");
    ZrWStringReplaceAll(&out, u"/", u"\\");
    return out;
}

}  // namespace zr::setup
