/*
 * Turns log calls into fixed-size records and hands them to one process-wide logger. The exported
 * entry points first format the text; UTF-16 text is also converted to ANSI and cut to fit. Write
 * then passes the text, under the shared lock, to CZrLogger::WriteLog, which builds the record
 * and, by sink mode, pushes it into the shared ring or appends it to the log file. ZrLogInit
 * installs the logger and ZrLogRelease removes it under the exclusive lock, which waits for
 * running writes. In builds without logging the entry points do nothing.
 */
#include "log/ZrLogger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "ZrLog.h"
#include "ZrStr.h"
#include "core/ZrFlavour.h"
#include "core/ZrGuarded.h"
#include "log/ZrLogInternal.h"
#include "platform/clock/Clock.h"
#include "platform/module/Module.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/text/TextCodec.h"
#include "platform/thread/Thread.h"
#include "text/ZrHexInternal.h"

namespace zr {
namespace {

// This allows 4096 characters plus the zero, which stays below the record's 4104-byte message
// field, so BuildLogRecord keeps the whole formatted message.
constexpr size_t kTextSize = 4097;  // the formatted message, zero included
constexpr size_t kTextMax = kTextSize - 1;
constexpr uint32_t kBytesPerRecord = 2048;

// The process logger. Log calls use it under the shared lock, so that the
// last release never deletes it under a running call.
std::shared_mutex g_loggerLock;
CZrLogger* g_logger = nullptr;

void PutLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void PutLe64(uint8_t* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Unused in the builds whose log calls compile to nothing.
[[maybe_unused]] void Write(uint32_t level, const char* file, uint32_t line, const char* text) {
    std::shared_lock<std::shared_mutex> lock(g_loggerLock);
    if (g_logger != nullptr) g_logger->WriteLog(level, file, line, text);
}

// The ANSI form of a UTF-16 message, cut at a character boundary to fit.
[[maybe_unused]] std::string AnsiMessage(std::u16string text) {
    std::string ansi = platform::Utf16ToAnsi(text);
    // Each round drops at least one UTF-16 unit (a quarter of the byte excess, rounded up) and
    // converts again. Example: 4110 ANSI bytes give an excess of 14, so (14 + 3) / 4 = 4 units are
    // dropped.
    while (ansi.size() > kTextMax && !text.empty()) {
        const size_t excess = (ansi.size() - kTextMax + 3) / 4;
        text.resize(text.size() - std::min(text.size(), std::max<size_t>(excess, 1)));
        // A trailing high surrogate has lost its low half, so it is dropped too instead of being
        // converted alone.
        if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
        ansi = platform::Utf16ToAnsi(text);
    }
    return ansi;
}

}  // namespace

void BuildLogRecord(uint32_t level, const char* file, uint32_t line, const char* text,
                    ZrLogRecord* record) {
    uint8_t* r = record->bytes;
    // Zeroing first makes every unused byte zero and terminates the file and message fields, whose
    // text is copied without its zero.
    std::memset(r, 0, sizeof record->bytes);
    PutLe32(r + ZrLogRecord::kLevel, level);
    if (file != nullptr) {
        // The end of a long path says more than its start.
        const size_t len = std::strlen(file);
        // At most 127 bytes are copied, leaving the field's last byte zero; a 200-byte path keeps
        // its final 127 bytes.
        const size_t keep = std::min(len, ZrLogRecord::kFileSize - 1);
        std::memcpy(r + ZrLogRecord::kFile, file + len - keep, keep);
    }
    PutLe64(r + ZrLogRecord::kTime, platform::NowFileTime());
    PutLe32(r + ZrLogRecord::kProcessId, platform::CurrentProcessId());
    PutLe32(r + ZrLogRecord::kThreadId, platform::CurrentThreadId());
    PutLe32(r + ZrLogRecord::kLine, line);
    if (text != nullptr) {
        // At most 4103 bytes are copied, so the message field's last byte stays zero.
        const size_t len = strnlen(text, ZrLogRecord::kMessageSize - 1);
        std::memcpy(r + ZrLogRecord::kMessage, text, len);
    }
    PutLe64(r + ZrLogRecord::kCounter, static_cast<uint64_t>(platform::PerformanceCounter()));
}

bool ZrLogFileAppend(const ZrLogRecord& record) {
    // The file is named after the module that holds this function: a module path ending in
    // /ZrCommon.dll gives the base ZrCommon and the name C:\Log\ZrCommonLog.dat, which MapRootPath
    // turns into a host path.
    const std::string module =
        platform::ModulePathOf(reinterpret_cast<const void*>(&ZrLogFileAppend));
    const size_t slash = module.rfind('/');
    if (slash == std::string::npos) return false;
    std::string base = module.substr(slash + 1);
    if (const size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
    std::string host;
    if (!platform::MapRootPath("C:\\Log\\" + base + "Log.dat", &host)) return false;

    // Mode x makes this open fail when the file exists, so only the call that creates the file
    // writes the zero header; otherwise the append below runs on its own.
    if (FILE* created = std::fopen(host.c_str(), "wxbe"); created != nullptr) {
        static const uint8_t kZeros[kLogFileHeader] = {};
        const bool ok = std::fwrite(kZeros, 1, sizeof kZeros, created) == sizeof kZeros;
        if (std::fclose(created) != 0 || !ok) return false;
    }
    FILE* f = std::fopen(host.c_str(), "abe");
    if (f == nullptr) return false;
    bool ok = std::fseek(f, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(f) : -1;
    // The size is checked before writing, so a file just under the limit still takes one whole
    // record.
    ok = size >= 0 && static_cast<uint64_t>(size) < kLogFileLimit &&
         std::fwrite(record.bytes, 1, sizeof record.bytes, f) == sizeof record.bytes;
    return std::fclose(f) == 0 && ok;
}

CZrLogger::CZrLogger(const int32_t* mode) : sinkMode_(mode != nullptr ? *mode : kLogSinkRing) {
    if (sinkMode_ == kLogSinkRing) shm_.Open(false);
}

CZrLogger::CZrLogger() : CZrLogger(&kLogSinkRing) {}

CZrLogger::~CZrLogger() {
    shm_.Close();
}

void CZrLogger::SetSinkMode(const int32_t* mode) {
    if (mode == nullptr) return;
    sinkMode_ = *mode;
    // Leaving ring mode does not close the ring; coming back reopens it only when it is closed.
    if (sinkMode_ == kLogSinkRing && !shm_.IsOpen()) shm_.Open(false);
}

void CZrLogger::WriteLog(uint32_t level, const char* file, uint32_t line, const char* text) {
    ZrLogRecord record;
    BuildLogRecord(level, file, line, text, &record);
    if (sinkMode_ == kLogSinkRing) {
        shm_.Push(record.bytes);
    } else if (sinkMode_ == 2 || sinkMode_ == 3) {
        ZrLogFileAppend(record);
    }
}

void ZrLogInit() {
    if constexpr (flavour::kLogEnabled) {
        // Made outside the lock: opening the ring may log its own failure.
        auto logger = std::make_unique<CZrLogger>(&kLogSinkRing);
        std::unique_lock<std::shared_mutex> lock(g_loggerLock);
        // When a logger is already installed, the new one stays in the unique_ptr and is destroyed
        // after the lock, declared later, has been released.
        if (g_logger == nullptr) g_logger = logger.release();
    }
}

void ZrLogRelease() {
    std::unique_ptr<CZrLogger> logger;
    {
        // The exclusive lock waits for any write holding the shared lock; the logger is deleted
        // only after the block, when logger leaves scope, outside the lock.
        std::unique_lock<std::shared_mutex> lock(g_loggerLock);
        logger.reset(g_logger);
        g_logger = nullptr;
    }
}

}  // namespace zr

ZR_API void ZrLogEx(uint32_t level, const char* file, uint32_t line, const char* format, ...) {
    if constexpr (zr::flavour::kLogEnabled) {
        if (format == nullptr) return;
        char text[zr::kTextSize];
        va_list args;
        va_start(args, format);
        ZrStrVPrintf(text, sizeof text, format, args);
        va_end(args);
        zr::GuardedVoid([&] { zr::Write(level, file, line, text); });
    }
}

ZR_API void ZrLogExW(uint32_t level, const char* file, uint32_t line, const char16_t* format, ...) {
    if constexpr (zr::flavour::kLogEnabled) {
        if (format == nullptr) return;
        char16_t text[zr::kTextSize];
        va_list args;
        va_start(args, format);
        ZrWcsVPrintf(text, zr::kTextSize, format, args);
        va_end(args);
        zr::GuardedVoid([&] { zr::Write(level, file, line, zr::AnsiMessage(text).c_str()); });
    }
}

ZR_API void ZrLogByteArrayEx(uint32_t level, const char* file, uint32_t line, const uint8_t* data,
                             uint32_t len) {
    zr::GuardedVoid([&] {
        if constexpr (zr::flavour::kLogEnabled) {
            if (data == nullptr) return;
            uint32_t done = 0;
            do {
                // The data is split into records of at most 2048 bytes: 5000 bytes give records of
                // 2048, 2048 and 904. The do-while makes a length of 0 still write one record,
                // with n of 0.
                const uint32_t n = std::min(len - done, zr::kBytesPerRecord);
                zr::Write(level, file, line, zr::HexEncode(zr::ByteView(data + done, n)).c_str());
                done += n;
            } while (done < len);
        }
    });
}
