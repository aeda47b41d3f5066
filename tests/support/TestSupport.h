// Helpers shared by the tests: temporary folders, files, running tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zr::test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string Join(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct CommandResult {
    int exitCode = -1;  // -1 when the program could not run or was killed
    std::string out;    // standard output
    std::string err;    // standard error
};

// Runs a program with an argument vector (no shell), feeding `input` to its
// standard input.
CommandResult Run(const std::vector<std::string>& argv, const std::string& input = "");

std::vector<uint8_t> ReadFileBytes(const std::string& path);
std::string ReadFileText(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
void WriteFile(const std::string& path, const std::vector<uint8_t>& data);

// Hex text (any case, spaces ignored) to bytes; aborts the test on bad text.
std::vector<uint8_t> Hex(const std::string& text);
std::string ToHex(const std::vector<uint8_t>& data);

// Whether this run is CI's (CI=true). There every tool that
// scripts/install-deps.sh installs must work: a test that cannot start one
// fails instead of skipping.
bool InCi();

// Skips the test with `reason`, or fails it under CI (InCi()). For tests that
// need a tool the machine may lack outside CI (a browser, a display server).
#define ZR_SKIP_UNLESS_CI(reason)                                        \
    do {                                                                \
        if (::zr::test::InCi()) {                                       \
            FAIL() << "under CI this may not be skipped: " << reason;   \
        } else {                                                        \
            GTEST_SKIP() << reason;                                     \
        }                                                               \
    } while (0)

// The source tree (for fixtures) and build tree, from the test environment.
std::string SourceDir();
std::string BinaryDir();
std::string FixturePath(const std::string& name);

}  // namespace zr::test
