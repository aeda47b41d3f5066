#include "platform/journal/ChangeJournal.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/UniqueFd.h"
#include "platform/fileio/LockFile.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/process/RootProcesses.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {
namespace {

// What a journal entry found at its path.
constexpr char kNothing[] = "none";
constexpr char kFile[] = "file";
constexpr char kFolder[] = "folder";
constexpr char kLink[] = "link";

constexpr int kEndWaitMs = 2000;

// The file of the paths outside the root that the run changed.
constexpr char kUnkept[] = "unkept";

std::mutex g_mutex;
std::string g_folder;  // opened in this process; empty otherwise

std::string JournalFolder() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (!g_folder.empty()) return g_folder;
    }
    const char* inherited = std::getenv(kJournalVariable);
    if (inherited == nullptr || *inherited == 0) return {};
    // A journal that is gone (closed by its owner) is none.
    struct stat st {};
    return stat(inherited, &st) == 0 && S_ISDIR(st.st_mode) ? inherited : std::string();
}

bool Under(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.size() > folder.size() &&
           path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// The root itself or a path below it, the root as named or as the kernel
// names it.
bool InRoot(const std::string& path, const std::string& root) {
    if (root.empty()) return false;
    if (path == root || Under(path, root)) return true;
    char* real = realpath(root.c_str(), nullptr);
    if (real == nullptr) return false;
    const std::string canonical = real;
    std::free(real);
    return path == canonical || Under(path, canonical);
}

std::string Trimmed(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string PathKey(const std::string& path) {
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(path.data()), path.size(), digest);
    static const char kHex[] = "0123456789abcdef";
    std::string key;
    for (unsigned char b : digest) {
        key += kHex[b >> 4];
        key += kHex[b & 15];
    }
    return key;
}

// The next entry number, shared by every process writing the journal.
bool NextNumber(const std::string& folder, unsigned* out) {
    const LockFile lock =
        LockFile::Take(folder + "/counter", LockFile::Kind::kExclusive, LockFile::Wait::kBlock);
    if (!lock.held()) return false;
    const int fd = lock.fd();
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    const unsigned current = n > 0 ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
    const std::string next = std::to_string(current + 1);
    if (ftruncate(fd, 0) != 0 || !WriteAllAt(fd, next.data(), next.size(), 0)) {
        return false;
    }
    *out = current + 1;
    return true;
}

bool CopyFileBytes(const std::string& from, const std::string& to, mode_t mode) {
    std::string data;
    int err = 0;
    if (!ReadWholeFile(from, &data, &err, SIZE_MAX)) return false;
    UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777));
    return out && WriteAllAt(out.get(), data.data(), data.size(), 0) && fsync(out.get()) == 0;
}

bool SaveEntry(const std::string& folder, const std::string& path) {
    unsigned number = 0;
    if (!NextNumber(folder, &number)) return false;
    char name[32];
    std::snprintf(name, sizeof name, "%010u", number);
    const std::string base = folder + "/" + name;
    struct stat st {};
    std::string kind = kNothing, extra;
    mode_t mode = 0;
    if (lstat(path.c_str(), &st) == 0) {
        mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            kind = kFolder;
        } else if (S_ISLNK(st.st_mode)) {
            kind = kLink;
            std::vector<char> target(4096);
            const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
            if (n < 0) return false;
            extra.assign(target.data(), static_cast<size_t>(n));
        } else if (S_ISREG(st.st_mode)) {
            kind = kFile;
            // A second name keeps the old bytes: every writer replaces or
            // unlinks a file, never writes into it.
            if (link(path.c_str(), (base + ".data").c_str()) != 0 &&
                !CopyFileBytes(path, base + ".data", mode)) {
                return false;
            }
        } else {
            return false;  // nothing a run of ours makes
        }
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return false;
    }
    char modeText[16];
    std::snprintf(modeText, sizeof modeText, "%o", static_cast<unsigned>(mode));
    const std::string text = kind + "\n" + modeText + "\n" + path + "\n" + extra;
    return ReplaceFile(base + ".entry", [&text](int fd) {
               return WriteAllAt(fd, text.data(), text.size(), 0);
           }).stage == ReplaceResult::kDone;
}

