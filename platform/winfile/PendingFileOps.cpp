/*
 * Keeps the renames and deletions meant for the next start of the system root as a registry
 * multi-string and carries them out. MoveFileAtReboot turns both paths into list form, takes the
 * list lock, reads the current pairs, appends one and writes the whole list back.
 * PerformPendingFileOperations takes the same lock, reads the pairs as PendingFileOperation
 * values, performs each on host paths from MapRootPath, and then deletes the value.
 * RebootSystemRoot ends the processes running from the root before doing the same. ReadList and
 * WriteList convert between the value's little-endian UTF-16 bytes and UTF-8 strings.
 */
#include "platform/winfile/PendingFileOps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/fileio/LockFile.h"
#include "platform/journal/ChangeJournal.h"
#include "platform/process/RootProcesses.h"
#include "platform/registry/Registry.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"

namespace zr::platform {
namespace {

// Four characters; StripPrefix removes exactly these four when a string starts with them.
constexpr char kNtPrefix[] = "\\??\\";
// Passed as both of the waits that EndRootProcess takes for each process.
constexpr int kRebootWaitMs = 5000;

// Reading and rewriting the list is one step for every writer: a lock of
// its own beside the hive's, held around the registry's own.
LockFile ListLock() {
    // On failure an empty LockFile comes back; callers that find no lock held answer
    // kErrRegCantWrite.
    if (!EnsureSystemRoot()) return {};
    const std::string dir = RootSubPath("registry");
    if (dir.empty()) return {};
    // A folder that cannot be made shows as the lock file that cannot be.
    if (JournalBeforeChange(dir)) (void)mkdir(dir.c_str(), 0700);
    // Callers keep the result in a local for their whole read, modify and write, so two writers
    // cannot interleave and lose an appended pair.
    return LockFile::Take(dir + "/" + kPendingRenameValue + ".lock", LockFile::Kind::kExclusive,
                          LockFile::Wait::kBlock);
}

// The path as the list keeps it: the Windows form with its existing
// components spelt as on disk.
bool ListForm(std::string_view path, std::string* out) {
    std::string host;
    // A path MapRootPath refuses, or one that maps to nothing, never enters the list.
    if (!MapRootPath(path, &host) || host.empty()) return false;
    *out = UnmapPath(host);
    return true;
}

uint32_t ReadList(std::vector<std::string>* strings) {
    strings->clear();
    uint32_t type = 0;
    std::vector<uint8_t> data;
    const uint32_t rc = RegQueryValueData(kHkeyLocalMachine, kSessionManagerKey,
                                          kPendingRenameValue, &type, &data, RegView::kNative);
    // A missing value is an empty list, not an error.
    if (rc == kErrFileNotFound) return kErrSuccess;
    if (rc != 0) return rc;
    std::u16string current;
    // Each character is two bytes, low byte first; a NUL ends a string, so bytes 'a',0,0,0 give
    // "a" followed by an empty string. An odd last byte, and characters after the last NUL, are
    // dropped.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(data[i] | data[i + 1] << 8);
        if (c != 0) {
            current += c;
            continue;
        }
        strings->push_back(Utf16ToUtf8(current));
        current.clear();
    }
    // Pairs end at the first empty source: the list's terminator.
    size_t n = 0;
    while (n + 1 < strings->size() && !(*strings)[n].empty()) n += 2;
    strings->resize(n);
    return kErrSuccess;
}

uint32_t WriteList(const std::vector<std::string>& strings) {
    // An empty list deletes the value rather than storing a bare terminator; a value already
    // absent counts as success.
    if (strings.empty()) {
        const uint32_t rc = RegDeleteValueName(kHkeyLocalMachine, kSessionManagerKey,
                                               kPendingRenameValue, RegView::kNative);
        return rc == kErrFileNotFound ? kErrSuccess : rc;
    }
    std::vector<uint8_t> data;
    auto put = [&data](const std::u16string& s) {
        for (char16_t c : s) {
            data.push_back(static_cast<uint8_t>(c & 0xFF));
            data.push_back(static_cast<uint8_t>(c >> 8));
        }
        data.push_back(0);
        data.push_back(0);
    };
    for (const auto& s : strings) put(Utf8ToUtf16(s));
    // The extra empty string adds the second NUL that ends a REG_MULTI_SZ.
    put(u"");
    // The key path is made before the value is set in it.
    if (const uint32_t rc =
            RegCreateKeyPath(kHkeyLocalMachine, kSessionManagerKey, RegView::kNative);
        rc != 0) {
        return rc;
    }
    return RegSetValueData(kHkeyLocalMachine, kSessionManagerKey, kPendingRenameValue, kRegMultiSz,
                           data.data(), data.size(), RegView::kNative);
}

std::string StripPrefix(const std::string& s) {
    return s.compare(0, 4, kNtPrefix) == 0 ? s.substr(4) : s;
}

// One operation; *why says what failed.
uint32_t Perform(const PendingFileOperation& op, std::string* why) {
    std::string from, refused;
    // The refusal text from MapRootPath goes into *why, and the operation fails with
    // kErrInvalidName.
    if (!MapRootPath(op.from, &from, &refused)) {
        *why = "\"" + op.from + "\" " + refused;
        return kErrInvalidName;
    }
    struct stat st {};
    // A file already gone needs no deletion.
    if (lstat(from.c_str(), &st) != 0) {
        *why = op.from + " is not there";
        // For a rename, a missing source is a failure.
        return op.to.empty() ? kErrSuccess : kErrFileNotFound;
    }
    *why = op.from;
    if (!JournalBeforeChange(from)) return kErrAccessDenied;
    if (op.to.empty()) {
        // lstat was used, so a link is removed itself; a folder goes through rmdir, which fails
        // unless it is empty.
        const int rc = S_ISDIR(st.st_mode) ? rmdir(from.c_str()) : unlink(from.c_str());
        return rc == 0 ? kErrSuccess : SysErrorFromErrno(errno);
    }
    std::string to;
    if (!MapRootPath(op.to, &to, &refused)) {
        *why = "\"" + op.to + "\" " + refused;
        return kErrInvalidName;
    }
    *why = op.from + " -> " + op.to;
    // Without the "!" flag any existing target blocks the rename, a dangling link included,
    // because lstat does not follow it.
    if (!op.replace && lstat(to.c_str(), &st) == 0) return kErrAlreadyExists;
    if (!JournalBeforeChange(to)) return kErrAccessDenied;
    return rename(from.c_str(), to.c_str()) == 0 ? kErrSuccess : SysErrorFromErrno(errno);
}

}  // namespace

