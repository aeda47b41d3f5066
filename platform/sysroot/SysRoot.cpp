/*
 * Maps Windows-form paths (C:\..., or one starting with a %VARIABLE% of the machine) onto host
 * folders drive_<letter> below a system root, and maps host paths back. The root comes from
 * ZR_SYSROOT, XDG_DATA_HOME or the home folder. CheckWindowsPath, ExpandLeadingVariable and
 * DriveNames normalize a path and refuse bad names. Redirect then applies the 32-bit view of the
 * Windows folder for the calling thread, and MapDrivePath walks the names from the root's
 * descriptor. MapRootPath and MapWindowsPath report refusals through their why strings and
 * LastPathRefusal.
 */
#include "platform/sysroot/SysRoot.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/AsciiCase.h"
#include "base/UniqueFd.h"
#include "platform/journal/ChangeJournal.h"
#include "platform/osinfo/OsInfo.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SpecialFolders.h"
#include "platform/sysroot/TrustedFolders.h"

namespace zr::platform {
namespace {

// The flag is per thread and on by default. SetFsRedirection returns the previous setting so a
// caller can restore it.
thread_local bool t_redirection = true;

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// Uses HOME when it is set and non-empty, else the password entry of the effective user. When both
// fail it returns empty, which leaves SystemRoot empty unless another variable names the root.
std::string HomeFolder() {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != 0) return home;
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

std::string UserName() {
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (getpwuid_r(geteuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
        found->pw_name != nullptr && *found->pw_name != 0) {
        return found->pw_name;
    }
    // Falls back to a fixed name when the user has no password entry, so the user folders never
    // get an empty name.
    return "user";
}

// Windows forbids these in names; the colon would name a stream.
bool ValidComponent(std::string_view c) {
    for (char ch : c) {
        if (static_cast<unsigned char>(ch) < 0x20 || std::strchr("<>:\"|?*", ch) != nullptr) {
            return false;
        }
    }
    return true;
}

// Folders under System32 that both views share.
bool SharedSystemFolder(const std::vector<std::string>& comps) {
    // Redirect calls this only when comps[0] is Windows and comps[1] is System32, so only comps[2]
    // and comps[3] are tested. For example, C:\Windows\System32\drivers\etc\hosts keeps System32.
    if (comps.size() < 3) return false;
    for (const char* shared : {"catroot", "catroot2", "driverstore", "logfiles", "spool"}) {
        if (EqualsNoCase(comps[2], shared)) return true;
    }
    return comps.size() >= 4 && EqualsNoCase(comps[2], "drivers") && EqualsNoCase(comps[3], "etc");
}

void Redirect(char drive, std::vector<std::string>* comps) {
    const uint16_t arch = NativeArchitecture();
    // Applies only to drive C, only while the thread's flag is on and only on a 64-bit system.
    // There, System32 becomes SysWOW64 (except for the shared folders) and Sysnative becomes
    // System32.
    if (drive != 'c' || !t_redirection || (arch != kArchAmd64 && arch != kArchIa64)) return;
    if (comps->size() < 2 || !EqualsNoCase((*comps)[0], "Windows")) return;
    if (EqualsNoCase((*comps)[1], "System32") && !SharedSystemFolder(*comps)) {
        (*comps)[1] = "SysWOW64";
    } else if (EqualsNoCase((*comps)[1], "Sysnative")) {
        (*comps)[1] = "System32";
    }
}

// The names of a path below a drive's root folder, as Windows reads them:
// "." is none, ".." goes up but never above the drive, trailing dots and
// blanks are dropped. False, with *bad the name, for a name Windows does
// not allow.
bool DriveNames(std::string_view rest, std::vector<std::string>* comps, std::string* bad) {
    size_t i = 0;
    while (i < rest.size()) {
        while (i < rest.size() && IsSeparator(rest[i])) ++i;
        size_t j = i;
        while (j < rest.size() && !IsSeparator(rest[j])) ++j;
        std::string c(rest.substr(i, j - i));
        i = j;
        // Empty names from doubled separators and "." add nothing. A ".." at the drive's root
        // stays there, so \..\..\a gives just a.
        if (c.empty() || c == ".") continue;
        if (c == "..") {
            if (!comps->empty()) comps->pop_back();
            continue;
        }
        *bad = c;
        while (!c.empty() && (c.back() == '.' || c.back() == ' ')) c.pop_back();
        if (c.empty() || !ValidComponent(c)) return false;
        comps->push_back(std::move(c));
    }
    bad->clear();
    return true;
}

bool IsDriveLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The path with a leading %NAME% of the machine's variables replaced by
// its value; the path itself when it starts otherwise. False, with *name
// the variable, for a name the machine does not have.
bool ExpandLeadingVariable(std::string_view path, std::string* out, std::string* name) {
    out->assign(path);
    if (path.empty() || path[0] != '%') return true;
    const size_t end = path.find('%', 1);
    name->assign(path.substr(0, end == std::string_view::npos ? path.size() : end + 1));
    std::string value;
    if (end == std::string_view::npos || !WindowsVariable(path.substr(1, end - 1), &value)) {
        return false;
    }
    *out = value + std::string(path.substr(end + 1));
    return true;
}

bool MapDrivePath(char drive, std::string_view rest, std::string* out) {
    const std::string root = SystemRoot();
    if (root.empty()) return false;
    std::vector<std::string> comps;
    std::string bad;
    if (!DriveNames(rest, &comps, &bad)) return false;
    Redirect(drive, &comps);

    // The drive's folder and the names below it, walked from the root's
    // own descriptor (TrustedFolders.h). The folder of drive C is made
    // when missing; a root that does not exist yet holds nothing to walk.
    const std::string driveName = std::string("drive_") + drive;
    std::string rootPath;
    UniqueFd rootFd;
    const uint32_t rc = OpenTrustedRoot(drive == 'c', &rootPath, &rootFd);
    // For a drive other than C, a root that does not exist yet is no error. The path is built as
    // text without walking, since there is nothing below it to check.
    if (rc == kErrPathNotFound && drive != 'c') {
        std::string path = root + "/" + driveName;
        for (const auto& c : comps) path += "/" + c;
        *out = std::move(path);
        return true;
    }
    if (rc != 0) return false;
    // EEXIST is expected on every call after the first; any other failure to make drive_c ends the
    // mapping.
    if (drive == 'c' && mkdirat(rootFd.get(), driveName.c_str(), 0755) != 0 && errno != EEXIST) {
        return false;
    }
    // The drive folder goes first so that the walk starts at the root's descriptor.
    comps.insert(comps.begin(), driveName);
    return WalkBelow(rootFd.get(), root, comps, 1, out) == 0;
}

}  // namespace

std::string SystemRoot() {
    const char* env = std::getenv("ZR_SYSROOT");
    std::string root;
    if (env != nullptr && *env != 0) {
        root = env;
    } else if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && *data == '/') {
        root = std::string(data) + "/zr-sysroot";
    } else {
        const std::string home = HomeFolder();
        if (home.empty()) return {};
        root = home + "/.local/share/zr-sysroot";
    }
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

bool EnsureSystemRoot() {
    std::string canonical;
    UniqueFd fd;
    // Only whether OpenTrustedRoot succeeds is used.
    return OpenTrustedRoot(true, &canonical, &fd) == 0;
}

std::string RootSubPath(std::string_view relative) {
    const std::string root = SystemRoot();
    if (root.empty()) return {};
    std::vector<std::string> names;
    for (size_t i = 0; i < relative.size();) {
        // Splits on '/' and skips empty pieces, so "a//b/" gives a and b.
        const size_t j = std::min(relative.find('/', i), relative.size());
        if (j > i) names.emplace_back(relative.substr(i, j - i));
        i = j + 1;
    }
    std::string rootPath;
    UniqueFd rootFd;
    const uint32_t rc = OpenTrustedRoot(false, &rootPath, &rootFd);
    // Before the root exists the path is only joined as text. Any other failure to open or walk
    // gives empty.
    if (rc == kErrPathNotFound) return root + "/" + std::string(relative);
    std::string out;
    if (rc != 0 || WalkBelow(rootFd.get(), root, names, names.size(), &out) != 0) return {};
    return out;
}

bool MapRootPath(std::string_view given, std::string* out, std::string* why) {
    out->clear();
    // Cleared first so that LastPathRefusal, read below and by MapWindowsPath, reflects this call
    // only.
    ClearPathRefusal();
    std::string wrong;
    const auto refused = [&](std::string reason) {
        out->clear();
        if (why != nullptr) *why = std::move(reason);
        return false;
    };
    // CheckWindowsPath passes everything when the path checks are off, so the steps below then
    // also see host and UNC paths.
    if (CheckWindowsPath(given, &wrong) != 0) return refused(std::move(wrong));
    std::string expanded, variable;
    if (!ExpandLeadingVariable(given, &expanded, &variable)) {
        return refused("names " + variable + ", which is no variable of the machine");
    }
    const std::string_view path = expanded;
    if (path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0])) {
        // "C:name" (relative to the drive's current folder) has no meaning here.
        if (path.size() > 2 && !IsSeparator(path[2])) return refused("names no folder of a drive");
        // The letter is lowered, so C: and c: both map to drive_c.
        if (!MapDrivePath(AsciiLower(path[0]), path.substr(2), out)) {
            return refused(LastPathRefusal().empty() ? "cannot be mapped into the system root"
                                                     : LastPathRefusal());
        }
        return true;
    }
    // Only a build without the path checks gets here (the rule refuses
    // every other form): it takes a path of the host as it is, so that
    // the tests can show what the checks keep out.
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        return refused("is a network (UNC) path");
    }
    std::string host(path);
    std::replace(host.begin(), host.end(), '\\', '/');
    *out = std::move(host);
    return true;
}

