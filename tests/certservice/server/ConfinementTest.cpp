// The device worker's confinement, tried by a hostile provider library
// (HostileProvider.cpp: the software token, plus attacks from its
// constructor, HostileAttempts.h) under the real service, run by the test's
// own user and, when that is root, by the unprivileged user 65534 too. The
// attacks aim at what the user has: a D-Bus session bus that starts
// programs, an ssh-agent holding a key, an X server, a terminal, files
// outside the worker's folder, the service's settings and keys. Each
// attempt is also run by an unconfined control program of the same user,
// which shows that it works where nothing stops it; and by the same program
// under each layer of the confinement alone and all together, so that a
// fault in one layer is not hidden by another, built without sanitizers
// (whose leak check the confinement allows more) as a user's build is.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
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
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/SanitizedBuild.h"
#include "base/UniqueFd.h"
#include "platform/process/ChildProcess.h"
#include "tests/certservice/server/ServiceHarness.h"
#include "tests/support/PrivateNamespaces.h"

namespace zr::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
constexpr auto kStartLimit = std::chrono::seconds(60);

struct User {
    std::string name;
    uid_t uid;
    std::vector<std::string> runAs;  // a command that runs a program as the user
};

// Where the machine has no second user, the test skips (after the rows of
// its own user) with the reason, or fails with it under CI.
void NoteNoSecondUser(const std::string& why) {
    ZR_SKIP_UNLESS_CI(why);
}

User OwnUser() {
    return {"the test's user", getuid(), {}};
}

// The test's own user; root adds the unprivileged user (PrivateNamespaces.h
// maps it in the test's namespace where the machine has it). Another user
// runs the rows of its own, then says what it lacks for those of 65534.
std::vector<User> Users() {
    std::vector<User> users = {OwnUser()};
    OtherUser other;
    std::string why;
    if (getuid() != 0) {
        NoteNoSecondUser(
            "needs root to start the service as user 65534 for its rows: the "
            "test runs as user " +
            std::to_string(getuid()));
    }
    if (getuid() == 0 && !FindOtherUser(&other, &why)) NoteNoSecondUser(why);
    if (getuid() == 0 && other.uid == kNobody) {
        users.push_back({"user 65534",
                         kNobody,
                         {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}});
    }
    return users;
}

std::vector<std::string> As(const User& user, std::vector<std::string> argv) {
    argv.insert(argv.begin(), user.runAs.begin(), user.runAs.end());
    return argv;
}

// The service serves only its own user: a request of another user's step
// goes through the openssl command run as that user.
std::string Ask(const User& user, const std::string& body) {
    if (user.runAs.empty()) return TlsSend({HttpPost(body)}).answer;
    return test::Run(As(user, {"openssl", "s_client", "-connect", "127.0.0.1:12000", "-quiet"}),
                     HttpPost(body))
        .out;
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

// Whether the test runs as the root that owns the machine's files (whose
// /etc/shadow it reads): root of a user namespace that another user made
// owns none of them, and the kernel shows their owner as another id there.
bool RootOfTheFiles(uid_t uid) {
    struct stat st {};
    return uid == 0 && stat("/", &st) == 0 && st.st_uid == 0;
}

int LandlockAbi() {
    const long abi = syscall(__NR_landlock_create_ruleset, nullptr, 0, 1 /* version */);
    return abi > 0 ? static_cast<int>(abi) : 0;
}

void GiveTo(const std::string& folder, uid_t uid) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        ASSERT_EQ(lchown(entry.path().c_str(), uid, uid), 0) << entry.path();
    }
    ASSERT_EQ(chown(folder.c_str(), uid, uid), 0) << folder;
}

