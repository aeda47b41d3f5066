/*
 * Creates shell links and computes where they would live. ZrCreateShortcutW looks up a special
 * folder through SpecialFolder and hands that folder to ZrCreateShortcutExW as rootDir.
 * ZrCreateShortcutExW creates the link's folder, fills a ShellLinkData from the target, icon and
 * arguments, and saves it. Folder failures come back as plain Windows codes, and save failures
 * come back converted by ZrHresultFromWin32. ZrGetShortcutPath and ZrGetShortcutPathA only build
 * the path text and write nothing to disk.
 */
#include "Modules/ZrSetupAPI/source/BaseAPI_Shortcut.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "Modules/ZrSetupAPI/source/BaseAPI_Os.h"
#include "Modules/ZrSetupAPI/source/ZrHresult.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrError.h"
#include "platform/journal/ChangeJournal.h"
#include "platform/shelllink/ShellLink.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SpecialFolders.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {
namespace {

// Null becomes empty text, so the joins and log lines below need no null checks.
std::u16string Text(const char16_t* s) {
    return s != nullptr ? std::u16string(s) : std::u16string();
}

std::string Utf8(const std::u16string& s) {
    return platform::Utf16ToUtf8(s);
}

// Compares the last four characters with ".lnk", folding only ASCII A-Z; "App.LNK" passes, and
// "lnk" (three characters) fails.
bool EndsWithLnk(const std::u16string& name) {
    if (name.size() < 4) return false;
    const std::u16string ext = name.substr(name.size() - 4);
    const char16_t* lnk = u".lnk";
    for (size_t i = 0; i < 4; ++i) {
        char16_t c = ext[i];
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != lnk[i]) return false;
    }
    return true;
}

// The extension as the path splitter sees it: from the last "." of the
// last component.
bool HasLnkExtension(const std::u16string& path) {
    // A dot that comes before the last separator is not an extension: "C:\a.b\Tool" is refused,
    // while "C:\x\App.Lnk" passes.
    const size_t sep = path.find_last_of(u"\\/");
    const size_t dot = path.rfind(u'.');
    if (dot == std::u16string::npos || (sep != std::u16string::npos && dot < sep)) return false;
    return EndsWithLnk(path.substr(dot));
}

// Creates a folder path and every missing folder above it.
uint32_t CreateFolderPath(const std::u16string& folder) {
    std::string host;
    // The Windows-style folder is mapped to a host path first; one that cannot be mapped fails
    // with kErrInvalidName before anything is created.
    if (!platform::MapRootPath(Utf8(folder), &host)) return platform::kErrInvalidName;
    const uint32_t rc = platform::JournalCreateFolders(host);
    std::error_code ec;
    // Success is judged by whether the folder exists afterwards, not by rc. If the path is still
    // not a folder and rc was 0, the result is kErrAlreadyExists.
    if (std::filesystem::is_directory(host, ec)) return 0;
    return rc != 0 ? rc : platform::kErrAlreadyExists;
}

uint32_t SpecialFolder(int csidl, std::u16string* out) {
    std::string path;
    // Every lookup failure is reported as kErrFileNotFound whatever its cause. The log line names
    // ZrCreateShortcutW even when ZrGetShortcutPath is the caller.
    if (platform::SpecialFolderPath(csidl, &path) != 0) {
        const uint32_t error = platform::kErrFileNotFound;
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s()->Failed to call SHGetSpecialFolderPath, last error: %d.",
                     "ZrCreateShortcutW", static_cast<int>(error));
        return error;
    }
    *out = platform::Utf8ToUtf16(path);
    return 0;
}

// A new[] UTF-16 copy of ANSI text, or null for null or empty text.
}  // namespace

uint32_t ZrCreateShortcutExW(const char16_t* rootDir, const char16_t* subDir,
                             const char16_t* fileName, const char16_t* target, const char16_t* icon,
                             int iconIndex, const char16_t* arguments) {
    ZR_SETUP_LOG(ZR_LOG_TRACE, "%s()->SubDir: %s, ShortcutFileName: %s, Root dir: %s",
                 "ZrCreateShortcutExW", Utf8(Text(subDir)).c_str(), Utf8(Text(fileName)).c_str(),
                 Utf8(Text(rootDir)).c_str());
    // The separator is added even for an empty subDir: "C:\Start" and "" give "C:\Start\". The
    // whole folder must stay below kMaxPath (260) characters.
    const std::u16string folder = Text(rootDir) + u"\\" + Text(subDir);
    uint32_t rc =
        folder.size() < kMaxPath ? CreateFolderPath(folder) : platform::kErrFilenameTooLong;
    if (rc != 0) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return rc;
    }
    std::u16string linkPath = folder + u"\\" + Text(fileName);
    // "Tool" becomes "Tool.lnk", and "Tool.LNK" is kept as it is.
    if (!HasLnkExtension(linkPath)) linkPath += u".lnk";
    const std::u16string targetPath = Text(target);
    // The working folder is the target up to its last backslash, so "C:\App\run.exe" gives
    // "C:\App". A target without a backslash is used whole.
    const size_t cut = targetPath.rfind(u'\\');
    platform::ShellLinkData link;
    link.target = Utf8(targetPath);
    link.workingDir = Utf8(cut == std::u16string::npos ? targetPath : targetPath.substr(0, cut));
    link.showCommand = platform::kShowNormal;  // SW_SHOW: the format stores it as normal
    // A null or empty icon falls back to the target itself.
    link.iconLocation = Utf8(Text(icon).empty() ? targetPath : Text(icon));
    link.iconIndex = iconIndex;
    link.arguments = Utf8(Text(arguments));
    // A link that cannot be written is a failure of the whole call, not a
    // log line: the caller would otherwise report an install without its
    // shortcut as a success.
    rc = linkPath.size() < 500 ? ZrHresultFromWin32(platform::SaveShellLink(Utf8(linkPath), link))
                               : ZrHresultFromWin32(platform::kErrFilenameTooLong);
    if (rc != 0) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s()->Failed to call Save, last error: %d.",
                     "ZrCreateShortcutExW", static_cast<int>(rc & 0xFFFF));
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
    }
    return rc;
}

