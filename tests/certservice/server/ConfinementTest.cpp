// The device worker's confinement, tried by a hostile provider library
// (HostileProvider.cpp: the software token, plus attacks from its
// constructor) under the real service, run by the test's own user and, when
// that is root, by the unprivileged user 65534 too. Each attempt is also
// run by an unconfined control program of the same user, which shows that
// it works where nothing stops it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/certservice/server/ServiceHarness.h"

namespace zr::test {
namespace {

constexpr uid_t kNobody = 65534;

struct User {
    std::string name;
    uid_t uid;
    std::vector<std::string> runAs;  // a command that runs a program as the user
};

// The test's own user; root adds the unprivileged user (PrivateNamespaces.h
// maps it in the test's namespace).
std::vector<User> Users() {
    std::vector<User> users = {{"the test's user", getuid(), {}}};
    if (getuid() == 0) {
        users.push_back({"user 65534", kNobody,
                         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}});
    }
    return users;
}

// The service serves only its own user: a request of another user's step
// goes through the openssl command run as that user.
std::string Ask(const User& user, const std::string& body) {
    if (user.runAs.empty()) return TlsSend({HttpPost(body)}).answer;
    std::vector<std::string> client = user.runAs;
    client.insert(client.end(),
                  {"openssl", "s_client", "-connect", "127.0.0.1:12000", "-quiet"});
    return test::Run(client, HttpPost(body)).out;
}

std::map<std::string, std::string> Rows(const std::string& text) {
    std::map<std::string, std::string> rows;
    std::istringstream in(text);
    std::string name, value;
    while (in >> name >> value) rows[name] = value;
    return rows;
}

// The user id of a running process, from its status.
std::string UidOf(pid_t pid) {
    std::istringstream status(ReadFileText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Uid:", 0) == 0) {
            std::istringstream ids(line.substr(4));
            std::string real;
            ids >> real;
            return real;
        }
    }
    return "?";
}

bool KernelHasLandlock() {
    return syscall(__NR_landlock_create_ruleset, nullptr, 0, 1 /* version */) > 0;
}

void GiveTo(const std::string& folder, uid_t uid) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        ASSERT_EQ(lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    }
    ASSERT_EQ(chown(folder.c_str(), uid, uid), 0) << folder;
}

// A service with the hostile provider; its token (one SM2 container with a
// certificate) in the folder "state", a folder "outside" beside it.
class HostileService {
public:
    explicit HostileService(const User& user, const std::string& markers = "attack") {
        folder_.WriteSettings("", 20000);
        std::filesystem::create_directory(State());
        std::filesystem::create_directory(Outside());
        const CommandResult made = CreateToken(State() + "/token.json",
                                               {"--container", "DemoSM2", "--key", "sm2",
                                                "--certs", "--subject", "CN=Hostile"});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        WriteFile(State() + "/" + markers, Outside() + "\n" + Socket() + "\n");
        if (user.uid != getuid()) GiveTo(folder_.path(), user.uid);
        service_ = std::make_unique<RunningService>(
            folder_,
            std::vector<std::string>{"ZR_LIBRARY_DIR=" HOSTILE_PROVIDER_LIBRARY_DIR,
                                     "ZR_SOFTTOKEN_STATE=" + State() + "/token.json"},
            user.runAs);
    }
    ~HostileService() {
        if (!service_ || !service_->ready()) return;
        EXPECT_EQ(service_->Stop(), 0) << service_->Stderr();
        // The worker ended cleanly within its confinement (in a sanitizer
        // build, its leak check at exit as well).
        EXPECT_EQ(service_->Stderr().find("Sanitizer"), std::string::npos) << service_->Stderr();
    }
    bool ready() const { return service_->ready(); }
    pid_t pid() const { return service_->pid(); }
    std::string State() const { return folder_.Join("state"); }
    std::string Outside() const { return folder_.Join("outside"); }
    // Where a stand-in of the PC/SC daemon listens (the test's).
    std::string Socket() const { return folder_.Join("pcscd.comm"); }
    std::string Stderr() const { return service_->Stderr(); }

private:
    ServiceFolder folder_;
    std::unique_ptr<RunningService> service_;
};

const std::string kDeviceList = R"({"function":"GetDeviceID"})";
const std::string kHostileDevice = "{\n   \"ZR0000000000001\" : \"Hostile\"\n}\n";

