/*
 * Gives each test process a temporary system root of its own and exports it as ZR_SYSROOT before
 * main runs. It also hands out folders under that root's drive_c and runs code in forked children
 * that signal over two pipes. Holder's function-local static builds the root once, and g_rootMade
 * forces that during static initialisation. RootDir names a folder from the pid and a counter,
 * then maps names to its Windows and host paths. ForkedChild forks, runs fn in the child and ends
 * it with _exit; its destructor kills and reaps a child nobody joined.
 */
#include "tests/ZrCommon/os/OsTest.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zr::test {
namespace {

// Made before any test runs, removed when the process ends normally.
struct RootHolder {
    std::string path;
    RootHolder() {
        // mkdtemp rewrites the six X's in place, so the template is kept in a writable std::string
        // and templ.data() is passed.
        std::string templ = (std::filesystem::temp_directory_path() / "zrroot.XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path = templ;
        // The overwrite flag 1 replaces any inherited ZR_SYSROOT, so the process never uses
        // another root.
        setenv("ZR_SYSROOT", path.c_str(), 1);
    }
    ~RootHolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

RootHolder& Holder() {
    // Built on the first call whatever the static initialisation order, and destroyed at normal
    // exit, which removes the whole tree.
    static RootHolder holder;
    return holder;
}

// Set the root before main, so nothing sees another one.
const bool g_rootMade = !Holder().path.empty();

}  // namespace

const std::string& TestRoot() {
    return Holder().path;
}

RootDir::RootDir() {
    static int count = 0;
    // For example t4321-1, then t4321-2; a forked child has its own pid, so its folders never
    // collide with the parent's.
    folder_ = "t" + std::to_string(getpid()) + "-" + std::to_string(++count);
    const char* root = std::getenv("ZR_SYSROOT");
    // ZR_SYSROOT is read again here, so a test that changed it gets folders under the new root;
    // TestRoot is used only when the variable is unset.
    host_ = std::string(root != nullptr ? root : TestRoot().c_str()) + "/drive_c/" + folder_;
    std::filesystem::create_directories(host_);
}

RootDir::~RootDir() {
    std::error_code ec;
    std::filesystem::remove_all(host_, ec);
}

std::string RootDir::Win(const std::string& name) const {
    std::string win = "C:\\" + folder_;
    if (!name.empty()) win += "\\" + name;
    // For example, Win("a/b.txt") gives C:\t4321-1\a\b.txt.
    for (char& c : win) c = c == '/' ? '\\' : c;
    return win;
}

std::string RootDir::Host(const std::string& name) const {
    return name.empty() ? host_ : host_ + "/" + name;
}

std::string RootDir::CopyIn(const std::string& hostFile) const {
    const std::string name = std::filesystem::path(hostFile).filename().string();
    std::filesystem::copy_file(hostFile, Host(name),
                               std::filesystem::copy_options::overwrite_existing);
    return Win(name);
}

ForkedChild::ForkedChild(const std::function<int(ForkedChild&)>& fn) {
    int toChild[2];
    int toParent[2];
    if (pipe(toChild) != 0 || pipe(toParent) != 0) throw std::runtime_error("pipe failed");
    // Flushing stdio before the fork keeps buffered output from being written twice, once by each
    // process.
    std::fflush(nullptr);
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        close(toChild[1]);
        close(toParent[0]);
        in_ = toChild[0];
        out_ = toParent[1];
        // This is the exit code when fn throws.
        int rc = 99;
        try {
            rc = fn(*this);
        } catch (...) {
        }
        // _exit skips static destructors, so the child never runs RootHolder's remove_all on the
        // root it shares with the parent.
        _exit(rc);
    }
    // Closing the child's ends here lets Wait see end-of-file once the child exits.
    close(toChild[0]);
    close(toParent[1]);
    in_ = toParent[0];
    out_ = toChild[1];
}

ForkedChild::~ForkedChild() {
    close(in_);
    close(out_);
    // Killing and reaping an unjoined child leaves no zombie and keeps the destructor from
    // blocking on a body that never ends.
    if (!joined_) {
        kill(pid_, SIGKILL);
        Join();
    }
}

void ForkedChild::Signal() {
    const char b = 1;
    (void)!write(out_, &b, 1);
}

bool ForkedChild::Wait(int timeoutMs) {
    pollfd p{in_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    char b = 0;
    return read(in_, &b, 1) == 1;
}

int ForkedChild::Join() {
    int status = 0;
    // Retries only on EINTR; any other error returns -1 and leaves joined_ false.
    while (waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    joined_ = true;
    // For example, a child killed by SIGKILL (9) gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int RunInChild(const std::function<int()>& fn) {
    // Capturing fn by reference is fine: the child calls it inside the constructor and then exits.
    ForkedChild child([&fn](ForkedChild&) { return fn(); });
    return child.Join();
}

}  // namespace zr::test