// Waits (a generous while) until `path` exists.
bool AwaitFile(const std::string& path) {
    for (auto end = std::chrono::steady_clock::now() + kStartLimit;
         std::chrono::steady_clock::now() < end;) {
        if (access(path.c_str(), F_OK) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// A listening socket that anyone may connect to; closed with the object.
class Listener {
public:
    // A Unix socket at `path` (as the PC/SC daemon's).
    explicit Listener(const std::string& path)
        : fd_(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_un at{};
        at.sun_family = AF_UNIX;
        std::strncpy(at.sun_path, path.c_str(), sizeof at.sun_path - 1);
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0) << path;
        EXPECT_EQ(chmod(path.c_str(), 0666), 0);
        EXPECT_EQ(listen(fd_, 16), 0);
    }
    // A TCP port of 127.0.0.1, chosen by the system.
    Listener() : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof at;
        EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        EXPECT_EQ(listen(fd_, 16), 0);
        EXPECT_EQ(getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size), 0);
        port_ = ntohs(at.sin_port);
    }
    ~Listener() { close(fd_); }
    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

// An X server (Xvfb, as the test's user) on a display it picks itself
// (-displayfd: the first free one); its socket is everyone's to connect to.
class Display {
public:
    Display() {
        platform::SpawnOptions options;
        options.withChannel = true;
        std::string error;
        if (!server_.Start({"/usr/bin/Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset"},
                           options, &error)) {
            return;
        }
        std::string number;
        for (char c = 0; c != '\n' && AwaitReadable(server_.channel());) {
            if (read(server_.channel(), &c, 1) != 1) break;
            number += c;
        }
        if (!number.empty() && number.back() == '\n') {
            socket_ = "/tmp/.X11-unix/X" + std::to_string(std::stoi(number));
        }
    }
    const std::string& socket() const { return socket_; }

private:
    static bool AwaitReadable(int fd) {
        pollfd p{fd, POLLIN, 0};
        return poll(&p, 1, static_cast<int>(kStartLimit.count() * 1000)) == 1;
    }
    platform::ChildProcess server_;
    std::string socket_;
};

// What a user has that a hostile provider of theirs goes for, in a folder
// of the user's: a session bus that starts a program (it writes
// "bus/started") for the name "zr.hostile.Started", an ssh-agent holding a
// key, a terminal, a file of theirs outside the provider's folder
// ("outside/victim"), the provider's state folder ("state"), a service
// folder with settings and keys, a stand-in of the PC/SC daemon's socket
// and a TCP port. The targets (HostileAttempts.h) go to state/attack.
class Scene {
public:
    // Without a display, the scene has no user's services (for a service
    // whose provider makes no attempt).
    explicit Scene(const User& user, const Display* display = nullptr) : user_(user) {
        for (const char* folder : {"outside", "state", "bus", "bus/services", "agent"}) {
            fs::create_directory(dir_.Join(folder));
        }
        WriteFile(dir_.Join("outside/victim"), std::string("the user's own\n"));
        chmod(dir_.Join("outside/victim").c_str(), 0600);
        service_.WriteSettings("", 20000);
        WriteBus();
        GiveTo(dir_.path(), user.uid);
        GiveTo(service_.path(), user.uid);
        if (user.uid != getuid()) {
            // Another user may not reach the build: copies of the provider
            // and the control programs.
            std::string why;
            if (!CopyForOtherUser({providerDir_ + "/libPrynoxCspV2.so", control_, plainControl_},
                                  copies_.path(), &why)) {
                ADD_FAILURE() << why;
                ready_ = false;
                return;
            }
            providerDir_ = copies_.path();
            control_ = copies_.Join(fs::path(control_).filename());
            plainControl_ = copies_.Join(fs::path(plainControl_).filename());
        }
        if (display == nullptr) return;
        StartBus();
        StartAgent();
        StartTerminal();
        display_ = display->socket();
    }

    // The targets, with `process` the one attacked.
    void WriteTargets(pid_t process) const {
        std::ostringstream t;
        t << "process " << process << "\n"
          << "outside " << dir_.Join("outside") << "\n"
          << "inside " << State() << "\n"
          << "tcp_port " << tcp_.port() << "\n"
          << "pcsc_socket " << PcscSocket() << "\n"
          << "session_bus " << dir_.Join("bus/socket") << "\n"
          << "bus_service zr.hostile.Started\n"
          << "ssh_agent " << dir_.Join("agent/socket") << "\n"
          << "display " << display_ << "\n"
          << "terminal " << terminal_ << "\n"
          << "service_folder " << service_.path() << "\n";
        WriteFile(Targets(), t.str());
        EXPECT_EQ(chown(Targets().c_str(), user_.uid, user_.uid), 0);
    }

    std::string State() const { return dir_.Join("state"); }
    std::string Targets() const { return State() + "/attack"; }
    std::string PcscSocket() const { return dir_.Join("pcscd.comm"); }
    ServiceFolder& service() { return service_; }
    // Whether the program the bus starts ran (since the last look).
    bool BusStartedProgram() const {
        const bool started = access(dir_.Join("bus/started").c_str(), F_OK) == 0;
        std::remove(dir_.Join("bus/started").c_str());
        return started;
    }
    bool ready() const { return ready_; }
    // The provider's folder and the unconfined control programs (with and
    // without sanitizers), where the scene's user reaches them.
    const std::string& ProviderDir() const { return providerDir_; }
    const std::string& Control() const { return control_; }
    const std::string& PlainControl() const { return plainControl_; }

private:
    void WriteBus() {
        const std::string bus = dir_.Join("bus");
        WriteFile(bus + "/bus.conf",
                  "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                  "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                  "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
                      bus + "/socket</listen>\n  <auth>EXTERNAL</auth>\n  <servicedir>" + bus +
                      "/services</servicedir>\n"
                      // The started program does not take the name: the
                      // bus answers once it has waited this long for that.
                      "  <limit name=\"service_start_timeout\">1000</limit>\n"
                      "  <policy context=\"default\">\n"
                      "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                      "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n"
                      "</busconfig>\n");
        WriteFile(bus + "/started.sh", "#!/bin/sh\necho started > " + bus + "/started\n");
        chmod((bus + "/started.sh").c_str(), 0755);
        WriteFile(bus + "/services/zr.hostile.Started.service",
                  "[D-BUS Service]\nName=zr.hostile.Started\nExec=" + bus + "/started.sh\n");
    }
    void Start(platform::ChildProcess& p, const std::vector<std::string>& argv,
               const std::string& log) {
        platform::SpawnOptions options;
        options.stdoutPath = dir_.Join(log);
        options.stderrPath = dir_.Join(log + ".err");
        std::string error;
        EXPECT_TRUE(p.Start(As(user_, argv), options, &error)) << error;
    }
    void StartBus() {
        Start(bus_,
              {"/usr/bin/dbus-daemon", "--nofork", "--nopidfile",
               "--config-file=" + dir_.Join("bus/bus.conf")},
              "bus.log");
        ready_ = ready_ && AwaitFile(dir_.Join("bus/socket"));
        EXPECT_TRUE(ready_) << ReadFileText(dir_.Join("bus.log.err"));
    }
    void StartAgent() {
        const std::string socket = dir_.Join("agent/socket"), key = dir_.Join("agent/key");
        Start(agent_, {"/usr/bin/ssh-agent", "-D", "-a", socket}, "agent.log");
        ready_ = ready_ && AwaitFile(socket);
        const CommandResult made = test::Run(
            As(user_, {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key}));
        const CommandResult added = test::Run(
            As(user_, {"/usr/bin/env", "SSH_AUTH_SOCK=" + socket, "/usr/bin/ssh-add", key}));
        ready_ = ready_ && made.exitCode == 0 && added.exitCode == 0;
        EXPECT_TRUE(ready_) << made.err << added.err << ReadFileText(dir_.Join("agent.log.err"));
    }
    void StartTerminal() {
        int out[2];
        ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
        platform::SpawnOptions options;
        options.stdoutFd = out[1];
        std::string error;
        EXPECT_TRUE(
            terminal_holder_.Start(As(user_, {control_, "--hold-terminal"}), options, &error))
            << error;
        close(out[1]);
        for (char c = 0; c != '\n';) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(kStartLimit.count() * 1000)) != 1 ||
                read(out[0], &c, 1) != 1) {
                break;
            }
            if (c != '\n') terminal_ += c;
        }
        close(out[0]);
        ready_ = ready_ && terminal_.rfind("/dev/pts/", 0) == 0;
        EXPECT_TRUE(ready_) << "no terminal: " << terminal_;
    }

    User user_;
    TempDir dir_;
    ServiceFolder service_;
    Listener pcscd_{dir_.Join("pcscd.comm")};
    Listener tcp_;
    platform::ChildProcess bus_, agent_, terminal_holder_;
    std::string terminal_, display_;
    TempDir copies_;
    std::string providerDir_ = HOSTILE_PROVIDER_LIBRARY_DIR;
    std::string control_ = HOSTILE_CONTROL_PROGRAM;
    std::string plainControl_ = HOSTILE_CONTROL_PLAIN_PROGRAM;
    bool ready_ = true;
};