uint32_t MoveFileAtReboot(std::string_view from, std::string_view to, bool replaceExisting) {
    std::string source;
    std::string target;
    if (!ListForm(from, &source) || (!to.empty() && !ListForm(to, &target))) return kErrInvalidName;
    // Both paths are checked before the lock is taken; the lock is then held from the read through
    // WriteList.
    const LockFile lock = ListLock();
    if (!lock.held()) return kErrRegCantWrite;
    std::vector<std::string> strings;
    if (const uint32_t rc = ReadList(&strings); rc != 0) return rc;
    strings.push_back(kNtPrefix + source);
    strings.push_back(target.empty() ? std::string()
                                     : (replaceExisting ? "!" : "") + (kNtPrefix + target));
    return WriteList(strings);
}

// This function takes no lock of its own; PerformPendingFileOperations calls it while holding
// ListLock.
uint32_t ReadPendingFileOperations(std::vector<PendingFileOperation>* ops) {
    ops->clear();
    std::vector<std::string> strings;
    if (const uint32_t rc = ReadList(&strings); rc != 0) return rc;
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        PendingFileOperation op;
        op.from = StripPrefix(strings[i]);
        std::string to = strings[i + 1];
        if (!to.empty() && to[0] == '!') {
            op.replace = true;
            to.erase(0, 1);
        }
        op.to = StripPrefix(to);
        ops->push_back(std::move(op));
    }
    return kErrSuccess;
}

uint32_t PerformPendingFileOperations(std::vector<std::string>* failed) {
    // The lock spans reading, performing and clearing, so a pair added in between cannot be wiped
    // out by WriteList({}).
    const LockFile lock = ListLock();
    if (!lock.held()) return kErrRegCantWrite;
    std::vector<PendingFileOperation> ops;
    if (const uint32_t rc = ReadPendingFileOperations(&ops); rc != 0) return rc;
    uint32_t first = kErrSuccess;
    for (const auto& op : ops) {
        std::string why;
        const uint32_t rc = Perform(op, &why);
        if (rc == 0) continue;
        // Only the first failure's code is returned; later failures only add lines to *failed.
        if (first == 0) first = rc;
        if (failed != nullptr) failed->push_back(why + " (" + std::to_string(rc) + ")");
    }
    // The list is removed even when operations failed, so failed pairs are not kept for a later
    // run. An operation's failure takes precedence over this removal's result.
    const uint32_t rc = WriteList({});
    return first != 0 ? first : rc;
}

uint32_t RebootSystemRoot(std::vector<std::string>* stillRunning,
                          std::vector<std::string>* failed) {
    stillRunning->clear();
    uint32_t first = kErrSuccess;
    // Processes are ended one at a time, each with kRebootWaitMs for both of its waits.
    for (const auto& p : ProcessesInSystemRoot()) {
        // As at a shutdown: asked to end first, killed when it does not.
        const uint32_t rc = EndRootProcess(p.pid, p.hostExe, kRebootWaitMs, kRebootWaitMs);
        // 87: it ended by itself meanwhile.
        if (rc == kErrSuccess || rc == kErrInvalidParameter) continue;
        if (first == kErrSuccess) first = rc;
        stillRunning->push_back(p.winExe + " (process " + std::to_string(p.pid) +
                                "): " + EndRootProcessFailure(p.pid, rc));
    }
    // The operations run even when some process could not be ended, and a process failure outranks
    // their result.
    const uint32_t rc = PerformPendingFileOperations(failed);
    return first != kErrSuccess ? first : rc;
}

}  // namespace zr::platform
