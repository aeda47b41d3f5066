// The process logger of the installer build: turns a log call into a
// record and hands it to the ring, or (never selected by the installer) to
// a log file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "log/ZrLogRing.h"
#include "log/ZrShmLogger.h"

namespace zr {

class IZrLogger {
public:
    virtual ~IZrLogger() = default;
    virtual void SetSinkMode(const int32_t* mode) = 0;
    virtual void WriteLog(uint32_t level, const char* file, uint32_t line, const char* text) = 0;
};

inline constexpr int32_t kLogSinkRing = 1;
inline constexpr int32_t kLogSinkFile = 2;  // 3 too

class CZrLogger : public IZrLogger {
public:
    // For the ring mode the ring is opened at once (not as consumer).
    explicit CZrLogger(const int32_t* mode);
    CZrLogger();
    ~CZrLogger() override;

    void SetSinkMode(const int32_t* mode) override;
    void WriteLog(uint32_t level, const char* file, uint32_t line, const char* text) override;

    CZrShmLogger& Shm() { return shm_; }

private:
    CZrShmLogger shm_;
    int32_t sinkMode_;
};

// Fills a record (zeroed first) for a log call made now.
void BuildLogRecord(uint32_t level, const char* file, uint32_t line, const char* text,
                    ZrLogRecord* record);

// Appends the record to "C:\Log\<module>Log.dat", where module is the base
// name of the file holding this code. A new file starts with 4096 zero
// bytes; at 204,800,000 bytes it takes no more. The folder is not made.
bool ZrLogFileAppend(const ZrLogRecord& record);

inline constexpr uint64_t kLogFileLimit = 204800000;
inline constexpr size_t kLogFileHeader = 4096;

}  // namespace zr
