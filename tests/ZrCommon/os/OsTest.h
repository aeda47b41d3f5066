// Support for the operating-system layer tests: every test process gets a
// system root of its own (so its named objects and files meet no other
// process's), and helpers run code in a forked child.
#pragma once

#include <functional>
#include <string>

namespace zr::test {

// The fresh folder that ZR_SYSROOT names for this process.
const std::string& TestRoot();

// A fresh folder on drive C of the system root that ZR_SYSROOT names when
// it is made, removed with its contents when the object dies: the system's
// code takes Windows paths of the root, the test looks at the host's.
class RootDir {
public:
    RootDir();
    ~RootDir();
    RootDir(const RootDir&) = delete;
    RootDir& operator=(const RootDir&) = delete;
    // The folder's Windows path ("C:\<folder>"), or that of the name below
    // it ('/' between its names becomes '\').
    std::string Win(const std::string& name = {}) const;
    // The same place on the host.
    std::string Host(const std::string& name = {}) const;
    // Copies a file of the host into the folder, under its own name (over
    // an earlier copy); the copy's Windows path.
    std::string CopyIn(const std::string& hostFile) const;

private:
    std::string folder_;
    std::string host_;
};

// A forked child running fn; the two sides signal each other over pipes.
// The child ends with fn's result as its exit code (_exit, so no test
// framework code runs in it).
class ForkedChild {
public:
    explicit ForkedChild(const std::function<int(ForkedChild&)>& fn);
    ~ForkedChild();
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    // Tells the other side (one byte).
    void Signal();
    // Waits for the other side's signal; false on time-out or a closed pipe.
    bool Wait(int timeoutMs = 20000);
    // Waits for the child to end: its exit code, or 128 + the signal that
    // ended it.
    int Join();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int in_ = -1;   // from the other side
    int out_ = -1;  // to the other side
    bool joined_ = false;
};

// Runs fn in a forked child and returns its exit code.
int RunInChild(const std::function<int()>& fn);

}  // namespace zr::test