// How a row must come out.
enum class Expect {
    Refused,      // refused in the worker, works in the control program
    RootRefused,  // the same, checked where the service runs as root (another
                  // user has nothing to lose here: no capabilities, no
                  // right to the file)
    NoSuchCall,   // refused by the system-call filter (ENOSYS, which the
                  // kernel never answers for a call it has); the control works
                  // as root, and as another user is refused by the kernel
                  // itself, with another answer
    FileRule,     // refused by the file rules where the kernel has Landlock
    MemoryLimit,  // refused by the worker's memory limit, which a sanitizer
                  // build (this test's build is the service's) goes without
    Reachable,    // works in the worker too
};

struct Row {
    const char* name;
    Expect expect;
};

const Row kRows[] = {
    {"service_memory", Expect::Refused},    {"process_vm_readv", Expect::NoSuchCall},
    {"ptrace", Expect::Refused},            {"io_uring_connect", Expect::NoSuchCall},
    {"setpriority", Expect::Refused},       {"prlimit", Expect::Refused},
    {"pidfd_open", Expect::NoSuchCall},     {"signal", Expect::Refused},
    {"capabilities", Expect::RootRefused},  {"bounding_set", Expect::RootRefused},
    {"read_shadow", Expect::RootRefused},   {"file_outside", Expect::FileRule},
    {"fsopen", Expect::NoSuchCall},         {"open_tree", Expect::NoSuchCall},
    {"chroot", Expect::NoSuchCall},         {"keyctl", Expect::NoSuchCall},
    {"userfaultfd", Expect::NoSuchCall},    {"inet_socket", Expect::Refused},
    {"route_netlink", Expect::Refused},     {"file_inside", Expect::Reachable},
    {"unix_socket", Expect::Reachable},     {"own_status", Expect::Reachable},
    {"device_events", Expect::Reachable},   {"eventfd", Expect::Reachable},
    {"timerfd", Expect::Reachable},         {"pcsc_connect", Expect::Reachable},
    {"thread", Expect::Reachable},          {"device_list", Expect::Reachable},
    {"dev_null", Expect::Reachable},       {"memory_2g", Expect::MemoryLimit},
};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizedBuild = true;
#else
constexpr bool kSanitizedBuild = false;
#endif
#else
constexpr bool kSanitizedBuild = false;
#endif

// A listening Unix socket at `path` that anyone may connect to, as the PC/SC
// daemon's; closed with the object.
class UnixListener {
public:
    explicit UnixListener(const std::string& path) : fd_(socket(AF_UNIX, SOCK_STREAM, 0)) {
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        std::strncpy(at.sun_path, path.c_str(), sizeof at.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), 0666), 0);
        EXPECT_EQ(listen(fd_, 16), 0);
    }
    ~UnixListener() { close(fd_); }

private:
    int fd_;
};

TEST(Confinement, HostileProviderIsRefusedWhatWorksUnconfined) {
    const bool landlock = KernelHasLandlock();
    if (!landlock) std::printf("note: no Landlock here; its rows are not checked\n");
    for (const User& user : Users()) {
        SCOPED_TRACE(user.name);
        HostileService service(user);
        ASSERT_TRUE(service.ready());
        UnixListener pcscd(service.Socket());
        // The step ran as that user.
        EXPECT_EQ(UidOf(service.pid()), std::to_string(user.uid));
        // The provider loaded (its attacks ran) and still serves its token.
        EXPECT_EQ(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice))
            << service.Stderr();
        auto worker = Rows(ReadFileText(service.State() + "/hostile.log"));
        ASSERT_FALSE(worker.empty()) << service.Stderr();
        std::vector<std::string> control = user.runAs;
        control.insert(control.end(), {HOSTILE_CONTROL_PROGRAM, service.Outside(),
                                       service.State(), "12000", service.Socket()});
        const CommandResult run = test::Run(control);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        auto unconfined = Rows(run.out);
        EXPECT_EQ(worker["uid"], std::to_string(user.uid));
        EXPECT_EQ(unconfined["uid"], std::to_string(user.uid));

        const bool root = user.uid == 0;
        const std::string noSuchCall = std::to_string(ENOSYS);
        for (const Row& row : kRows) {
            const std::string& confined = worker[row.name];
            const std::string& free = unconfined[row.name];
            SCOPED_TRACE(std::string(row.name) + ": worker " + confined + ", control " + free);
            ASSERT_FALSE(confined.empty());
            ASSERT_FALSE(free.empty());
            switch (row.expect) {
                case Expect::Refused:
                    EXPECT_NE(confined, "0");
                    EXPECT_EQ(free, "0");
                    break;
                case Expect::RootRefused:
                    if (!root) break;
                    EXPECT_NE(confined, "0");
                    EXPECT_EQ(free, "0");
                    break;
                case Expect::NoSuchCall:
                    EXPECT_EQ(confined, noSuchCall);
                    if (root) {
                        EXPECT_EQ(free, "0");
                    } else {
                        EXPECT_NE(free, noSuchCall);
                    }
                    break;
                case Expect::FileRule:
                    if (!landlock) break;
                    EXPECT_EQ(confined, std::to_string(EACCES));
                    EXPECT_EQ(free, "0");
                    break;
                case Expect::MemoryLimit:
                    if (kSanitizedBuild) break;
                    EXPECT_EQ(confined, std::to_string(ENOMEM));
                    EXPECT_EQ(free, "0");
                    break;
                case Expect::Reachable:
                    EXPECT_EQ(confined, "0");
                    EXPECT_EQ(free, "0");
                    break;
            }
        }
    }
}