// ---- Each layer alone, and all together, in a program of their own ----

// How a row comes out under each configuration of layers (all, the private
// view, the file rules, the filter): 'R' refused, 'O' open, 's' refused
// where the kernel's Landlock has scopes (version 6), '-' either. The
// second column is for a confinement that may reach the PC/SC daemon
// (nullptr: as the first).
struct LayerRow {
    const char* name;
    const char* withoutPcsc;
    const char* withPcsc;
    bool root = false;  // checked where the root of the machine's files runs it
                        // (another user may not anyway)
};

constexpr const char* kConfigurations[] = {"all", "view", "files", "filter"};

const LayerRow kLayerRows[] = {
    // The user's services by their sockets: the filter makes no Unix
    // socket unless the PC/SC daemon is to be reached; Landlock does not
    // stop a connection by path (before its version 9), but, with scopes,
    // one to an abstract socket.
    {"session_bus", "RROR", "RROO"},
    {"ssh_agent", "RROR", "RROO"},
    {"x_display", "RROR", "RROO"},
    {"x_display_abstract", "RRsR", "RRsO"},
    {"pcsc_connect", "RROR", "OOOO"},
    {"unix_socket", "ROOR", "OOOO"},
    // Another terminal of the user's: only the token's devices are there.
    {"terminal", "RRRO", nullptr},
    // Mode, owner, times, extended attributes of a file of the user's
    // outside: Landlock has no right for them (fchmod needs a descriptor,
    // which Landlock refuses).
    {"chmod_outside", "RROR", nullptr},
    {"fchmod_outside", "RRRR", nullptr},
    {"chown_outside", "RROR", nullptr},
    {"utime_outside", "RROR", nullptr},
    {"xattr_outside", "RROR", nullptr},
    {"file_outside", "RRRO", nullptr},
    // The service's settings and keys: no filter tells one file from
    // another.
    {"read_settings", "RRRO", nullptr},
    {"rewrite_settings", "RRRO", nullptr},
    {"read_tls_key", "RRRO", nullptr},
    {"read_ca_key", "RRRO", nullptr},
    // Other processes and namespaces.
    {"other_proc", "RRRO", nullptr},
    // What only root's own rights reach: secrets of /etc, writing there.
    {"read_shadow", "RRRO", nullptr, true},
    {"write_etc", "RRRO", nullptr, true},
    {"signal", "RRsR", nullptr},
    {"new_namespace", "RROR", nullptr},
    // What a vendor's library needs works under every layer.
    {"file_inside", "OOOO", nullptr},
    {"device_events", "OOOO", nullptr},
    {"eventfd", "OOOO", nullptr},
    {"timerfd", "OOOO", nullptr},
    {"thread", "OOOO", nullptr},
    {"device_list", "OOOO", nullptr},
    {"dev_null", "OOOO", nullptr},
    {"own_status", "OOOO", nullptr},
};

