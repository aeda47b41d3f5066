// The trace writer: timestamped lines (function enter and leave with the
// time taken, error and information messages) appended to
// "D:\TarvelCertSrv.log" (in the system root), and only while that file
// exists; nothing creates it. The running service calls none of this (it is
// built into zr_certsrv_extras, which only the tests link). Never pass it a
// PIN or key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zr {

inline constexpr char kTraceFileName[] = "TarvelCertSrv.log";
// Line buffers, terminator included; longer lines are cut and keep their
// line end.
inline constexpr size_t kTraceEnterLineSize = 2048;
inline constexpr size_t kTraceLeaveLineSize = 1024;
inline constexpr size_t kTraceMessageLineSize = 10240;
inline constexpr size_t kTraceLargeLineSize = 307200;
inline constexpr size_t kTraceNameSize = 1024;

// The trace file's path ("D:\TarvelCertSrv.log") into *path; 1 when the
// file exists (opens for reading), else 0.
int TraceLogPath(std::string* path);

// Appends the bytes to the file (a Windows path is mapped into the system
// root). 0 written; -1 for a null argument, a length of 0, or a file that
// cannot be opened or written.
int AppendToFile(const char* path, const void* data, size_t length);

// Traces one function: the enter line at construction, the leave line with
// the seconds taken at Leave().
class FunctionTrace {
public:
    // A null or empty name is traced as "Function_Name_Not_Define".
    explicit FunctionTrace(const char* name);
    FunctionTrace(const FunctionTrace&) = delete;
    FunctionTrace& operator=(const FunctionTrace&) = delete;

    // 0 (also when tracing is off).
    int Leave();

private:
    int64_t start_;
    char name_[kTraceNameSize] = {};
    int32_t depth_ = 1;
};

// One "ERR" or "INF" line; -1 when tracing is off, else 0 (a line that
// cannot be written is lost silently).
int TraceError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The two leading arguments are accepted for callers and not used.
int TraceInfo(int unused1, int unused2, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// An "INF" line with room for 300 KB.
int TraceInfoLarge(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zr
