// Renames and deletions left for the next start of the machine, kept as
// Windows keeps them: the REG_MULTI_SZ value PendingFileRenameOperations of
// HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\Session Manager, a
// list of pairs "\??\<source>", "\??\<target>" (a "!" before the target
// replaces an existing file; an empty target deletes the source), in the
// order they were asked for. The system root's reboot ends every program
// running from the root and then performs the list, as the session
// manager does at start.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zr::platform {

inline constexpr char kSessionManagerKey[] = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr char kPendingRenameValue[] = "PendingFileRenameOperations";

struct PendingFileOperation {
    std::string from;  // Windows form, without "\??\"
    std::string to;    // empty: delete `from`
    bool replace = false;
};

// Adds one operation (to empty: delete). 123 for a refused path, else the
// registry's result.
uint32_t MoveFileAtReboot(std::string_view from, std::string_view to, bool replaceExisting);

// The list as it stands (empty without one).
uint32_t ReadPendingFileOperations(std::vector<PendingFileOperation>* ops);

// Performs the list in order and removes it. Every operation is tried; the
// first failure is returned. A path of the list is one of the system root
// by the one rule (MapRootPath): a file of the host is never touched.
// *failed (may be null) receives a line for each operation that failed:
// its path and why.
uint32_t PerformPendingFileOperations(std::vector<std::string>* failed = nullptr);

// The reboot of the system root: the programs running from it are ended,
// then the pending operations are performed. A program that could not be
// ended is named in *stillRunning ("C:\App\x.exe (process 123): why"),
// and its failure returned, the operations performed all the same (as a
// real restart ends everything). *failed (may be null) receives a line for
// each operation that failed, as PerformPendingFileOperations gives it.
uint32_t RebootSystemRoot(std::vector<std::string>* stillRunning,
                          std::vector<std::string>* failed = nullptr);

}  // namespace zr::platform