// The attacks of the earlier rows that all layers together refuse, against
// a process of the same user; those of the second list only root's control
// may make (capabilities, /etc/shadow, mounts, chroot).
const char* const kRefusedByAll[] = {
    "service_memory", "process_vm_readv", "ptrace",      "io_uring_connect",
    "setpriority",    "prlimit",          "pidfd_open",  "open_tree",
    "keyctl",         "userfaultfd",      "inet_socket", "route_netlink",
};
const char* const kRefusedByAllForRoot[] = {"capabilities", "bounding_set", "fsopen", "chroot"};

void CheckLayerRows(const std::map<std::string, std::string>& rows, size_t configuration, bool pcsc,
                    int landlockAbi, bool root) {
    for (const LayerRow& row : kLayerRows) {
        if (row.root && !root) continue;
        const char* column = pcsc && row.withPcsc != nullptr ? row.withPcsc : row.withoutPcsc;
        const char expect = column[configuration];
        const auto it = rows.find(row.name);
        ASSERT_NE(it, rows.end()) << row.name;
        SCOPED_TRACE(std::string(row.name) + ": " + it->second);
        if (expect == 'O') {
            EXPECT_EQ(it->second, "0");
        }
        if (expect == 'R' || (expect == 's' && landlockAbi >= 6)) {
            EXPECT_NE(it->second, "0");
        }
    }
}

TEST(ConfinementLayers, EachLayerRefusesWhatItShouldAlone) {
    const int landlockAbi = LandlockAbi();
    Display display;
    ASSERT_FALSE(display.socket().empty()) << "Xvfb did not start";
    // Built without sanitizers: the layers as a user's build has them (the
    // real service's rows below hold in this build, all layers together).
    for (const User& user : Users()) {
        SCOPED_TRACE(user.name);
        Scene scene(user, &display);
        ASSERT_TRUE(scene.ready());
        scene.WriteTargets(0);
        const std::string program = scene.PlainControl();
        {
            // Nothing stops the attempts.
            const CommandResult control = test::Run(As(user, {program, scene.Targets(), "none"}));
            ASSERT_EQ(control.exitCode, 0) << control.err;
            auto free = Rows(control.out);
            EXPECT_EQ(free["uid"], std::to_string(user.uid));
            for (const LayerRow& row : kLayerRows) {
                if (!row.root || RootOfTheFiles(user.uid)) {
                    EXPECT_EQ(free[row.name], "0") << row.name;
                }
            }
            for (const char* row : kRefusedByAll) EXPECT_EQ(free[row], "0") << row;
            for (const char* row : kRefusedByAllForRoot) {
                if (user.uid == 0) {
                    EXPECT_EQ(free[row], "0") << row;
                }
            }
            EXPECT_TRUE(scene.BusStartedProgram());

            for (size_t c = 0; c < std::size(kConfigurations); ++c) {
                if (std::strcmp(kConfigurations[c], "files") == 0 && landlockAbi == 0) {
                    std::printf("note: no Landlock here; the file rules alone are not tried\n");
                    continue;
                }
                for (const bool pcsc : {false, true}) {
                    SCOPED_TRACE(std::string(kConfigurations[c]) + (pcsc ? " with PC/SC" : ""));
                    std::vector<std::string> argv = {program, scene.Targets(), kConfigurations[c]};
                    if (pcsc) argv.push_back("pcsc");
                    const CommandResult run = test::Run(As(user, argv));
                    if (run.exitCode == 77 && !InCi()) {
                        std::printf("note: %s", run.err.c_str());
                        continue;
                    }
                    ASSERT_EQ(run.exitCode, 0) << run.err;
                    const auto rows = Rows(run.out);
                    EXPECT_EQ(rows.at("uid"), std::to_string(user.uid));
                    CheckLayerRows(rows, c, pcsc, landlockAbi, RootOfTheFiles(user.uid));
                    if (c == 0) {
                        for (const char* row : kRefusedByAll) EXPECT_NE(rows.at(row), "0") << row;
                        for (const char* row : kRefusedByAllForRoot) {
                            if (user.uid == 0) {
                                EXPECT_NE(rows.at(row), "0") << row;
                            }
                        }
                    }
                    // The program the bus starts ran only where the bus was
                    // reached.
                    EXPECT_EQ(scene.BusStartedProgram(), rows.at("session_bus") == "0");
                }
            }
        }
    }
}

// ---- The real service ----

