/*
 * Reads this process's arguments from /proc, removes its own executable, replaces the process with
 * a resolved Windows program, and sets or reads the working directory. The uint32_t results are
 * error codes, and failures of ResolveWindowsProgram and WinHostPath are passed back unchanged.
 */
#include "platform/process/OwnImage.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/fileio/ReadWholeFile.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/WindowsProgram.h"
#include "platform/syserror/SysError.h"
#include "platform/winfile/WinFile.h"

namespace zr::platform {

std::vector<std::string> ProcessArguments() {
    std::string all;
    int err = 0;
    if (!ReadWholeFile("/proc/self/cmdline", &all, &err)) all.clear();
    std::vector<std::string> args;
    size_t start = 0;
    // Each argument ends in a NUL; a last one without it is still kept, and an unreadable file
    // gives no arguments.
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == 0) {
            args.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    }
    if (start < all.size()) args.push_back(all.substr(start));
    return args;
}

uint32_t RemoveOwnImage() {
    const std::string self = CurrentExecutablePath();
    // Once removed, the link reads "<path> (deleted)": never a file to
    // remove, whatever may stand under that name.
    static const std::string kDeleted = " (deleted)";
    if (self.empty() ||
        (self.size() > kDeleted.size() &&
         self.compare(self.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)) {
        return kErrFileNotFound;
    }
    return unlink(self.c_str()) == 0 ? kErrSuccess : SysErrorFromErrno(errno);
}

uint32_t ContinueAsProgram(std::string_view winPath, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    if (const uint32_t rc = ResolveWindowsProgram(winPath, &argv); rc != 0) return rc;
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    // exec discards unwritten stdio buffers, so pending output is flushed first; execv returns
    // only when it fails.
    std::fflush(nullptr);
    execv(raw[0], raw.data());
    return SysErrorFromErrno(errno);
}

uint32_t SetCurrentFolder(std::string_view winPath) {
    std::string host;
    if (const uint32_t rc = WinHostPath(winPath, &host); rc != 0) return rc;
    return chdir(host.c_str()) == 0 ? kErrSuccess : SysErrorFromErrno(errno);
}

std::string CurrentFolder() {
    std::vector<char> buf(4096);
    // A path longer than the buffer makes getcwd fail, which gives an empty string.
    if (getcwd(buf.data(), buf.size()) == nullptr) return {};
    return buf.data();
}

}  // namespace zr::platform
