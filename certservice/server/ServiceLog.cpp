/*
 * Keeps one process-wide log path under a mutex. Until OpenServiceLog sets it, ServiceLogLine
 * writes nothing and messages reach only the terminal. Each line gets a stamp and is appended
 * through a size-bounded file writer.
 */
#include "certservice/server/ServiceLog.h"

#include <openssl/err.h>

#include <cstdio>
#include <mutex>

#include "certservice/server/ServiceFolder.h"
#include "platform/clock/Clock.h"
#include "platform/fileio/BoundedLog.h"
#include "platform/thread/Thread.h"

namespace zr {
namespace {

std::mutex g_mutex;
std::string g_path;

}  // namespace

void OpenServiceLog(const std::string& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    // An empty folder clears the path, which turns file logging off again.
    g_path = folder.empty() ? std::string() : ServiceFile(folder, kServiceLogFileName);
}

void ServiceLog(const std::string& text, bool toStdout) {
    if (toStdout) {
        std::printf("TarvelCertSrv %s\n", text.c_str());
        std::fflush(stdout);
    } else {
        std::fprintf(stderr, "TarvelCertSrv: %s\n", text.c_str());
    }
    ServiceLogLine(text);
}

void ServiceLogLine(const std::string& text) {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Only the path is copied under the lock, so the file append runs outside it.
        path = g_path;
    }
    if (path.empty()) return;
    const platform::LocalDateTime t = platform::NowLocalDateTime();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d [%u] ", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, platform::CurrentProcessId());
    // A log that cannot be written does not stop the service.
    (void)platform::AppendBoundedLog(path, stamp + text + "\n", kServiceLogLimit);
}

void ServiceLogTlsErrors() {
    ERR_print_errors_cb(
        [](const char* line, size_t len, void*) {
            std::fwrite(line, 1, len, stderr);
            // The library's entries end in a newline, which is stripped because ServiceLogLine
            // adds its own.
            std::string text(line, len);
            while (!text.empty() && text.back() == '\n') text.pop_back();
            ServiceLogLine(text);
            // Returning 1 keeps the callback running for the entries still in the queue.
            return 1;
        },
        nullptr);
}

}  // namespace zr