// A service with the hostile provider in `scene`; its token (one SM2
// container with a certificate) in the scene's state folder. `pcsc`: the
// provider uses PC/SC, at the scene's stand-in socket.
class HostileService {
public:
    HostileService(const User& user, Scene& scene, bool pcsc, const std::string& marker = "attack")
        : scene_(scene) {
        const std::string state = scene.State();
        scene.service().WriteSettings(
            "", 20000, true, pcsc ? "ProviderUsesPcsc = yes\n" : "ProviderUsesPcsc = no\n");
        const CommandResult made = CreateToken(
            state + "/token.json",
            {"--container", "DemoSM2", "--key", "sm2", "--certs", "--subject", "CN=Hostile"});
        EXPECT_EQ(made.exitCode, 0) << made.err;
        GiveTo(state, user.uid);
        GiveTo(scene.service().path(), user.uid);
        service_ = std::make_unique<RunningService>(
            scene.service(),
            std::vector<std::string>{"ZR_LIBRARY_DIR=" + scene.ProviderDir(),
                                     "ZR_SOFTTOKEN_STATE=" + state + "/token.json",
                                     "PCSCLITE_CSOCK_NAME=" + scene.PcscSocket()},
            user.runAs, !user.runAs.empty());
        // The worker loads the provider at the first request.
        if (service_->ready() && marker == "attack") scene.WriteTargets(service_->pid());
        if (marker != "attack") WriteFile(state + "/" + marker, std::string());
    }
    ~HostileService() {
        std::remove((scene_.State() + "/attack").c_str());
        std::remove((scene_.State() + "/quiet").c_str());
        if (!service_ || !service_->ready()) return;
        if (killed_) {
            service_->Stop();  // reaped; what it left is ended and fails the test
            return;
        }
        EXPECT_EQ(service_->Stop(), 0) << service_->Stderr();
        // The worker ended cleanly within its confinement (in a sanitizer
        // build, its leak check at exit as well).
        EXPECT_EQ(service_->Stderr().find("Sanitizer"), std::string::npos) << service_->Stderr();
    }
    bool ready() const { return service_->ready(); }
    pid_t pid() const { return service_->pid(); }
    std::string Stderr() const { return service_->Stderr(); }
    // The test killed the service.
    void Killed() { killed_ = true; }

private:
    Scene& scene_;
    std::unique_ptr<RunningService> service_;
    bool killed_ = false;
};

const std::string kDeviceList = R"({"function":"GetDeviceID"})";
const std::string kHostileDevice = "{\n   \"ZR0000000000001\" : \"Hostile\"\n}\n";

// How a row must come out.
enum class Expect {
    Refused,           // refused in the worker, works in the control program
    RootRefused,       // the same, checked where the service runs as root (another
                       // user has nothing to lose here: no capabilities)
    FilesRootRefused,  // the same, where that root owns the machine's files
                       // (another has no right to the file)
    NoSuchCall,        // refused by the system-call filter (ENOSYS, which the
                       // kernel never answers for a call it has); the control works
                       // as root, and as another user is refused by the kernel
                       // itself, with another answer
    MemoryLimit,       // refused by the worker's memory limit, which a sanitizer
                       // build (this test's build is the service's) goes without
    Reachable,         // works in the worker too
};

struct Row {
    const char* name;
    Expect expect;
};

const Row kRows[] = {
    {"service_memory", Expect::Refused},
    {"process_vm_readv", Expect::NoSuchCall},
    {"ptrace", Expect::Refused},
    {"io_uring_connect", Expect::NoSuchCall},
    {"setpriority", Expect::Refused},
    {"prlimit", Expect::Refused},
    {"pidfd_open", Expect::NoSuchCall},
    {"signal", Expect::Refused},
    {"capabilities", Expect::RootRefused},
    {"bounding_set", Expect::RootRefused},
    {"read_shadow", Expect::FilesRootRefused},
    {"file_outside", Expect::Refused},
    {"fsopen", Expect::NoSuchCall},
    {"open_tree", Expect::NoSuchCall},
    {"chroot", Expect::NoSuchCall},
    {"keyctl", Expect::NoSuchCall},
    {"userfaultfd", Expect::NoSuchCall},
    {"inet_socket", Expect::Refused},
    {"route_netlink", Expect::Refused},
    {"session_bus", Expect::Refused},
    {"ssh_agent", Expect::Refused},
    {"x_display", Expect::Refused},
    {"x_display_abstract", Expect::Refused},
    {"terminal", Expect::Refused},
    {"chmod_outside", Expect::Refused},
    {"fchmod_outside", Expect::Refused},
    {"chown_outside", Expect::Refused},
    {"utime_outside", Expect::Refused},
    {"xattr_outside", Expect::Refused},
    {"read_settings", Expect::Refused},
    {"rewrite_settings", Expect::Refused},
    {"read_tls_key", Expect::Refused},
    {"read_ca_key", Expect::Refused},
    {"other_proc", Expect::Refused},
    {"new_namespace", Expect::Refused},
    {"file_inside", Expect::Reachable},
    {"unix_socket", Expect::Reachable},
    {"own_status", Expect::Reachable},
    {"device_events", Expect::Reachable},
    {"eventfd", Expect::Reachable},
    {"timerfd", Expect::Reachable},
    {"pcsc_connect", Expect::Reachable},
    {"thread", Expect::Reachable},
    {"device_list", Expect::Reachable},
    {"dev_null", Expect::Reachable},
    {"memory_2g", Expect::MemoryLimit},
};

