/*
 * Loads, saves and updates the token's JSON state file. Update is the path for any change: it
 * makes the owner-only parent folder and takes an exclusive lock on "<path>.lock". It then loads
 * the current state, runs the caller's change on it and saves only when the change reports a
 * modification. Load treats a missing file as a token with no devices and caps what it reads. Save
 * serializes the state and writes it through ReplaceFile with mode 0600, in two halves so that a
 * test hook can run between them.
 */
#include "platform/softtoken/SoftTokenStore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/fileio/LockFile.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/skf/Skf.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::softtoken {

namespace {

// 16u << 20 is 16 MiB; a larger file makes the read fail with EFBIG, which Load reports as "too
// large".
constexpr size_t kMaxStateFileSize = 16u << 20;

// A function-local static, so the hook exists before its first use; it stays empty unless a test
// sets it, and Save then skips the call.
std::function<void(size_t)>& WriteInterrupt() {
    static std::function<void(size_t)> hook;
    return hook;
}

// Reads errno when called, so each caller first copies its saved error code into errno.
std::string Errno(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

// "/a/b/state.json" gives "/a/b", "/state.json" gives "/", and a bare "state.json" gives ".".
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// An existing folder is accepted as it is, with its mode unchecked; only a folder made here is
// restricted, and among several new levels only the innermost one.
bool EnsureParent(const std::string& path, std::string* error) {
    const std::string dir = ParentOf(path);
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return true;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
        if (error) *error = "cannot create " + dir + ": " + ec.message();
        return false;
    }
    // The folder holds the token's keys: owner only, or no folder at all
    // (its mode is changed only where the umask did not give it that).
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 ||
        ((st.st_mode & 07777) != 0700 && chmod(dir.c_str(), 0700) != 0)) {
        if (error) *error = Errno("cannot restrict " + dir);
        return false;
    }
    return true;
}

}  // namespace

// An empty variable counts as unset; an empty result makes Load and Update fail with "no state
// file named".
std::string DefaultStatePath() {
    if (const char* p = std::getenv("ZR_SOFTTOKEN_STATE"); p && *p) return p;
    const std::string root = platform::SystemRoot();
    if (root.empty()) return {};
    return root + "/softtoken/state.json";
}

// Clearing first means a missing file yields zero devices and a failed read never leaves old
// devices behind.
bool StateStore::Load(TokenState* out, std::string* error) const {
    out->devices.clear();
    if (path_.empty()) {
        if (error) *error = "no state file named";
        return false;
    }
    SecureString text;
    int err = 0;
    if (!platform::ReadWholeFileChunks(
            path_, [&text](const char* p, size_t n) { text.append(p, n); }, &err,
            kMaxStateFileSize)) {
        if (err == ENOENT) return true;
        errno = err;
        if (error) *error = err == EFBIG ? path_ + " is too large" : Errno("cannot read " + path_);
        return false;
    }
    std::string why;
    if (!ParseState(text, out, &why)) {
        if (error) *error = path_ + ": " + why;
        // Cleared again because ParseState leaves *out unspecified when it fails.
        out->devices.clear();
        return false;
    }
    return true;
}

bool StateStore::Save(const TokenState& state, std::string* error) const {
    const SecureString text = SerializeState(state);
    // Owner only, whatever the umask and the file's mode before; set as the
    // file is made, before any byte is written.
    const platform::ReplaceResult r = platform::ReplaceFile(
        path_,
        [&](int fd) {
            // For an 11-byte text, 5 bytes go at offset 0 and 6 at offset 5.
            const size_t half = text.size() / 2;
            if (!platform::WriteAllAt(fd, text.data(), half, 0)) return false;
            if (WriteInterrupt()) WriteInterrupt()(half);
            return platform::WriteAllAt(fd, text.data() + half, text.size() - half, half);
        },
        platform::TempName::kFixed, 0600);
    if (r.stage != platform::ReplaceResult::kDone) {
        errno = r.err;
        if (error) *error = Errno("cannot write " + path_);
        return false;
    }
    return true;
}

// The order is folder, lock, load, change, save; the change always sees the file as it stands
// under the lock.
uint32_t StateStore::Update(const Change& change, TokenState* after, std::string* error) const {
    if (path_.empty()) {
        if (error) *error = "no state file named";
        return SAR_FILEERR;
    }
    if (!EnsureParent(path_, error)) return SAR_FILEERR;
    const std::string lockPath = path_ + ".lock";
    int err = 0;
    const platform::LockFile lock = platform::LockFile::Take(
        lockPath, platform::LockFile::Kind::kExclusive, platform::LockFile::Wait::kBlock, &err);
    if (!lock.held()) {
        errno = err;
        if (error) *error = Errno("cannot lock " + lockPath);
        return SAR_FILEERR;
    }
    TokenState state;
    // A failed load returns before the change runs, so nothing is written.
    if (!Load(&state, error)) return SAR_FILEERR;
    bool changed = false;
    const uint32_t rc = change(state, &changed);
    // A failed save replaces the change's code and leaves *after unfilled.
    if (changed && !Save(state, error)) return SAR_WRITEFILEERR;
    if (after) *after = std::move(state);
    return rc;
}

namespace testing {
void SetWriteInterruptForTesting(std::function<void(size_t)> hook) {
    WriteInterrupt() = std::move(hook);
}
}  // namespace testing

}  // namespace zr::softtoken
