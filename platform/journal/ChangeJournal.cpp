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
#include <string>
#include <string_view>
#include <vector>

#include "base/ByteReader.h"
#include "base/ByteWriter.h"
#include "base/UniqueFd.h"
#include "platform/fileio/LockFile.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/process/RootProcesses.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {
namespace {

// What an entry of the journal holds: what was at a path before the run
// changed it (nothing, a file, a folder, a link), a path outside the root
// that nothing keeps, or a program the run left running.
enum class Kind : uint8_t {
    kNothing = 1,
    kFile = 2,
    kFolder = 3,
    kLink = 4,
    kOutside = 5,
    kProgram = 6,
};

struct Entry {
    Kind kind = Kind::kNothing;
    uint32_t mode = 0;   // kFile, kFolder
    uint32_t pid = 0;    // kProgram
    std::string path;    // every kind but kProgram: the host path, byte for byte
    std::string target;  // kLink
};

// Each entry is a file of its own, <number>.entry (a kept file's bytes
// beside it in <number>.data): a tag naming the format, the fields, each
// text with its length before its bytes (so a path may hold any byte), and
// the SHA-256 of all that. EncodeEntry and DecodeEntry are the one writer
// and the one reader of every kind.
constexpr std::string_view kEntryTag("ZRJE\x01", 5);
constexpr char kEntrySuffix[] = ".entry";
constexpr size_t kNumberDigits = 10;

constexpr int kEndWaitMs = 2000;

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

// The next entry's file name without its suffix ("<folder>/0000000007"),
// the number shared by every process writing the journal.
bool NextEntryBase(const std::string& folder, std::string* base) {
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
    char name[32];
    std::snprintf(name, sizeof name, "%0*u", static_cast<int>(kNumberDigits), current + 1);
    *base = folder + "/" + name;
    return true;
}

void PutText(ByteWriter* w, const std::string& text) {
    w->PutU32Le(static_cast<uint32_t>(text.size()));
    w->PutString(text);
}

bool ReadText(ByteReader* r, std::string* text) {
    uint32_t size = 0;
    ByteView bytes;
    if (!r->ReadU32Le(&size) || !r->ReadBytes(size, &bytes)) return false;
    text->assign(bytes.AsString());
    return true;
}

std::vector<uint8_t> EncodeEntry(const Entry& e) {
    ByteWriter w;
    w.PutString(kEntryTag);
    w.PutU8(static_cast<uint8_t>(e.kind));
    w.PutU32Le(e.mode);
    w.PutU32Le(e.pid);
    PutText(&w, e.path);
    PutText(&w, e.target);
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(w.bytes().data(), w.size(), digest);
    w.PutBytes(digest, sizeof digest);
    return w.Take();
}

// The entry whole, or false with *why saying what is wrong with the bytes:
// nothing is taken from an entry cut short or damaged.
bool DecodeEntry(ByteView bytes, Entry* e, std::string* why) {
    ByteReader r(bytes);
    ByteView tag, digest;
    uint8_t kind = 0;
    if (!r.ReadBytes(kEntryTag.size(), &tag) || !r.ReadU8(&kind) || !r.ReadU32Le(&e->mode) ||
        !r.ReadU32Le(&e->pid) || !ReadText(&r, &e->path) || !ReadText(&r, &e->target) ||
        !r.ReadBytes(SHA256_DIGEST_LENGTH, &digest)) {
        *why = "cut short";
        return false;
    }
    uint8_t want[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size() - r.remaining() - sizeof want, want);
    e->kind = static_cast<Kind>(kind);
    bool whole = tag.AsString() == kEntryTag && r.empty() && digest == ByteView(want, sizeof want);
    switch (e->kind) {
        case Kind::kNothing:
        case Kind::kFile:
        case Kind::kFolder:
        case Kind::kLink:
        case Kind::kOutside:
            whole = whole && !e->path.empty() && e->path[0] == '/';
            break;
        case Kind::kProgram:
            whole = whole && e->pid > 0 && e->pid <= INT32_MAX;
            break;
        default:
            whole = false;
    }
    if (!whole) *why = "damaged";
    return whole;
}

bool WriteEntry(const std::string& base, const Entry& e) {
    const std::vector<uint8_t> bytes = EncodeEntry(e);
    return ReplaceFile(base + kEntrySuffix, [&bytes](int fd) {
               return WriteAllAt(fd, bytes.data(), bytes.size(), 0);
           }).stage == ReplaceResult::kDone;
}

bool ReadEntry(const std::string& file, Entry* e, std::string* why) {
    std::string bytes;
    int err = 0;
    if (!ReadWholeFile(file, &bytes, &err)) {
        *why = std::strerror(err);
        return false;
    }
    return DecodeEntry(ByteView(bytes), e, why);
}

// Notes an entry that keeps nothing but itself (a path outside the root, a
// program).
bool NoteEntry(const std::string& folder, const Entry& e) {
    std::string base;
    return NextEntryBase(folder, &base) && WriteEntry(base, e);
}

bool CopyFileBytes(const std::string& from, const std::string& to, mode_t mode) {
    std::string data;
    int err = 0;
    if (!ReadWholeFile(from, &data, &err, SIZE_MAX)) return false;
    UniqueFd out(open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777));
    return out && WriteAllAt(out.get(), data.data(), data.size(), 0) && fsync(out.get()) == 0;
}