uint32_t ZrCreateShortcutW(int csidl, const char16_t* subDir, const char16_t* fileName,
                           const char16_t* target, const char16_t* icon, int iconIndex,
                           const char16_t* arguments) {
    ZR_SETUP_LOG(ZR_LOG_TRACE, "%s()->SubDir: %s, ShortcutFileName: %s, csidl: %d",
                 "ZrCreateShortcutW", Utf8(Text(subDir)).c_str(), Utf8(Text(fileName)).c_str(),
                 csidl);
    std::u16string root;
    // A failed lookup is returned unchanged and no folder is created.
    if (const uint32_t rc = SpecialFolder(csidl, &root); rc != 0) return rc;
    return ZrCreateShortcutExW(root.c_str(), subDir, fileName, target, icon, iconIndex, arguments);
}

uint32_t ZrGetShortcutPath(int csidl, const char16_t* subDir, const char16_t* fileName,
                           char16_t* out) {
    ZR_SETUP_LOG(ZR_LOG_TRACE, "%s()->SubDir: %s, ShortcutFileName: %s, csidl: %d",
                 "ZrGetShortcutPath", Utf8(Text(subDir)).c_str(), Utf8(Text(fileName)).c_str(),
                 csidl);
    // Refused only when both subDir and fileName are empty; either one alone is enough.
    if (out == nullptr || (Text(subDir).empty() && Text(fileName).empty())) {
        return ZR_ERR_INVALID_PARAM;
    }
    std::u16string path;
    if (const uint32_t rc = SpecialFolder(csidl, &path); rc != 0) return rc;
    // subDir and fileName are joined with no separator between them: "Tools\" and "App" give
    // "...\Tools\App.lnk", while "Tools" and "App" give "...\ToolsApp.lnk".
    path += u"\\" + Text(subDir) + Text(fileName);
    // The whole path's suffix is tested here, not the last component's extension as in
    // ZrCreateShortcutExW.
    if (!EndsWithLnk(path)) path += u".lnk";
    // The text plus its terminator must fit the kMaxPath characters of out, so a 260-character
    // path is refused.
    if (path.size() >= kMaxPath) return platform::kErrInsufficientBuffer;
    std::copy(path.begin(), path.end(), out);
    out[path.size()] = 0;
    return 0;
}

uint32_t ZrGetShortcutPathA(int csidl, const char* subDir, const char* fileName, char* out) {
    const std::string sub = subDir != nullptr ? subDir : "";
    const std::string name = fileName != nullptr ? fileName : "";
    ZR_SETUP_LOG(ZR_LOG_TRACE, "%s()->SubDir: %s, ShortcutFileName: %s, csidl: %d",
                 "ZrGetShortcutPath", sub.c_str(), name.c_str(), csidl);
    if (out == nullptr || (sub.empty() && name.empty())) return ZR_ERR_INVALID_PARAM;
    std::string folder;
    if (platform::SpecialFolderPath(csidl, &folder) != 0) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s()->Failed to call SHGetSpecialFolderPath, last error: %d.",
                     "ZrGetShortcutPath", static_cast<int>(platform::kErrFileNotFound));
        return platform::kErrFileNotFound;
    }
    // The folder arrives as UTF-8 and is turned into ANSI through UTF-16, so it joins sub and name
    // in one code page.
    std::string path = platform::Utf16ToAnsi(platform::Utf8ToUtf16(folder)) + "\\" + sub + name;
    // With an empty name no ".lnk" is added, and the result is the folder path.
    if (!name.empty() && !EndsWithLnk(platform::AnsiToUtf16(path))) path += ".lnk";
    if (path.size() >= kMaxPath) return platform::kErrInsufficientBuffer;
    // The copy includes the terminating zero (size + 1 bytes).
    std::memcpy(out, path.c_str(), path.size() + 1);
    return 0;
}

}  // namespace zr::setup
