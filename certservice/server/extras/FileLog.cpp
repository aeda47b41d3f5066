/*
 * Appends a local timestamp followed by a caller's text to a fixed log file, opening and closing
 * the file on every call. The two public routines share one writer and differ only in the pause it
 * takes after each write and after closing.
 */
#include "certservice/server/extras/FileLog.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/clock/Clock.h"
#include "platform/sysroot/SysRoot.h"

namespace zr {

namespace {

void Append(const char* text, int pauseMs) {
    const auto pause = [pauseMs] {
        if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    };
    const platform::LocalDateTime t = platform::NowLocalDateTime();
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%d-%d-%d %d:%d:%d:%d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.milliseconds);
    std::string host;
    // A path that cannot be mapped or a file that cannot be opened drops the entry without any
    // report.
    if (!platform::MapRootPath(kFileLogPath, &host)) return;
    // The "e" mode flag asks for close-on-exec, so the open log descriptor is not inherited by
    // child processes.
    FILE* f = std::fopen(host.c_str(), "ae");
    if (f == nullptr) return;
    std::fwrite(stamp, 1, std::strlen(stamp), f);
    pause();
    if (text != nullptr) std::fwrite(text, 1, std::strlen(text), f);
    pause();
    std::fclose(f);
    pause();
}

}  // namespace

void LogToFile(const char* text) {
    Append(text, 0);
}

void LogToFileSlow(const char* text) {
    Append(text, 10);
}

}  // namespace zr
