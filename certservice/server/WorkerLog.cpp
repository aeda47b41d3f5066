#include "certservice/server/WorkerLog.h"

#include <cstdio>
#include <system_error>

#include "base/Utf8.h"
#include "certservice/server/ServiceLog.h"

namespace zr {

namespace {

// At most this much is still read from the pipe of a worker that was
// ended (one being ended may go on writing for a moment).
constexpr size_t kDrainLimit = size_t{1} << 20;
constexpr size_t kReadSize = 4096;
constexpr auto kBudgetPeriod = std::chrono::hours(1);

// The length of the UTF-8 character that begins `s` (a non-ASCII one) when
// a line may show it as it is: a whole character, and no C1 control (U+0080
// to U+009F, which some terminals obey as escape sequences); else 0.
size_t ShownCharacter(std::string_view s) {
    const size_t n = Utf8SequenceLength(static_cast<uint8_t>(s[0]));
    if (n < 2 || n > s.size() || !IsUtf8(s.substr(0, n))) return 0;
    if (static_cast<uint8_t>(s[0]) == 0xC2 && static_cast<uint8_t>(s[1]) < 0xA0) return 0;
    return n;
}

}  // namespace

std::string WorkerLogText(std::string_view bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size();) {
        const auto c = static_cast<uint8_t>(bytes[i]);
        if ((c >= 0x20 && c < 0x7F) || c == '\t') {
            text += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t n = c >= 0x80 ? ShownCharacter(bytes.substr(i)) : 0;
        if (n != 0) {
            text.append(bytes.substr(i, n));
            i += n;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        text += escaped;
        ++i;
    }
    return text;
}

int WorkerLog::Open() {
    Stop();
    pipe_ = std::make_unique<platform::OutputPipe>();
    if (!pipe_->ok()) {
        pipe_.reset();
        return -1;
    }
    return pipe_->writeEnd();
}

bool WorkerLog::Start(long id) {
    if (!pipe_ || thread_.joinable()) return false;
    pipe_->CloseWriteEnd();
    try {
        thread_ = std::thread([this, id] { Run(id); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void WorkerLog::Stop() {
    if (thread_.joinable()) {
        pipe_->Wake();
        thread_.join();
    }
    pipe_.reset();
}

void WorkerLog::Run(long id) {
    using Result = platform::OutputPipe::Result;
    std::string chunk;
    for (;;) {
        chunk.clear();
        const Result r = pipe_->Read(&chunk, kReadSize, true);
        if (r == Result::Data) {
            Take(id, chunk);
            continue;
        }
        if (r == Result::Empty) continue;
        if (r == Result::Woken) {
            for (size_t drained = 0; drained < kDrainLimit; drained += chunk.size()) {
                chunk.clear();
                if (pipe_->Read(&chunk, kReadSize, false) != Result::Data) break;
                Take(id, chunk);
            }
        }
        break;
    }
    // A last line without its line end.
    if (!line_.empty() && !cutting_) Write(id, line_, false);
    line_.clear();
    cutting_ = false;
}

void WorkerLog::Take(long id, std::string_view bytes) {
    for (const char c : bytes) {
        if (c == '\n') {
            if (!cutting_) Write(id, line_, false);
            line_.clear();
            cutting_ = false;
            continue;
        }
        if (cutting_) continue;
        line_ += c;
        if (line_.size() > kWorkerLineLimit) {
            line_.resize(kWorkerLineLimit);
            line_.resize(Utf8WholeLength(line_));
            Write(id, line_, true);
            line_.clear();
            cutting_ = true;
        }
    }
}

void WorkerLog::Write(long id, std::string_view line, bool cut) {
    const std::string text =
        "[device worker " + std::to_string(id) + "] " + WorkerLogText(line) + (cut ? " [cut]" : "");
    if (Charge(text.size())) ServiceLog(text);
}

bool WorkerLog::Charge(size_t bytes) {
    const auto now = std::chrono::steady_clock::now();
    if (!counting_ || now - hourStart_ >= kBudgetPeriod) {
        counting_ = true;
        hourStart_ = now;
        spent_ = 0;
        dropping_ = false;
    }
    const uint64_t cost = bytes + kWorkerLineCost;
    if (!dropping_ && spent_ + cost <= kWorkerLogBudget) {
        spent_ += cost;
        return true;
    }
    // From the first line dropped, every one until the hour is over.
    if (!dropping_) {
        dropping_ = true;
        ServiceLog(
            "the device worker wrote more to its standard error than its share of the log (" +
            std::to_string(kWorkerLogBudget / 1024) +
            " KiB an hour): its further lines are dropped until the hour is over");
    }
    return false;
}

}  // namespace zr
