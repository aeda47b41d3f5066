// A pipe that carries what a child process writes (its standard error) to
// the parent, read as it comes, with a wait that another thread of the
// parent can end.
#pragma once

#include <cstddef>
#include <string>

#include "base/UniqueFd.h"

namespace zr::platform {

class OutputPipe {
public:
    OutputPipe();
    OutputPipe(const OutputPipe&) = delete;
    OutputPipe& operator=(const OutputPipe&) = delete;

    // False when the pipe could not be made.
    bool ok() const { return read_.valid() && write_.valid() && wake_.valid(); }
    // The end the child writes to (SpawnOptions::stderrFd); close-on-exec
    // here, as both ends are.
    int writeEnd() const { return write_.get(); }
    // Once the child holds its copy: the pipe ends when the child's does.
    void CloseWriteEnd() { write_.reset(); }

    enum class Result {
        Data,   // bytes appended
        Empty,  // nothing there now
        Ended,  // every writer closed its end (or the pipe failed)
        Woken,  // Wake was called
    };
    // Appends what the pipe holds, at most `max` bytes, to *out; with
    // `wait`, first waits for bytes, the end or a Wake.
    Result Read(std::string* out, size_t max, bool wait);
    // Ends the current wait and every later one; any thread may call it.
    void Wake();

private:
    UniqueFd read_;
    UniqueFd write_;
    UniqueFd wake_;
};

}  // namespace zr::platform