// Keeps what is at the path now in the journal's next entry.
bool SaveEntry(const std::string& folder, const std::string& path) {
    Entry e;
    e.path = path;
    struct stat st {};
    if (lstat(path.c_str(), &st) == 0) {
        e.mode = st.st_mode & 07777;
        if (S_ISDIR(st.st_mode)) {
            e.kind = Kind::kFolder;
        } else if (S_ISLNK(st.st_mode)) {
            e.kind = Kind::kLink;
            std::vector<char> target(4096);
            const ssize_t n = readlink(path.c_str(), target.data(), target.size() - 1);
            if (n < 0) return false;
            e.target.assign(target.data(), static_cast<size_t>(n));
        } else if (S_ISREG(st.st_mode)) {
            e.kind = Kind::kFile;
        } else {
            return false;  // nothing a run of ours makes
        }
    } else if (errno != ENOENT && errno != ENOTDIR) {
        return false;
    }
    std::string base;
    if (!NextEntryBase(folder, &base)) return false;
    // A second name keeps the old bytes: every writer replaces or unlinks a
    // file, never writes into it.
    if (e.kind == Kind::kFile && link(path.c_str(), (base + ".data").c_str()) != 0 &&
        !CopyFileBytes(path, base + ".data", e.mode)) {
        return false;
    }
    return WriteEntry(base, e);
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
    if (e.kind == Kind::kFolder) {
        struct stat st {};
        if (lstat(e.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return chmod(e.path.c_str(), e.mode) == 0 ? 0 : errno;
        }
        if (const int err = RemoveCurrent(e.path); err != 0) return err;
        return mkdir(e.path.c_str(), e.mode) == 0 ? 0 : errno;
    }
    if (const int err = RemoveCurrent(e.path); err != 0) return err;
    if (e.kind == Kind::kNothing) return 0;
    if (e.kind == Kind::kLink) return symlink(e.target.c_str(), e.path.c_str()) == 0 ? 0 : errno;
    if (e.kind != Kind::kFile) return EINVAL;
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

// The journal's entry files, oldest first.
std::vector<std::string> EntryBases(const std::string& folder) {
    std::vector<std::string> bases;
    const size_t suffix = sizeof kEntrySuffix - 1;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() == kNumberDigits + suffix &&
                name.compare(kNumberDigits, suffix, kEntrySuffix) == 0) {
                bases.push_back(folder + "/" + name.substr(0, kNumberDigits));
            }
        }
        closedir(d);
    }
    std::sort(bases.begin(), bases.end());
    return bases;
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
        Entry outside;
        outside.kind = Kind::kOutside;
        outside.path = path;
        if (NoteEntry(folder, outside)) return true;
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
    Entry program;
    program.kind = Kind::kProgram;
    program.pid = static_cast<uint32_t>(pid);
    (void)NoteEntry(folder, program);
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
    // Every entry is read whole first; one that cannot be is named and
    // nothing of it is acted on.
    struct Saved {
        std::string base;
        Entry entry;
    };
    std::vector<Saved> programs, outside, kept;
    for (const std::string& base : EntryBases(folder)) {
        Saved s{base, {}};
        std::string why;
        if (!ReadEntry(base + kEntrySuffix, &s.entry, &why)) {
            fail(kErrGenFailure, "the change saved in " + base + kEntrySuffix +
                                     " (unreadable: " + why + ")");
            continue;
        }
        switch (s.entry.kind) {
            case Kind::kProgram:
                programs.push_back(std::move(s));
                break;
            case Kind::kOutside:
                outside.push_back(std::move(s));
                break;
            default:
                kept.push_back(std::move(s));
        }
    }
    // The programs the run left running end first: they may hold files.
    for (const Saved& s : programs) {
        const pid_t pid = static_cast<pid_t>(s.entry.pid);
        const uint32_t rc = EndRootProcess(pid, std::string(), kEndWaitMs, kEndWaitMs);
        // 87: it has ended already.
        if (rc != 0 && rc != kErrInvalidParameter) {
            fail(rc, "the program the run started as process " + std::to_string(pid) +
                         " (still running)");
        }
    }
    for (const Saved& s : outside) {
        fail(kErrAccessDenied,
             s.entry.path + " (outside the system root, where nothing is kept)");
    }
    // Newest first. A folder saved after a path below it (a file deleted
    // before its folder was made) can go only once that path has gone:
    // what a pass leaves for that reason is tried again, while passes
    // still put something back.
    std::reverse(kept.begin(), kept.end());
    struct Waiting {
        const Saved* saved;
        int rc;
    };
    std::vector<const Saved*> pending;
    for (const Saved& s : kept) pending.push_back(&s);
    std::vector<Waiting> waiting, stuck;
    for (size_t done = SIZE_MAX; !pending.empty();) {
        if (done == 0) {
            // What still waits holds what the run did not make.
            for (const Waiting& w : stuck) {
                fail(SysErrorFromErrno(w.rc),
                     w.saved->entry.path + " (" + std::strerror(w.rc) + ")");
            }
            break;
        }
        waiting.clear();
        done = 0;
        for (const Saved* s : pending) {
            const int rc = Restore(s->entry, s->base + ".data");
            if (rc == ENOTEMPTY || rc == EEXIST) {
                waiting.push_back({s, rc});
                continue;
            }
            ++done;
            if (rc != 0) fail(SysErrorFromErrno(rc), s->entry.path + " (" + std::strerror(rc) + ")");
        }
        pending.clear();
        for (const Waiting& w : waiting) pending.push_back(w.saved);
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
