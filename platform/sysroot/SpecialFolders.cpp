/*
 * Answers shell folder ids and a fixed set of environment variable names with Windows-form paths
 * built from the user name and the native architecture. KnownFolder is the one table both
 * WindowsVariable and SpecialFolderPath draw on. With the create flag, SpecialFolderPath also maps
 * the path into the system root and makes the folder there.
 */
#include "platform/sysroot/SpecialFolders.h"

#include <filesystem>

#include "base/AsciiCase.h"
#include "platform/journal/ChangeJournal.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {
namespace {

// Only amd64 and ia64 count as 64-bit; every other architecture gets the 32-bit folders.
bool Is64BitSystem() {
    const uint16_t arch = NativeArchitecture();
    return arch == kArchAmd64 || arch == kArchIa64;
}

// Returns empty for an id not listed, which SpecialFolderPath reports as an invalid argument. For
// a user named U, kCsidlStartup gives C:\Users\U\AppData\Roaming\Microsoft\Windows\Start
// Menu\Programs\Startup.
std::string KnownFolder(int id) {
    const std::string user = "C:\\Users\\" + WindowsUserName();
    const std::string roaming = user + "\\AppData\\Roaming";
    const std::string startMenu = roaming + "\\Microsoft\\Windows\\Start Menu";
    const std::string commonStartMenu = "C:\\ProgramData\\Microsoft\\Windows\\Start Menu";
    // What a 32-bit process is told: the 32-bit folders on a 64-bit system.
    const std::string programFiles =
        Is64BitSystem() ? "C:\\Program Files (x86)" : "C:\\Program Files";
    switch (id) {
        case kCsidlDesktop:
        case kCsidlDesktopDirectory:
            return user + "\\Desktop";
        case kCsidlPrograms:
            return startMenu + "\\Programs";
        case kCsidlPersonal:
            return user + "\\Documents";
        case kCsidlStartup:
            return startMenu + "\\Programs\\Startup";
        case kCsidlStartMenu:
            return startMenu;
        case kCsidlCommonStartMenu:
            return commonStartMenu;
        case kCsidlCommonPrograms:
            return commonStartMenu + "\\Programs";
        case kCsidlCommonStartup:
            return commonStartMenu + "\\Programs\\Startup";
        case kCsidlCommonDesktopDirectory:
            return "C:\\Users\\Public\\Desktop";
        case kCsidlAppData:
            return roaming;
        case kCsidlLocalAppData:
            return user + "\\AppData\\Local";
        case kCsidlCommonAppData:
            return "C:\\ProgramData";
        case kCsidlWindows:
            return WindowsFolder();
        case kCsidlSystem:
            return "C:\\Windows\\system32";  // the shell's own spelling
        case kCsidlProgramFiles:
        // Both ids give one folder, because a 32-bit process sees the x86 folder as its Program
        // Files.
        case kCsidlProgramFilesX86:
            return programFiles;
        case kCsidlProfile:
            return user;
        case kCsidlSystemX86:
            return Is64BitSystem() ? "C:\\Windows\\SysWOW64" : "C:\\Windows\\system32";
        case kCsidlProgramFilesCommon:
            return programFiles + "\\Common Files";
        default:
            return {};
    }
}

}  // namespace

std::string WindowsFolder() {
    return "C:\\Windows";
}

bool WindowsVariable(std::string_view name, std::string* value) {
    // As a 32-bit process on the system finds them.
    using Value = std::string (*)();
    // Each entry holds a function rather than a string, so the value is built at each lookup from
    // the current user name and architecture.
    static const struct {
        const char* name;
        Value value;
    } kVariables[] = {
        {"ALLUSERSPROFILE", [] { return KnownFolder(kCsidlCommonAppData); }},
        {"APPDATA", [] { return KnownFolder(kCsidlAppData); }},
        {"CommonProgramFiles", [] { return KnownFolder(kCsidlProgramFilesCommon); }},
        {"LOCALAPPDATA", [] { return KnownFolder(kCsidlLocalAppData); }},
        {"ProgramData", [] { return KnownFolder(kCsidlCommonAppData); }},
        {"ProgramFiles", [] { return KnownFolder(kCsidlProgramFiles); }},
        {"ProgramFiles(x86)", [] { return KnownFolder(kCsidlProgramFilesX86); }},
        {"PUBLIC", [] { return std::string("C:\\Users\\Public"); }},
        {"SystemDrive", [] { return std::string("C:"); }},
        {"SystemRoot", WindowsFolder},
        {"TEMP", [] { return TempFolderName().substr(0, TempFolderName().size() - 1); }},
        {"TMP", [] { return TempFolderName().substr(0, TempFolderName().size() - 1); }},
        {"USERPROFILE", [] { return KnownFolder(kCsidlProfile); }},
        {"windir", WindowsFolder},
    };
    for (const auto& v : kVariables) {
        if (EqualsNoCase(name, v.name)) {
            *value = v.value();
            return true;
        }
    }
    return false;
}

uint32_t SpecialFolderPath(int csidl, std::string* winPath) {
    winPath->clear();
    // The low byte is the id and the rest are flags, so 0x8026 is Program Files with
    // kCsidlFlagCreate. Any bit besides the two flags makes even a known id invalid.
    const std::string path = KnownFolder(csidl & 0xFF);
    if (path.empty() || (csidl & ~(0xFF | kCsidlFlagCreate | kCsidlFlagDontUnexpand)) != 0) {
        return kHrInvalidArg;
    }
    if ((csidl & kCsidlFlagCreate) != 0) {
        std::string host;
        std::error_code ec;
        if (!MapRootPath(path, &host)) return kHrFileNotFound;
        // The result of making the folders is not used; instead the code checks whether the folder
        // now exists. It passes an error_code so that is_directory does not throw.
        JournalCreateFolders(host);
        if (!std::filesystem::is_directory(host, ec)) return kHrFileNotFound;
    }
    *winPath = path;
    return 0;
}

}  // namespace zr::platform
