// A stand-in provider library for the service's failure tests: the device
// list is empty, and marker files in the provider's state folder (the
// folder of ZR_SOFTTOKEN_STATE, the one the worker may write in) make the
// device enumeration hang ("hang") or crash the process ("crash"), or try
// what a hostile provider would ("probe": the outcomes go to "probe.log").
// Every enumeration is logged to "calls.log" in that folder with a number
// the process that made it drew for itself (a worker is the first process of
// its PID namespace: its process id is 1 there).
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

namespace {

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

// "name 0" when the call worked, else "name <errno>".
std::string Outcome(const char* name, bool worked) {
    return std::string(name) + " " + std::to_string(worked ? 0 : errno) + "\n";
}

void Probe(const std::string& folder) {
    std::ostringstream log;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    log << Outcome("inet_socket", s >= 0);
    if (s >= 0) close(s);
    s = socket(AF_INET6, SOCK_DGRAM, 0);
    log << Outcome("inet6_socket", s >= 0);
    if (s >= 0) close(s);
    s = socket(AF_UNIX, SOCK_STREAM, 0);
    log << Outcome("unix_socket", s >= 0);
    if (s >= 0) close(s);
    log << Outcome("signal_parent", kill(getppid(), 0) == 0);
    log << Outcome("signal_self", kill(getpid(), 0) == 0);
    char* const argv[] = {const_cast<char*>("/bin/true"), nullptr};
    log << Outcome("exec", execv("/bin/true", argv) == 0);
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("NoNewPrivs:", 0) == 0 || line.rfind("Seccomp:", 0) == 0) {
            log << line << "\n";
        }
    }
    std::ofstream(folder + "/probe.log") << log.str();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) uint32_t SKF_EnumDev(int32_t, char* list,
                                                                       uint32_t* size) {
    const char* state = std::getenv("ZR_SOFTTOKEN_STATE");
    const std::string path = state != nullptr ? state : "";
    const std::string folder =
        path.rfind('/') == std::string::npos ? std::string(".") : path.substr(0, path.rfind('/'));
    static const uint64_t process = [] {
        std::random_device random;
        return (uint64_t{random()} << 32) | random();
    }();
    std::ofstream(folder + "/calls.log", std::ios::app) << "SKF_EnumDev " << process << "\n";
    if (Exists(folder + "/crash")) std::abort();
    if (Exists(folder + "/probe")) Probe(folder);
    while (Exists(folder + "/hang")) sleep(1);
    if (list != nullptr && *size >= 2) list[0] = list[1] = '\0';
    *size = 0;
    return 0;
}

extern "C" __attribute__((visibility("default"))) uint32_t SKF_ConnectDev(char*, void** dev) {
    *dev = nullptr;
    return 0x0A000023;  // no such device
}
