// Child processes started from an argument vector (never through a shell),
// with waits and kills through a pidfd so that a wait can have a time limit
// and a kill never hits a recycled process id.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/UniqueFd.h"

namespace zr::platform {

struct SpawnOptions {
    std::string workingDir;  // empty: the caller's
    std::string stdoutPath;  // empty: the caller's; otherwise truncated and written
    std::string stderrPath;
    // >= 0: becomes the child's standard error; takes precedence over
    // stderrPath. Not closed here.
    int stderrFd = -1;
    // >= 0: becomes the child's standard output (a pipe's write end, for
    // example); takes precedence over stdoutPath. Not closed here.
    int stdoutFd = -1;
    // Gives the child one end of a connected stream socket pair as its file
    // descriptor 3 (see MessageChannel); the other end is channel().
    bool withChannel = false;
    // Extra environment entries ("NAME=value") on top of the caller's; each
    // takes the place of the caller's entry of its name.
    std::vector<std::string> extraEnv;
    // The child's environment is extraEnv alone: nothing of the caller's.
    bool ownEnvironmentOnly = false;
    // The child holds no descriptor but its standard input, output and
    // error and its channel, whatever the caller holds without
    // close-on-exec (what the caller's own starter left it). Not with
    // execFd.
    bool onlyItsDescriptors = false;
    // >= 0: the program is run from this open file rather than from the
    // path argv[0] names (which the program still sees as its name), so
    // that what runs is the file that was opened and checked. The child
    // keeps it open under the same number (a script's interpreter reads
    // the script through it). Not closed here.
    int execFd = -1;
    // A program that outlives its starter, as one started from a desktop:
    // a session of its own (no signal of the starter's terminal reaches
    // it), and standard input, output and error (unless given above) on
    // /dev/null, so it holds no pipe of its starter's open.
    bool detached = false;
};

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();  // a child still running is killed and reaped
    ChildProcess(ChildProcess&& other) noexcept;
    ChildProcess& operator=(ChildProcess&& other) noexcept;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (a path; not searched in PATH). False with *error set.
    bool Start(const std::vector<std::string>& argv, const SpawnOptions& options,
               std::string* error);

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The parent's end of the channel, -1 without one. Owned by this object.
    int channel() const { return channel_.get(); }
    // Closes the parent's end of the channel (the child sees end of file).
    void CloseChannel();

    // Waits at most timeoutMs (-1: no limit) for the child to end. True when
    // it has ended and was reaped; *exitCode is its exit code, or 128 + the
    // signal that ended it.
    bool WaitExit(int timeoutMs, int* exitCode = nullptr);
    // Sends a signal (no effect once the child was reaped).
    void Signal(int signo);
    // SIGKILL, then reaps.
    void Kill();

private:
    void Reset();

    pid_t pid_ = -1;
    UniqueFd pidfd_;
    UniqueFd channel_;
};

// The path of the running executable (/proc/self/exe resolved).
std::string CurrentExecutablePath();

// For a child: the system ends it when its parent ends.
void EndWithParent();

// The descriptors this process holds above `highest` (the ones it was
// started with, when asked first thing), in order.
std::vector<int> DescriptorsAbove(int highest);

}  // namespace zr::platform
