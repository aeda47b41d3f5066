/*
 * Writes trace lines to a fixed log file only while that file already exists: each call first
 * checks for the file, builds a prefix with local time, process and thread ids and the program
 * name, then appends one line and closes the file again. FunctionTrace writes an enter line when
 * constructed and a leave line with the elapsed seconds when Leave is called. The message routines
 * share one formatter and differ only in their kind and line size. Every line is cut to its buffer
 * size but keeps its line end.
 */
#include "certservice/server/extras/TraceLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/clock/Clock.h"
#include "platform/module/Module.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/thread/Thread.h"

namespace zr {

namespace {

constexpr char kNoName[] = "Function_Name_Not_Define";

// "[2020-05-07 09:03:12.0045][pid-tid][module] ". The module is the
// program's base name; function lines and message lines name an unknown
// one differently.
std::string LinePrefix(bool functionLine) {
    const platform::LocalDateTime t = platform::NowLocalDateTime();
    std::string module = platform::ExecutablePath();
    // With no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is kept as the
    // module name.
    module = module.empty() ? (functionLine ? "UnknownCaller" : "UnknownCaller ")
                            : module.substr(module.rfind('/') + 1);
    char stamp[128];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d.%04d][%ld-%ld]", t.year,
                  t.month, t.day, t.hour, t.minute, t.second, t.milliseconds,
                  static_cast<long>(platform::CurrentProcessId()),
                  static_cast<long>(platform::CurrentThreadId()));
    return std::string(stamp) + "[" + module + "] ";
}

// Appends body + end to the trace file, cutting the body so that the line
// fits a buffer of `size` bytes with its terminator.
void WriteLine(const std::string& path, std::string body, const char* end, size_t size) {
    const size_t endLen = std::strlen(end);
    // The end is always kept: with size 1024 and the four-byte end "\r\n\r\n", a longer body is
    // cut to 1019 bytes, giving 1023 bytes plus the terminator.
    if (body.size() + endLen > size - 1) body.resize(size - 1 - endLen);
    body += end;
    AppendToFile(path.c_str(), body.data(), body.size());
}

std::string Format(size_t size, const char* format, va_list args) {
    if (format == nullptr) return {};
    std::vector<char> text(size);
    // The message alone is already cut to size - 1 bytes here; WriteLine cuts it again once the
    // prefix and kind are added.
    std::vsnprintf(text.data(), text.size(), format, args);
    // The string stops at the first NUL, so a formatted text that holds one loses what follows.
    return text.data();
}

int TraceMessage(const char* kind, size_t size, const char* format, va_list args) {
    std::string path;
    // The file is checked before formatting, so a message costs nothing beyond this check while
    // tracing is off.
    if (!TraceLogPath(&path)) return -1;
    WriteLine(path, LinePrefix(false) + kind + Format(size, format, args), "\r\n", size);
    return 0;
}

}  // namespace

int TraceLogPath(std::string* path) {
    *path = std::string("D:\\") + kTraceFileName;
    std::string host;
    if (!platform::MapRootPath(*path, &host)) return 0;
    // Opening for reading only tests that the file exists; it is closed at once and never created.
    FILE* f = std::fopen(host.c_str(), "rbe");
    if (f == nullptr) return 0;
    std::fclose(f);
    return 1;
}

int AppendToFile(const char* path, const void* data, size_t length) {
    if (path == nullptr || data == nullptr || length == 0) return -1;
    std::string host;
    if (!platform::MapRootPath(path, &host)) return -1;
    FILE* f = std::fopen(host.c_str(), "abe");
    if (f == nullptr) return -1;
    const bool written = std::fwrite(data, 1, length, f) == length;
    // A short write and a failed close both give -1, since buffered data may only fail to reach
    // the file when it is closed.
    return std::fclose(f) == 0 && written ? 0 : -1;
}

FunctionTrace::FunctionTrace(const char* name) : start_(platform::PerformanceCounter()) {
    // Kept even while tracing is off, so that a leave traced after the file
    // appeared still names the function and times it from its start.
    std::snprintf(name_, sizeof name_, "%s", name != nullptr && *name != 0 ? name : kNoName);
    std::string path;
    if (!TraceLogPath(&path)) return;
    // depth_ is 1 here, so the indent of (depth_ - 1) * 4 spaces is empty.
    depth_ = 1;
    const std::string indent(static_cast<size_t>(depth_ - 1) * 4, ' ');
    WriteLine(path, LinePrefix(true) + "FUNC " + indent + "-> " + name_ + "()", "\r\n",
              kTraceEnterLineSize);
    // Restarted after the enter line is written, so the time taken to write the trace is not
    // counted.
    start_ = platform::PerformanceCounter();
}

int FunctionTrace::Leave() {
    std::string path;
    if (!TraceLogPath(&path)) return 0;
    // A counter difference of 2500000 at a frequency of 10000000 gives 0.25, printed as "use
    // time:0.250000s".
    const double seconds = static_cast<double>(platform::PerformanceCounter() - start_) /
                           static_cast<double>(platform::PerformanceFrequency());
    char taken[64];
    std::snprintf(taken, sizeof taken, "(),use time:%fs", seconds);
    const std::string indent(static_cast<size_t>(depth_ - 1) * 4, ' ');
    // The leave line ends with a blank line, which separates one traced call from the next.
    WriteLine(path, LinePrefix(true) + "FUNC " + indent + "<- " + name_ + taken, "\r\n\r\n",
              kTraceLeaveLineSize);
    return 0;
}

int TraceError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The kind keeps its trailing space, so the message text follows "ERR " directly.
    const int result = TraceMessage("ERR ", kTraceMessageLineSize, format, args);
    va_end(args);
    return result;
}

// The two integer parameters are unnamed and never read.
int TraceInfo(int, int, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int result = TraceMessage("INF ", kTraceMessageLineSize, format, args);
    va_end(args);
    return result;
}

int TraceInfoLarge(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Same kind as TraceInfo but with a 300 KB line buffer, allocated per call by Format.
    const int result = TraceMessage("INF ", kTraceLargeLineSize, format, args);
    va_end(args);
    return result;
}

}  // namespace zr
