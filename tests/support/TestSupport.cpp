/*
 * Shared helpers for the tests. TempDir creates its folder with mkdtemp under the system temporary
 * folder and removes the whole tree on destruction, ignoring errors. Run starts a program through
 * posix_spawnp with three pipes and poll()s them, feeding standard input while collecting both
 * outputs, then waits for the exit status. The remaining functions read and write whole files,
 * convert between bytes and hex, and take the source and build folders from the environment,
 * falling back to compile-time defaults.
 */
#include "tests/support/TestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace zr::test {

TempDir::TempDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "zrtest.XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place, so templ holds the real folder name afterwards.
    if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = templ;
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

CommandResult Run(const std::vector<std::string>& argv, const std::string& input) {
    CommandResult result;
    int in[2], out[2], err[2];
    // The descriptors are close-on-exec, so the child keeps only the copies that dup2 places on 0,
    // 1 and 2. If creating a pipe fails, the result is exitCode -1 with an empty err.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, err[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent closes the child's ends of the pipes; otherwise reads would never see end-of-file
    // once the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        result.err = std::string("cannot run ") + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    // Feed stdin and drain both outputs together so no pipe fills up.
    size_t written = 0;
    int inFd = in[1];
    // With no input, standard input is closed at once so the child sees end-of-file. An fd of -1
    // makes poll skip that entry.
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    pollfd fds[3] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}, {inFd, POLLOUT, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    // The loop ends only when both outputs have reached end-of-file and the input is fully written
    // or abandoned.
    while (open > 0 || fds[2].fd >= 0) {
        if (poll(fds, 3, -1) < 0 && errno != EINTR) break;
        for (int k = 0; k < 2; ++k) {
            // POLLHUP is checked too, so a pipe the child has closed is read once more; that read
            // returns 0 and closes our end.
            if (fds[k].fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP))) {
                char buf[65536];
                const ssize_t n = read(fds[k].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[k]->append(buf, static_cast<size_t>(n));
                } else {
                    close(fds[k].fd);
                    fds[k].fd = -1;
                    --open;
                }
            }
        }
        if (fds[2].fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP))) {
            const ssize_t n = write(fds[2].fd, input.data() + written, input.size() - written);
            if (n > 0) written += static_cast<size_t>(n);
            // Writes may be partial and `written` tracks progress through the input; a failed
            // write stops feeding the child.
            if (n <= 0 || written == input.size()) {
                close(fds[2].fd);
                fds[2].fd = -1;
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal reports -1, as CommandResult documents.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string ReadFileText(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << data;
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& data) {
    WriteFile(path, std::string(data.begin(), data.end()));
}

// Only spaces and newlines are dropped before pairing, so "0a 1B" gives {0x0A, 0x1B}. An odd digit
// count throws std::invalid_argument.
std::vector<uint8_t> Hex(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c != ' ' && c != '\n') digits.push_back(c);
    }
    if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex text");
    std::vector<uint8_t> out;
    for (size_t i = 0; i < digits.size(); i += 2) {
        out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Output is uppercase with two digits per byte, so {0x0A, 0xFF} gives "0AFF".
std::string ToHex(const std::vector<uint8_t>& data) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    for (uint8_t b : data) {
        s.push_back(digits[b >> 4]);
        s.push_back(digits[b & 15]);
    }
    return s;
}

bool InCi() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

std::string SourceDir() {
    const char* d = std::getenv("ZR_SOURCE_DIR");
    // ZR_SOURCE_DIR in the environment overrides the default compiled into the tests.
    return d != nullptr ? d : ZR_SOURCE_DIR_DEFAULT;
}

std::string BinaryDir() {
    const char* d = std::getenv("ZR_BINARY_DIR");
    return d != nullptr ? d : ZR_BINARY_DIR_DEFAULT;
}

std::string FixturePath(const std::string& name) {
    return SourceDir() + "/tests/fixtures/" + name;
}

}  // namespace zr::test