uint32_t CheckWindowsPath(std::string_view given, std::string* why) {
    why->clear();
    if (!PathTrustChecksOn()) return 0;
    std::string expanded, variable;
    if (!ExpandLeadingVariable(given, &expanded, &variable)) {
        *why = "names " + variable + ", which is no variable of the machine";
        return kErrInvalidName;
    }
    const std::string_view path = expanded;
    const bool twoSeparators = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
    std::vector<std::string> names;
    std::string bad;
    // The device form is tested before the UNC form, since both start with two separators. Each
    // later test assumes the earlier ones failed.
    if (twoSeparators && path.size() >= 4 && (path[2] == '?' || path[2] == '.') &&
        IsSeparator(path[3])) {
        *why = "is a device or long-path form (\\\\?\\, \\\\.\\), not a path of the system root";
    } else if (twoSeparators) {
        *why = "is a network (UNC) path, not a path of the system root";
    } else if (!path.empty() && path[0] == '/') {
        *why =
            "is a path of this host, not a Windows path (C:\\...): nothing outside the system "
            "root is touched";
    } else if (path.size() < 2 || path[1] != ':' || !IsDriveLetter(path[0])) {
        *why = "names no drive: a Windows path starts with one (C:\\...)";
    } else if (path.size() > 2 && !IsSeparator(path[2])) {
        *why =
            "is relative to a drive's current folder (C:name), which the system root does not "
            "have";
    } else if (!DriveNames(path.substr(2), &names, &bad)) {
        *why = "holds the name \"" + bad + "\", which Windows does not allow";
    } else {
        return 0;
    }
    return kErrInvalidName;
}