struct Entry {
    std::string kind;
    mode_t mode = 0;
    std::string path;
    std::string extra;
    std::string data;  // the saved file's bytes, for kFile
};

bool ParseEntry(const std::string& text, Entry* e) {
    size_t a = text.find('\n');
    size_t b = a == std::string::npos ? a : text.find('\n', a + 1);
    size_t c = b == std::string::npos ? b : text.find('\n', b + 1);
    if (c == std::string::npos) return false;
    e->kind = text.substr(0, a);
    e->mode = static_cast<mode_t>(std::strtoul(text.substr(a + 1, b - a - 1).c_str(), nullptr, 8));
    e->path = text.substr(b + 1, c - b - 1);
    e->extra = text.substr(c + 1);
    return !e->path.empty() && e->path[0] == '/';
}

// Removes what stands at the path now: a file, a link or an empty folder
// (a folder that still holds something the journal does not know stays).
int RemoveCurrent(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : errno;
    if (!S_ISDIR(st.st_mode)) return unlink(path.c_str()) == 0 ? 0 : errno;
    return rmdir(path.c_str()) == 0 ? 0 : errno;
}

int Restore(const Entry& e, const std::string& dataPath) {
    if (e.kind == kFolder) {
        struct stat st {};
        if (lstat(e.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return chmod(e.path.c_str(), e.mode) == 0 ? 0 : errno;
        }
        if (const int err = RemoveCurrent(e.path); err != 0) return err;
        return mkdir(e.path.c_str(), e.mode) == 0 ? 0 : errno;
    }
    if (const int err = RemoveCurrent(e.path); err != 0) return err;
    if (e.kind == kNothing) return 0;
    if (e.kind == kLink) return symlink(e.extra.c_str(), e.path.c_str()) == 0 ? 0 : errno;
    if (e.kind != kFile) return EINVAL;
    if (rename(dataPath.c_str(), e.path.c_str()) != 0 &&
        !(errno == EXDEV && CopyFileBytes(dataPath, e.path, e.mode))) {
        return errno != 0 ? errno : EIO;
    }
    return chmod(e.path.c_str(), e.mode) == 0 ? 0 : errno;
}

void RemoveTree(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return;
    if (S_ISDIR(st.st_mode)) {
        if (DIR* d = opendir(path.c_str())) {
            std::vector<std::string> names;
            while (dirent* e = readdir(d)) {
                const std::string name = e->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            closedir(d);
            for (const std::string& n : names) RemoveTree(path + "/" + n);
        }
        // Removal of what a run made is best effort: what stays is
        // under the run's own folder and goes with it.
        (void)rmdir(path.c_str());
    } else {
        (void)unlink(path.c_str());
    }
}

}  // namespace

uint32_t JournalOpen(const std::string& folder) {
    if (mkdir(folder.c_str(), 0700) != 0) return SysErrorFromErrno(errno);
    if (mkdir((folder + "/seen").c_str(), 0700) != 0) {
        const int err = errno;
        (void)rmdir(folder.c_str());  // undoing our own mkdir; the first error is reported
        return SysErrorFromErrno(err);
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    g_folder = folder;
    return 0;
}

std::string JournalChildVariable() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_folder.empty() ? std::string() : std::string(kJournalVariable) + "=" + g_folder;
}

bool JournalActive() {
    return !JournalFolder().empty();
}

bool JournalBeforeChange(const std::string& hostPath) {
    const std::string folder = JournalFolder();
    if (folder.empty()) return true;
    const std::string path = Trimmed(hostPath);
    if (path == folder || Under(path, folder)) return true;
    const std::string seen = folder + "/seen/" + PathKey(path);
    UniqueFd marker(open(seen.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!marker) return errno == EEXIST;
    if (!InRoot(path, Trimmed(SystemRoot()))) {
        // Nothing outside the root is kept: a rollback names the path as
        // one it could not put back.
        const std::string line = path + "\n";
        const UniqueFd fd(open((folder + "/" + kUnkept).c_str(),
                               O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        if (fd && write(fd.get(), line.data(), line.size()) == static_cast<ssize_t>(line.size())) {
            return true;
        }
    } else if (SaveEntry(folder, path)) {
        return true;
    }
    // The change is refused; without its marker the next attempt on this
    // path is journaled anew (a marker left behind would let it through
    // with nothing kept or named).
    (void)unlink(seen.c_str());
    return false;
}

void JournalStarted(pid_t pid) {
    const std::string folder = JournalFolder();
    if (folder.empty() || pid <= 0) return;
    UniqueFd fd(
        open((folder + "/started").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
    const std::string line = std::to_string(pid) + "\n";
    if (fd) (void)!write(fd.get(), line.data(), line.size());
}

uint32_t JournalCreateFolders(const std::string& hostPath) {
    const std::string path = Trimmed(hostPath);
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string prefix = path.substr(0, at);
        struct stat st {};
        if (stat(prefix.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return kErrPathNotFound;
            continue;
        }
        if (!JournalBeforeChange(prefix)) return kErrAccessDenied;
        if (mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) return SysErrorFromErrno(errno);
    }
    return 0;
}

uint32_t JournalRollback(std::vector<std::string>* notRestored) {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        folder = g_folder;
    }
    std::vector<std::string> left;
    if (folder.empty()) {
        if (notRestored != nullptr) notRestored->clear();
        return 0;
    }
    uint32_t first = 0;
    const auto fail = [&first, &left](uint32_t rc, const std::string& what) {
        if (first == 0) first = rc;
        left.push_back(what);
    };
    // The programs the run left running end first: they may hold files.
    std::string text;
    int err = 0;
    if (ReadWholeFile(folder + "/started", &text, &err)) {
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            const long pid = std::strtol(text.substr(at, end - at).c_str(), nullptr, 10);
            at = end + 1;
            if (pid <= 0) continue;
            const uint32_t rc =
                EndRootProcess(static_cast<pid_t>(pid), std::string(), kEndWaitMs, kEndWaitMs);
            // 87: it has ended already.
            if (rc != 0 && rc != kErrInvalidParameter) {
                fail(rc, "the program the run started as process " + std::to_string(pid) +
                             " (still running)");
            }
        }
    }
    if (ReadWholeFile(folder + "/" + kUnkept, &text, &err)) {
        for (size_t at = 0; at < text.size();) {
            const size_t end = std::min(text.find('\n', at), text.size());
            if (end > at) {
                fail(kErrAccessDenied, text.substr(at, end - at) +
                                           " (outside the system root, where nothing is kept)");
            }
            at = end + 1;
        }
    }
    std::vector<std::string> entries;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() == 16 && name.compare(10, 6, ".entry") == 0) entries.push_back(name);
        }
        closedir(d);
    }
    std::sort(entries.rbegin(), entries.rend());
    // Newest first. A folder saved after a path below it (a file deleted
    // before its folder was made) can go only once that path has gone:
    // what a pass leaves for that reason is tried again, while passes
    // still put something back.
    struct Waiting {
        std::string name, path;
        int rc;
    };
    std::vector<Waiting> waiting, stuck;
    for (size_t done = SIZE_MAX; !entries.empty();) {
        if (done == 0) {
            // What still waits holds what the run did not make.
            for (const Waiting& w : stuck) {
                fail(SysErrorFromErrno(w.rc), w.path + " (" + std::strerror(w.rc) + ")");
            }
            break;
        }
        waiting.clear();
        done = 0;
        for (const std::string& name : entries) {
            Entry e;
            const std::string base = folder + "/" + name.substr(0, 10);
            if (!ReadWholeFile(base + ".entry", &text, &err) || !ParseEntry(text, &e)) {
                fail(kErrGenFailure, "the change saved in " + base + ".entry (unreadable)");
                continue;
            }
            const int rc = Restore(e, base + ".data");
            if (rc == ENOTEMPTY || rc == EEXIST) {
                waiting.push_back({name, e.path, rc});
                continue;
            }
            ++done;
            if (rc != 0) fail(SysErrorFromErrno(rc), e.path + " (" + std::strerror(rc) + ")");
        }
        entries.clear();
        for (const Waiting& w : waiting) entries.push_back(w.name);
        stuck.swap(waiting);
    }
    JournalClose();
    if (notRestored != nullptr) *notRestored = std::move(left);
    return first;
}

void JournalClose() {
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        folder.swap(g_folder);
    }
    if (!folder.empty()) RemoveTree(folder);
}

}  // namespace zr::platform