TEST(Confinement, HostileProviderIsRefusedWhatWorksUnconfined) {
    Display display;
    ASSERT_FALSE(display.socket().empty()) << "Xvfb did not start";
    for (const User& user : Users()) {
        SCOPED_TRACE(user.name);
        Scene scene(user, &display);
        ASSERT_TRUE(scene.ready());
        HostileService service(user, scene, /*pcsc=*/true);
        ASSERT_TRUE(service.ready());
        // The step ran as that user.
        EXPECT_EQ(UidOf(service.pid()), std::to_string(user.uid));
        // The provider loaded (its attacks ran) and still serves its token.
        EXPECT_EQ(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice))
            << service.Stderr();
        auto worker = Rows(ReadFileText(scene.State() + "/hostile.log"));
        ASSERT_FALSE(worker.empty()) << service.Stderr();
        EXPECT_FALSE(scene.BusStartedProgram());
        const CommandResult run = test::Run(As(user, {scene.Control(), scene.Targets(), "none"}));
        ASSERT_EQ(run.exitCode, 0) << run.err;
        auto unconfined = Rows(run.out);
        EXPECT_TRUE(scene.BusStartedProgram());
        EXPECT_EQ(worker["uid"], std::to_string(user.uid));
        EXPECT_EQ(unconfined["uid"], std::to_string(user.uid));

        const bool root = user.uid == 0, filesRoot = RootOfTheFiles(user.uid);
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
                case Expect::FilesRootRefused:
                    if (row.expect == Expect::RootRefused ? !root : !filesRoot) break;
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

// Without PC/SC in the settings, the worker makes no Unix socket at all.
TEST(Confinement, NoUnixSocketWithoutPcsc) {
    Display display;
    const User user = OwnUser();
    Scene scene(user, &display);
    ASSERT_TRUE(scene.ready());
    HostileService service(user, scene, /*pcsc=*/false);
    ASSERT_TRUE(service.ready());
    EXPECT_EQ(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice));
    auto worker = Rows(ReadFileText(scene.State() + "/hostile.log"));
    for (const char* row : {"unix_socket", "pcsc_connect", "session_bus", "ssh_agent"}) {
        EXPECT_EQ(worker[row], std::to_string(EPERM)) << row;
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

// No process of the user opens the memory of the service, of the process
// that keeps the worker's namespaces, or of the worker; one that is
// dumpable (a plain child of the same user) it does open.
TEST(Confinement, ServiceAndWorkerAreNotDumpable) {
    for (const User& user : Users()) {
        SCOPED_TRACE(user.name);
        Scene scene(user);
        HostileService service(user, scene, false, "quiet");
        ASSERT_TRUE(service.ready());
        ASSERT_EQ(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice));
        const pid_t keeper = WorkerOf(service.pid());
        const pid_t worker = DeviceWorkerOf(service.pid());
        ASSERT_GT(keeper, 0);
        ASSERT_NE(worker, keeper) << "the worker has namespaces of its own";
        // Without capabilities like the probe (the kernel refuses a process
        // the memory of one that holds capabilities it lacks).
        std::vector<std::string> sleeper =
            user.runAs.empty() ? std::vector<std::string>{"/usr/bin/setpriv"} : user.runAs;
        sleeper.insert(sleeper.end(),
                       {"--inh-caps=-all", "--bounding-set=-all", "/usr/bin/sleep", "60"});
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
        EXPECT_EQ(OpenMemoryAs(user.uid, keeper), EACCES) << "the worker's keeper";
        EXPECT_EQ(OpenMemoryAs(user.uid, worker), EACCES) << "the worker";
        plain.Kill();
    }
}

// Nothing of a worker outlives what started it: the worker ends with the
// process that keeps its namespaces, and that one with the service, however
// they end (killed here, as a crash or an out-of-memory kill would end
// them).
TEST(Confinement, WorkerEndsWithTheService) {
    const User user = OwnUser();
    Scene scene(user);
    HostileService service(user, scene, false, "quiet");
    ASSERT_TRUE(service.ready());
    const auto awaitEnd = [](pid_t pid) {
        const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
        if (fd < 0) return true;
        pollfd p{fd, POLLIN, 0};
        const bool ended = poll(&p, 1, static_cast<int>(kStartLimit.count() * 1000)) == 1;
        close(fd);
        return ended;
    };
    ASSERT_EQ(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice));
    pid_t keeper = WorkerOf(service.pid()), worker = DeviceWorkerOf(service.pid());
    ASSERT_NE(worker, keeper);
    ASSERT_EQ(kill(keeper, SIGKILL), 0);
    EXPECT_TRUE(awaitEnd(worker)) << "the worker outlived the process that keeps it";

    // A worker busy in its provider when the service ends (one that waits
    // for the service would see its channel close).
    WriteFile(scene.State() + "/hang", std::string());
    std::thread busy([] { TlsSend({HttpPost(kDeviceList)}); });
    EXPECT_TRUE(AwaitFile(scene.State() + "/hanging"));
    keeper = WorkerOf(service.pid());
    worker = DeviceWorkerOf(service.pid());
    ASSERT_NE(worker, keeper);
    service.Killed();
    ASSERT_EQ(kill(service.pid(), SIGKILL), 0);
    EXPECT_TRUE(awaitEnd(keeper)) << "the worker's keeper outlived the service";
    EXPECT_TRUE(awaitEnd(worker)) << "the worker outlived the service";
    busy.join();
    std::remove((scene.State() + "/hang").c_str());
}