// Unlike MapWindowsPath, this runs no path check but does apply the thread's redirection, so the
// names are those the host path would use.
bool WindowsPathNames(std::string_view given, char* drive, std::vector<std::string>* names) {
    names->clear();
    std::string expanded, variable, bad;
    if (!ExpandLeadingVariable(given, &expanded, &variable)) return false;
    const std::string_view path = expanded;
    if (path.size() < 2 || path[1] != ':' || !IsDriveLetter(path[0]) ||
        (path.size() > 2 && !IsSeparator(path[2])) || !DriveNames(path.substr(2), names, &bad)) {
        names->clear();
        return false;
    }
    *drive = AsciiLower(path[0]);
    Redirect(*drive, names);
    return true;
}

uint32_t MapWindowsPath(std::string_view path, std::string* host, std::string* why) {
    host->clear();
    if (const uint32_t rc = CheckWindowsPath(path, why); rc != 0) return rc;
    // A malformed path has already returned kErrInvalidName above. Past that, a mapping failure
    // that left a refusal in LastPathRefusal becomes kErrAccessDenied, and one that left none
    // becomes kErrInvalidName.
    if (!MapRootPath(path, host, why)) {
        host->clear();
        if (LastPathRefusal().empty()) {
            *why = "cannot be mapped into the system root";
            return kErrInvalidName;
        }
        return kErrAccessDenied;
    }
    // No link below the root is followed: not even one at the place itself.
    struct stat st {};
    // lstat looks at the final name only. A place that does not exist yet passes, so it can still
    // be created.
    if (PathTrustChecksOn() && lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        *why = *host + " is a symbolic link";
        host->clear();
        return kErrAccessDenied;
    }
    return 0;
}

// "<root>/drive_c/Users/x" gives C:\Users\x and "<root>/drive_c" gives C:\. "<root>/drive_cd", or
// a path with an upper-case drive letter, is returned unchanged.
std::string UnmapPath(std::string_view hostPath) {
    const std::string prefix = SystemRoot() + "/drive_";
    if (SystemRoot().empty() || hostPath.size() < prefix.size() + 1 ||
        hostPath.compare(0, prefix.size(), prefix) != 0) {
        return std::string(hostPath);
    }
    const char letter = hostPath[prefix.size()];
    std::string_view rest = hostPath.substr(prefix.size() + 1);
    if (letter < 'a' || letter > 'z' || (!rest.empty() && rest[0] != '/')) {
        return std::string(hostPath);
    }
    std::string win(1, static_cast<char>(letter - 'a' + 'A'));
    win += ":";
    win += rest.empty() ? std::string("\\") : std::string(rest);
    std::replace(win.begin(), win.end(), '/', '\\');
    return win;
}

bool SetFsRedirection(bool on) {
    const bool previous = t_redirection;
    t_redirection = on;
    return previous;
}

bool FsRedirection() {
    return t_redirection;
}

std::string WindowsUserName() {
    return UserName();
}

std::string TempFolderName() {
    // The result ends in a backslash; the TEMP and TMP variables drop it.
    return "C:\\Users\\" + UserName() + "\\AppData\\Local\\Temp\\";
}

// Returns the Windows form, not the host path. It returns empty when the path cannot be mapped or
// the folder cannot be made.
std::string TempPath() {
    const std::string win = TempFolderName();
    std::string host;
    if (!MapRootPath(win, &host)) return {};
    std::error_code ec;
    JournalCreateFolders(host);
    if (!std::filesystem::is_directory(host, ec)) return {};
    return win;
}

}  // namespace zr::platform
