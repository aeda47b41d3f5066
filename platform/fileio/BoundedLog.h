// A log file that never grows past a limit: a line that would take it past
// the limit first moves it aside to "<path>.1" (replacing the one there)
// and starts it afresh, so the two together hold at most twice the limit.
// Writers in several processes append under an exclusive lock on the file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zr::platform {

// Appends the line (it should end in "\n") to the log at path, made with
// mode 0600 when missing, never through a symbolic link. False when it
// cannot be written.
bool AppendBoundedLog(const std::string& path, std::string_view line, uint64_t limit);

}  // namespace zr::platform