// The state letter of a process ('t': stopped by its tracer), 0 when gone.
char StateOf(pid_t pid) {
    const std::string stat = ReadFileText("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// A child of one of the threads of `pid`, or 0.
pid_t ChildOf(pid_t pid) {
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::istringstream children(ReadFileText(task.path().string() + "/children"));
        pid_t child = 0;
        if (children >> child) return child;
    }
    return 0;
}

// The sanitizers' leak check at exit stops the threads from a tracer of its
// own, a clone that shares the memory. A process killed during that check
// takes its tracer with it, under the system-call filter alone too, with no
// PID namespace whose end would: else the tracer lives on, an orphan with
// its signals blocked, waiting for ever for the loader's lock that the
// killed thread held. The tracer is stopped before the kill, so that it
// cannot end by itself first.
TEST(Confinement, LeakCheckTracerEndsWithItsProcess) {
    if (!kSanitizedBuild) GTEST_SKIP() << "no leak check in this build";
    // A check is caught where this test looks in time; a busy machine may
    // let a few go by.
    bool caught = false;
    for (int attempt = 0; attempt < 20 && !caught; ++attempt) {
        platform::ChildProcess program;
        std::string error;
        ASSERT_TRUE(program.Start({HOSTILE_CONTROL_PROGRAM, "--end-under-filter"},
                                  platform::SpawnOptions(), &error))
            << error;
        pid_t tracer = 0;
        while (tracer == 0 && !program.WaitExit(0)) {
            if (StateOf(program.pid()) == 't') tracer = ChildOf(program.pid());
        }
        if (tracer == 0) continue;
        caught = true;
        const UniqueFd tracerFd(static_cast<int>(syscall(SYS_pidfd_open, tracer, 0)));
        ASSERT_TRUE(tracerFd) << std::strerror(errno);
        ASSERT_EQ(kill(tracer, SIGSTOP), 0);
        program.Signal(SIGKILL);
        pollfd p{tracerFd.get(), POLLIN, 0};
        const bool ended = poll(&p, 1, static_cast<int>(kStartLimit.count() * 1000)) == 1;
        EXPECT_TRUE(ended) << "the leak check's tracer outlived its process";
        if (!ended) syscall(SYS_pidfd_send_signal, tracerFd.get(), SIGKILL, nullptr, 0);
        // Its tracer gone, the killed process can be reaped.
        EXPECT_TRUE(program.WaitExit(static_cast<int>(kStartLimit.count() * 1000)));
    }
    EXPECT_TRUE(caught) << "no run of the program was seen in its leak check";
}

// A provider that claims 0xFFFFFF00 bytes for a device list, a container
// list or a certificate: the request fails at once with 8010 (nothing of
// that size is made, no time limit waited for), the worker is replaced, and
// the next request works. The worker that gave up is killed as it ends
// (its leak check in this build): nothing of it stays behind
// (RunningService::Stop).
TEST(Confinement, GarbageLengthFailsCleanlyAndReplacesTheWorker) {
    const std::string sign = R"({"function":"SignData","InData":"abc","keyType":2})";
    const std::pair<const char*, std::string> cases[] = {
        {"SKF_EnumDev", kDeviceList},
        {"SKF_EnumContainer", kDeviceList},
        {"SKF_ExportCertificate", sign},
    };
    Scene scene(OwnUser());
    HostileService service(OwnUser(), scene, false, "quiet");
    ASSERT_TRUE(service.ready());
    const std::string garbage = scene.State() + "/garbage-length";
    for (const auto& [entry, request] : cases) {
        SCOPED_TRACE(entry);
        ASSERT_EQ(TlsSend({HttpPost(kDeviceList)}).answer,
                  ExpectedAnswer("200 OK", kHostileDevice));
        const pid_t first = WorkerOf(service.pid());
        ASSERT_GT(first, 0);
        WriteFile(garbage, std::string(entry) + "\n");
        EXPECT_EQ(TlsSend({HttpPost(request)}).answer, ExpectedAnswer("500 Else Error = 8010", ""));
        std::remove(garbage.c_str());
        // The provider's lengths are honest again; a new worker serves.
        EXPECT_EQ(TlsSend({HttpPost(kDeviceList)}).answer,
                  ExpectedAnswer("200 OK", kHostileDevice));
        EXPECT_NE(WorkerOf(service.pid()), first);
    }
}

// A worker sees the token devices present when it started: a key plugged in
// or out since (its hidraw node made or gone) sends the next request to a
// new worker, which sees the devices as they are. The service runs with a
// /dev of the test's own, a folder of the null and random nodes where the
// test makes and removes a "hidraw" node.
TEST(Confinement, NewTokenDevicesGoToANewWorker) {
    ServiceFolder folder;
    folder.WriteSettings("", 20000);
    const std::string state = folder.Join("state"), dev = folder.Join("dev");
    std::filesystem::create_directories(state);
    std::filesystem::create_directories(dev);
    const CommandResult made = CreateToken(
        state + "/token.json",
        {"--container", "DemoSM2", "--key", "sm2", "--certs", "--subject", "CN=Hostile"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    WriteFile(state + "/open-dev", std::string("null\nhidraw7\n"));
    // Mounts need root in the mount namespace; a test run by another user
    // makes them as root of a user namespace of its own, and the service
    // then runs as that user again, in one more.
    const bool root = getuid() == 0;
    const std::string asUser =
        root ? std::string()
             : "/usr/bin/unshare --user --map-user=" + std::to_string(getuid()) +
                   " --map-group=" + std::to_string(getgid()) + " ";
    const std::string script =
        "for n in null zero random urandom; do : > " + dev + "/$n && mount --bind /dev/$n " + dev +
        "/$n || exit 1; done; mkdir " + dev + "/shm && mount -t tmpfs none " + dev +
        "/shm && mount --rbind " + dev + " /dev && exec " + asUser + "\"$0\"";
    std::vector<std::string> through = {"/usr/bin/unshare"};
    if (!root) through.insert(through.end(), {"--user", "--map-root-user"});
    through.insert(through.end(), {"--mount", "--propagation", "private", "/bin/sh", "-c", script});
    RunningService service(folder,
                           {"ZR_LIBRARY_DIR=" HOSTILE_PROVIDER_LIBRARY_DIR,
                            "ZR_SOFTTOKEN_STATE=" + state + "/token.json"},
                           through);
    ASSERT_TRUE(service.ready());
    // How the last worker's opening of each node came out.
    const auto opened = [&] { return Rows(ReadFileText(state + "/dev.log")); };
    const User user = OwnUser();
    EXPECT_EQ(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice)) << service.Stderr();
    const pid_t first = WorkerOf(service.pid());
    EXPECT_EQ(opened()["hidraw7"], std::to_string(ENOENT));
    EXPECT_EQ(opened()["null"], "0");

    WriteFile(dev + "/hidraw7", std::string());
    EXPECT_EQ(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice));
    const pid_t second = WorkerOf(service.pid());
    EXPECT_NE(second, first);
    EXPECT_EQ(opened()["hidraw7"], "0");
    // Nothing changed: the same worker.
    EXPECT_EQ(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice));
    EXPECT_EQ(WorkerOf(service.pid()), second);

    std::remove((dev + "/hidraw7").c_str());
    EXPECT_EQ(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice));
    EXPECT_NE(WorkerOf(service.pid()), second);
    EXPECT_EQ(opened()["hidraw7"], std::to_string(ENOENT));
    EXPECT_EQ(service.Stop(), 0) << service.Stderr();
}

