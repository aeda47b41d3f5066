// What a device worker writes to its standard error, in the service's log
// (ServiceLog.h). The worker's standard error is a pipe that the service
// reads, never the service's own file: the worker can neither truncate nor
// rewrite what the service wrote. Each line it writes goes to the log as
// "[device worker <id>] <text>", a beginning that no line of the service's
// own has, so that none reads as the service's:
//   - control characters (a carriage return, an escape sequence), C1
//     controls and bytes that are no UTF-8 are written as \xNN, so that
//     none starts a line or moves a terminal's cursor back over the mark;
//   - a line is cut after kWorkerLineLimit bytes;
//   - all workers together fill at most kWorkerLogBudget bytes of the log
//     an hour (each line counted with kWorkerLineCost more, its stamp and
//     mark): from the first line beyond it, their lines are dropped until
//     the hour is over, and the log says so once. The log keeps at most twice its limit
//     (ServiceLog.h), so a worker that floods its standard error cannot move the service's own
//     lines out of it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/process/OutputPipe.h"

namespace zr {

inline constexpr size_t kWorkerLineLimit = 1024;
inline constexpr uint64_t kWorkerLogBudget = 64 * 1024;
inline constexpr uint64_t kWorkerLineCost = 64;

// The text of a worker's line as the log shows it: control characters, C1
// controls and bytes that are no UTF-8 escaped as \xNN, tabs and UTF-8 text
// kept.
std::string WorkerLogText(std::string_view bytes);

class WorkerLog {
public:
    WorkerLog() = default;
    ~WorkerLog() { Stop(); }
    WorkerLog(const WorkerLog&) = delete;
    WorkerLog& operator=(const WorkerLog&) = delete;

    // A pipe for the next worker's standard error (after the last worker's
    // is read to its end): the descriptor the worker is to write to
    // (SpawnOptions::stderrFd), or -1 when no pipe could be made.
    int Open();
    // Once the worker holds it: reads the pipe on a thread of its own, the
    // lines marked with `id`. False when no thread could be made (the
    // worker, whose writes would wait for ever once the pipe is full, is
    // not to go on).
    bool Start(long id);
    // Writes what the pipe holds now (a worker that was ended writes
    // nothing more) and stops reading it.
    void Stop();

private:
    void Run(long id);
    // Takes the bytes read, writing each line once it is whole (or cut).
    void Take(long id, std::string_view bytes);
    void Write(long id, std::string_view line, bool cut);
    // Whether a line of `bytes` fits this hour's budget.
    bool Charge(size_t bytes);

    std::unique_ptr<platform::OutputPipe> pipe_;
    std::thread thread_;
    std::string line_;      // a line not yet ended
    bool cutting_ = false;  // the rest of a line that was cut: dropped
    // The budget, across workers (one thread reads at a time).
    bool counting_ = false;
    std::chrono::steady_clock::time_point hourStart_;
    uint64_t spent_ = 0;
    bool dropping_ = false;  // the budget ran out: lines dropped, and said so
};

}  // namespace zr
