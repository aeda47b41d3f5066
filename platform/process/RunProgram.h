// Running a program to completion and reading what it prints: for system
// tools whose answer is their output (an argument vector, never a shell).
#pragma once

#include <string>
#include <vector>

namespace zr::platform {

struct ProgramResult {
    bool ran = false;   // started and ended within the time limit
    int exitCode = -1;  // its exit code, or 128 + the signal that ended it
    std::string out;    // standard output (at most kMaxProgramOutput bytes)
};

inline constexpr size_t kMaxProgramOutput = 1 << 20;

// Runs argv[0] (a path; not searched in PATH) with standard output read into
// the result; standard error is the caller's. A program still running after
// timeoutMs is killed (ran stays false).
ProgramResult RunProgram(const std::vector<std::string>& argv, int timeoutMs);

}  // namespace zr::platform