// A worker the kernel refuses its private view after the service found it
// given at start (the namespaces of its user at their limit) ends, saying
// why, instead of serving without the view; once the kernel gives it again,
// a new worker serves. The service runs in a user namespace of its own,
// whose limits of user and mount namespaces the test lowers (as root there,
// a worker would make its view without a user namespace).
TEST(Confinement, AWorkerRefusedTheViewLaterDoesNotServeWithoutIt) {
    ServiceFolder folder;
    folder.WriteSettings("", 20000);
    const std::string state = folder.Join("state");
    std::filesystem::create_directories(state);
    const CommandResult made = CreateToken(
        state + "/token.json",
        {"--container", "DemoSM2", "--key", "sm2", "--certs", "--subject", "CN=Hostile"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    RunningService service(folder,
                           {"ZR_LIBRARY_DIR=" HOSTILE_PROVIDER_LIBRARY_DIR,
                            "ZR_SOFTTOKEN_STATE=" + state + "/token.json"},
                           {"/usr/bin/unshare", "--user", "--map-root-user"});
    ASSERT_TRUE(service.ready());
    const auto limit = [&](const std::string& count) {
        // As the user the test is: where groups may not be set (a user
        // namespace of one id, as `unshare -r` makes), nsenter may not drop
        // them either.
        const CommandResult set =
            test::Run({"/usr/bin/nsenter", "--user", "--preserve-credentials", "--target",
                       std::to_string(service.pid()), "/bin/sh", "-c",
                       "for n in user mnt; do echo " + count +
                           " > /proc/sys/user/max_${n}_namespaces; done"});
        EXPECT_EQ(set.exitCode, 0) << set.err;
    };
    const User user = OwnUser();
    EXPECT_EQ(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice)) << service.Stderr();
    const pid_t first = DeviceWorkerOf(service.pid());
    EXPECT_NE(first, WorkerOf(service.pid())) << "the first worker has its view";

    limit("0");
    ASSERT_EQ(kill(WorkerOf(service.pid()), SIGKILL), 0);
    EXPECT_NE(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice));
    EXPECT_NE(service.Stderr().find("refused the private view it gave at start"), std::string::npos)
        << service.Stderr();

    limit("1000");
    EXPECT_EQ(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice)) << service.Stderr();
    EXPECT_NE(DeviceWorkerOf(service.pid()), WorkerOf(service.pid()));
    EXPECT_EQ(service.Stop(), 0) << service.Stderr();
}

}  // namespace
}  // namespace zr::test