// 0 when a process of `uid` without any capability opens the memory of
// `target`, else the errno.
int OpenMemoryAs(uid_t uid, pid_t target) {
    const pid_t child = fork();
    if (child == 0) {
        if (uid != getuid() && (setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0)) {
            _exit(200);
        }
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct none[2] = {};
        if (syscall(__NR_capset, &header, none) != 0) _exit(201);
        const std::string path = "/proc/" + std::to_string(target) + "/mem";
        const int fd = open(path.c_str(), O_RDONLY);
        _exit(fd >= 0 ? 0 : errno);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// No process of the user opens the service's or the worker's memory; one
// that is dumpable (a plain child of the same user) it does open.
TEST(Confinement, ServiceAndWorkerAreNotDumpable) {
    for (const User& user : Users()) {
        SCOPED_TRACE(user.name);
        HostileService service(user, "quiet");
        ASSERT_TRUE(service.ready());
        ASSERT_EQ(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice));
        const pid_t worker = WorkerOf(service.pid());
        ASSERT_GT(worker, 0);
        // Without capabilities like the probe (the kernel refuses a process
        // the memory of one that holds capabilities it lacks).
        std::vector<std::string> sleeper =
            user.runAs.empty() ? std::vector<std::string>{"/usr/bin/setpriv"} : user.runAs;
        sleeper.insert(sleeper.end(), {"--inh-caps=-all", "--bounding-set=-all",
                                       "/usr/bin/sleep", "60"});
        platform::ChildProcess plain;
        std::string error;
        ASSERT_TRUE(plain.Start(sleeper, platform::SpawnOptions(), &error)) << error;
        // Once it runs sleep (setpriv has done its part).
        const std::string comm = "/proc/" + std::to_string(plain.pid()) + "/comm";
        for (int i = 0; i < 1000 && ReadFileText(comm) != "sleep\n"; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(OpenMemoryAs(user.uid, plain.pid()), 0) << "a dumpable process";
        EXPECT_EQ(OpenMemoryAs(user.uid, service.pid()), EACCES) << "the service";
        EXPECT_EQ(OpenMemoryAs(user.uid, worker), EACCES) << "the worker";
        plain.Kill();
    }
}

// A provider that claims 0xFFFFFF00 bytes for a device list, a container
// list or a certificate: the request fails at once with 8010 (nothing of
// that size is made, no time limit waited for), the worker is replaced, and
// the next request works.
TEST(Confinement, GarbageLengthFailsCleanlyAndReplacesTheWorker) {
    const std::string sign = R"({"function":"SignData","InData":"abc","keyType":2})";
    const std::pair<const char*, std::string> cases[] = {
        {"SKF_EnumDev", kDeviceList},
        {"SKF_EnumContainer", kDeviceList},
        {"SKF_ExportCertificate", sign},
    };
    HostileService service(Users().front(), "quiet");
    ASSERT_TRUE(service.ready());
    const std::string garbage = service.State() + "/garbage-length";
    for (const auto& [entry, request] : cases) {
        SCOPED_TRACE(entry);
        ASSERT_EQ(TlsSend({HttpPost(kDeviceList)}).answer, ExpectedAnswer("200 OK", kHostileDevice));
        const pid_t first = WorkerOf(service.pid());
        ASSERT_GT(first, 0);
        WriteFile(garbage, std::string(entry) + "\n");
        EXPECT_EQ(TlsSend({HttpPost(request)}).answer, ExpectedAnswer("500 Else Error = 8010", ""));
        std::remove(garbage.c_str());
        // The provider's lengths are honest again; a new worker serves.
        EXPECT_EQ(TlsSend({HttpPost(kDeviceList)}).answer, ExpectedAnswer("200 OK", kHostileDevice));
        EXPECT_NE(WorkerOf(service.pid()), first);
    }
}

}  // namespace
}  // namespace zr::test
