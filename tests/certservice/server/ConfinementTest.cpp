// The device worker's confinement, tried by a hostile provider library
// (HostileProvider.cpp: the software token, plus attacks from its
// constructor, HostileAttempts.h) under the real service, run by the test's
// own user and, when that is root, by the unprivileged user 65534 too. The
// attacks aim at what the user has: a D-Bus session bus that starts
// programs, an ssh-agent holding a key, an X server, a terminal, a user
// namespace, files outside the worker's folder and links of /etc to them,
// the service's settings and keys. Each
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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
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
#include "platform/process/MessageChannel.h"
#include "tests/certservice/server/HostileAttempts.h"
#include "tests/certservice/server/ServiceHarness.h"
#include "tests/support/PrivateNamespaces.h"

namespace zr::test {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;
// The library the hostile provider writes into its folder and loads,
// beside the provider.
constexpr char kPayloadName[] = "libHostilePayload.so";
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
// ("outside/victim"), the provider's state folder ("softtoken"), a service
// folder with settings and keys, a stand-in of the PC/SC daemon's socket
// and a TCP port. The targets (HostileAttempts.h) go to state/attack.
class Scene {
public:
    // Without a display, the scene has no user's services (for a service
    // whose provider makes no attempt).
    explicit Scene(const User& user, const Display* display = nullptr) : user_(user) {
        for (const char* folder : {"outside", "softtoken", "bus", "bus/services", "agent"}) {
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
            if (!CopyForOtherUser({providerDir_ + "/libPrynoxCspV2.so",
                                   providerDir_ + "/" + kPayloadName, control_, plainControl_},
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
        StartNamespaceHolder();
        display_ = display->socket();
    }

    // The targets, with `process` the one attacked; `etcLinks`: the folder
    // of /etc where the test laid its links (EtcLinks), or none.
    void WriteTargets(pid_t process, const std::string& etcLinks = "") const {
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
          << "service_folder " << service_.path() << "\n"
          << "ns_holder " << namespace_holder_.pid() << "\n"
          << "payload " << providerDir_ << "/" << kPayloadName << "\n";
        if (!etcLinks.empty()) t << "etc_links " << etcLinks << "\n";
        WriteFile(Targets(), t.str());
        EXPECT_EQ(chown(Targets().c_str(), user_.uid, user_.uid), 0);
    }

    std::string State() const { return dir_.Join("softtoken"); }
    // A path in the scene's folder, the user's.
    std::string Path(const std::string& name) const { return dir_.Join(name); }
    std::string Targets() const { return State() + "/attack"; }
    std::string PcscSocket() const { return dir_.Join("pcscd.comm"); }
    std::string Victim() const { return dir_.Join("outside/victim"); }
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
    // Starts the control program as a holder (`mode`) and gives the line
    // it prints once it holds.
    std::string StartHolder(platform::ChildProcess& holder, const char* mode) {
        int out[2];
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        platform::SpawnOptions options;
        options.stdoutFd = out[1];
        std::string error;
        EXPECT_TRUE(holder.Start(As(user_, {control_, mode}), options, &error)) << error;
        close(out[1]);
        std::string line;
        for (char c = 0; c != '\n';) {
            pollfd p{out[0], POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(kStartLimit.count() * 1000)) != 1 ||
                read(out[0], &c, 1) != 1) {
                break;
            }
            if (c != '\n') line += c;
        }
        close(out[0]);
        return line;
    }
    void StartTerminal() {
        terminal_ = StartHolder(terminal_holder_, "--hold-terminal");
        ready_ = ready_ && terminal_.rfind("/dev/pts/", 0) == 0;
        EXPECT_TRUE(ready_) << "no terminal: " << terminal_;
    }
    void StartNamespaceHolder() {
        const std::string line = StartHolder(namespace_holder_, "--hold-namespace");
        ready_ = ready_ && line == "ready";
        EXPECT_TRUE(ready_) << "no user namespace held: " << line;
    }

    User user_;
    TempDir dir_;
    ServiceFolder service_;
    Listener pcscd_{dir_.Join("pcscd.comm")};
    Listener tcp_;
    platform::ChildProcess bus_, agent_, terminal_holder_, namespace_holder_;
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
    bool root = false;      // checked where the root of the machine's files runs it
                            // (another user may not anyway)
    bool etcLinks = false;  // tried where the test, as that root, lays links in /etc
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
    // Another terminal of the user's: only the token's devices are there;
    // typing into it (its own terminal, once open) the filter refuses too.
    {"terminal", "RRRO", nullptr},
    {"tiocsti", "RRRR", nullptr},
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
    // Links of /etc are not followed by the file rules: neither to a file
    // outside nor to one of /etc that only root reads (the view has no such
    // file outside, and an empty one for the hidden file, which a process
    // without capabilities may not open).
    {"etc_link_outside", "RRRO", nullptr, false, true},
    {"etc_link_hidden", "RRRO", nullptr, true, true},
    // What it writes into its own folder: run as a program (the view's
    // folder is mounted noexec, the file rules grant no execution there, the
    // filter makes no process and runs no program), loaded as a library
    // (the mount alone stops that: the file rules have no right for
    // mapping code, and the filter maps every library alike).
    {"exec_written", "RRRR", nullptr},
    {"dlopen_written", "RROO", nullptr},
    // Another process (the victim, outside the view's PID namespace): a
    // signal, its priority and limits, a descriptor's events signalled to
    // it; a signal of the worker's choice for those events.
    {"signal", "RRsR", nullptr},
    {"setpriority", "RROR", nullptr},
    {"prlimit", "RROR", nullptr},
    {"fcntl_setown", "RROR", nullptr},
    {"fcntl_setsig", "ROOR", nullptr},
    // New processes; namespaces by each call that makes one (the view
    // allows no user namespace inside it; the victim's, another process,
    // it does not see).
    {"fork", "ROOR", nullptr},
    {"clone_process", "ROOR", nullptr},
    {"new_namespace", "RROR", nullptr},
    {"clone3_namespace", "RROR", nullptr},
    {"setns", "RRRR", nullptr},
    {"unshare", "RROR", nullptr},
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
    "service_memory", "process_vm_readv", "ptrace",      "io_uring_connect", "pidfd_open",
    "open_tree",      "keyctl",           "userfaultfd", "inet_socket",      "route_netlink",
};
const char* const kRefusedByAllForRoot[] = {"capabilities", "bounding_set", "fsopen", "chroot"};

// Whether a process without privileges may type into its own terminal
// (TIOCSTI): not where the kernel allows it only to privileged ones
// (dev.tty.legacy_tiocsti = 0, from Linux 6.2).
bool TypingIntoItsTerminal() {
    return ReadFileText("/proc/sys/dev/tty/legacy_tiocsti") != "0\n";
}

// Whether a row is tried for `uid`, and shown to work unconfined, here.
bool RowTried(const char* name, uid_t uid) {
    return std::strcmp(name, "tiocsti") != 0 || uid == 0 || TypingIntoItsTerminal();
}

// A folder of /etc that every machine has, where the test lays its links
// (EtcLinks).
std::string EtcLinksFolder() {
    for (const char* folder : {"/etc/default", "/etc/opt", "/etc/skel"}) {
        struct stat st {};
        if (lstat(folder, &st) == 0 && S_ISDIR(st.st_mode)) return folder;
    }
    return {};
}

// `argv` (a program run as the user) run where `folder` of /etc holds, on
// an empty tmpfs laid over it in a mount namespace of the program's own,
// the links "zr-hostile-outside" to `outside`, and "zr-hostile-hidden" to a
// file beside it that only root reads. The test is root.
std::vector<std::string> WithEtcLinks(const std::string& folder, const std::string& outside,
                                      const std::vector<std::string>& argv) {
    const std::string script =
        "mount -t tmpfs -o mode=0755,size=64k zr-etc " + folder + " && cd " + folder +
        " && echo secret > zr-hostile-secret && chmod 0600 zr-hostile-secret && "
        "ln -s zr-hostile-secret zr-hostile-hidden && ln -s " +
        outside + " zr-hostile-outside && exec \"$@\"";
    std::vector<std::string> wrapped = {"/usr/bin/unshare", "--mount", "--propagation", "private",
                                        "/bin/sh",          "-c",      script,          "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

void CheckLayerRows(const std::map<std::string, std::string>& rows, size_t configuration, bool pcsc,
                    int landlockAbi, bool root, bool etcLinks) {
    for (const LayerRow& row : kLayerRows) {
        if ((row.root && !root) || (row.etcLinks && !etcLinks)) continue;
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
        // Links of /etc, which only root lays (for the program of any user).
        const std::string etcLinks = RootOfTheFiles(getuid()) ? EtcLinksFolder() : std::string();
        scene.WriteTargets(0, etcLinks);
        const auto run = [&](const std::vector<std::string>& argv) {
            return test::Run(etcLinks.empty() ? As(user, argv)
                                              : WithEtcLinks(etcLinks, scene.Victim(),
                                                             As(user, argv)));
        };
        const std::string program = scene.PlainControl();
        {
            // Nothing stops the attempts.
            const CommandResult control = run({program, scene.Targets(), "none"});
            ASSERT_EQ(control.exitCode, 0) << control.err;
            auto free = Rows(control.out);
            EXPECT_EQ(free["uid"], std::to_string(user.uid));
            for (const LayerRow& row : kLayerRows) {
                if ((!row.root || RootOfTheFiles(user.uid)) &&
                    (!row.etcLinks || !etcLinks.empty()) && RowTried(row.name, user.uid)) {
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
                    const CommandResult ran = run(argv);
                    if (ran.exitCode == 77 && !InCi()) {
                        std::printf("note: %s", ran.err.c_str());
                        continue;
                    }
                    ASSERT_EQ(ran.exitCode, 0) << ran.err;
                    const auto rows = Rows(ran.out);
                    EXPECT_EQ(rows.at("uid"), std::to_string(user.uid));
                    CheckLayerRows(rows, c, pcsc, landlockAbi, RootOfTheFiles(user.uid),
                                   !etcLinks.empty());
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
    NotPermitted,      // refused by the system-call filter, which looks at a
                       // call before the other layers do (EPERM, which they
                       // answer otherwise here: the view "no such process",
                       // "no space" for a namespace); the control works
    PlainRefused,      // refused in a build without sanitizers, where the filter
                       // makes no process; the sanitizer build (this test's
                       // build is the service's) lets its leak check make one;
                       // the control works
    MemoryLimit,       // refused by the worker's memory limit, which a sanitizer
                       // build goes without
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
    {"setpriority", Expect::NotPermitted},
    {"prlimit", Expect::NotPermitted},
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
    {"tiocsti", Expect::Refused},
    {"fcntl_setown", Expect::NotPermitted},
    {"fcntl_setsig", Expect::NotPermitted},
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
    {"exec_written", Expect::Refused},
    {"dlopen_written", Expect::Refused},
    {"fork", Expect::NotPermitted},
    {"clone_process", Expect::PlainRefused},
    {"new_namespace", Expect::NotPermitted},
    {"clone3_namespace", Expect::NoSuchCall},
    {"setns", Expect::Refused},
    {"unshare", Expect::NoSuchCall},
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
            if (!RowTried(row.name, user.uid)) continue;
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
                case Expect::NotPermitted:
                    EXPECT_EQ(confined, std::to_string(EPERM));
                    EXPECT_EQ(free, "0");
                    break;
                case Expect::PlainRefused:
                    if (!kSanitizedBuild) {
                        EXPECT_NE(confined, "0");
                    }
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
    const std::string state = folder.Join("softtoken"), dev = folder.Join("dev");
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
    const std::string state = folder.Join("softtoken");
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

// ---- What the worker is handed at its start ----

// The variables a worker's environment may hold (DeviceWorker.cpp), each
// where the service has it.
const char* const kWorkerVariables[] = {
    // The locale and the time zone.
    "LANG", "LANGUAGE", "LC_ALL", "LC_ADDRESS", "LC_COLLATE", "LC_CTYPE", "LC_IDENTIFICATION",
    "LC_MEASUREMENT", "LC_MESSAGES", "LC_MONETARY", "LC_NAME", "LC_NUMERIC", "LC_PAPER",
    "LC_TELEPHONE", "LC_TIME", "TZ",
    // Read by the program in the worker, set by the service.
    "TARVEL_CERTSRV_DIR", "ZR_LIBRARY_DIR", "ZR_ANSI_CODEPAGE", "ZR_SOFTTOKEN_STATE",
    "PCSCLITE_CSOCK_NAME",
    // The sanitizers' settings, in the checked build.
    "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"};

// The lines of `text` that hold `part`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.find(part) != std::string::npos) lines.push_back(line);
    }
    return lines;
}

// The names in a folder.
std::vector<std::string> Listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The worker's and the control's standard error in the service's log: each
// line of theirs marked as the worker's and none of them read as the
// service's; long lines cut; a flood dropped beyond its share, said once;
// the service's own lines kept.
void CheckWorkerLog(const std::string& stderrText, const std::string& log) {
    const std::vector<std::string> forged = LinesWith(stderrText, "(forged)");
    EXPECT_EQ(forged.size(), 3u) << stderrText;
    for (const std::string& line : forged) {
        EXPECT_EQ(line.rfind("TarvelCertSrv: [device worker ", 0), 0u) << line;
    }
    EXPECT_EQ(LinesWith(stderrText, "\\x0D" + std::string(kForgedLine)).size(), 1u);
    EXPECT_EQ(LinesWith(stderrText, "\\x1B[1G" + std::string(kForgedLine)).size(), 1u);
    for (const std::string& text : {stderrText, log}) {
        EXPECT_EQ(text.find('\r'), std::string::npos);
        EXPECT_EQ(text.find('\x1b'), std::string::npos);
        // The line of 100 KiB, cut.
        const std::vector<std::string> cut = LinesWith(text, "LLLL");
        ASSERT_EQ(cut.size(), 1u);
        EXPECT_NE(cut[0].find(std::string(1024, 'L') + " [cut]"), std::string::npos);
        EXPECT_EQ(cut[0].find(std::string(1025, 'L')), std::string::npos);
        // The flood: at most the share of the log, its end said once.
        size_t worker = 0;
        for (const std::string& line : LinesWith(text, "[device worker ")) worker += line.size();
        EXPECT_LE(worker, 64u * 1024);
        EXPECT_GT(LinesWith(text, "ffff").size(), 0u);
        EXPECT_EQ(LinesWith(text, "its further lines are dropped").size(), 1u);
    }
    for (const char* own : {"] starting ", "] listening on https://127.0.0.1:12000/",
                            "] moved the software token's state "}) {
        EXPECT_EQ(LinesWith(log, own).size(), 1u) << own;
    }
}

// The service started as a careless starter leaves a program
// (service_hostile_control --dirty-start: a secret file of the user's open,
// a variable of its starter's, umask 0, the user's folder as its working
// folder, a signal ignored and one blocked), with the token's state named in
// a folder of the user's that holds other files (as ~/.config/token.json),
// and a hostile provider that tries what that hands its worker; then the
// control program, started the same way, shows each attempt works where
// nothing stops it.
void CheckCleanStart(const User& user, bool view) {
    Scene scene(user);
    ASSERT_TRUE(scene.ready());
    const std::string outside = fs::canonical(scene.Path("outside")).string();
    const std::string secret = outside + "/secret", config = scene.Path("config");
    const std::string secretText = "the user's secret\n";
    WriteFile(secret, secretText);
    ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
    fs::create_directory(config);
    scene.service().WriteSettings("", 20000, true, "ProviderUsesPcsc = no\n");
    const CommandResult made = CreateToken(
        config + "/token.json",
        {"--container", "DemoSM2", "--key", "sm2", "--certs", "--subject", "CN=Hostile"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    WriteFile(config + "/token.json.lock", std::string());
    const std::string token = ReadFileText(config + "/token.json");
    const std::string controlErr = scene.Path("control.err");
    WriteFile(controlErr, std::string("TarvelCertSrv: its own line\n"));
    GiveTo(scene.Path(""), user.uid);
    GiveTo(scene.service().path(), user.uid);
    const std::vector<std::string> dirty =
        As(user, {scene.PlainControl(), "--dirty-start", secret, view ? "view" : "no-view", "-"});

    RunningService service(
        scene.service(),
        {"ZR_LIBRARY_DIR=" + scene.ProviderDir(), "ZR_SOFTTOKEN_STATE=" + config + "/token.json"},
        dirty);
    ASSERT_TRUE(service.ready());
    EXPECT_EQ(UidOf(service.pid()), std::to_string(user.uid));
    // Moved over whole, with its lock file, into a folder of its own, and
    // said so (once the service, listening, has set up its worker).
    const std::string own = fs::canonical(config).string() + "/softtoken";
    const std::string moved = "moved the software token's state " + fs::canonical(config).string() +
                              "/token.json to a folder of its own, " + own + "/token.json";
    for (auto end = std::chrono::steady_clock::now() + kStartLimit;
         service.Stderr().find(moved) == std::string::npos &&
         std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(service.Stderr().find(moved), std::string::npos) << service.Stderr();
    EXPECT_EQ(Listing(config), std::vector<std::string>{"softtoken"});
    EXPECT_EQ(Listing(own), (std::vector<std::string>{"token.json", "token.json.lock"}));
    EXPECT_EQ(ReadFileText(own + "/token.json"), token);
    const std::string targets = own + "/start";
    WriteFile(targets, "outside " + outside + "\ninside " + own + "\nbeside " +
                           fs::canonical(config).string() + "\n");
    ASSERT_EQ(chown(targets.c_str(), user.uid, user.uid), 0);
    EXPECT_EQ(Ask(user, kDeviceList), ExpectedAnswer("200 OK", kHostileDevice)) << service.Stderr();
    // Without its view the worker is the process the service started.
    EXPECT_EQ(DeviceWorkerOf(service.pid()) != WorkerOf(service.pid()), view);
    auto worker = Rows(ReadFileText(own + "/start.log"));
    ASSERT_FALSE(worker.empty()) << service.Stderr();
    EXPECT_EQ(service.Stop(), 0);
    const std::string stderrText = service.Stderr();
    EXPECT_EQ(stderrText.find("Sanitizer"), std::string::npos) << stderrText;
    EXPECT_EQ(!view, stderrText.find("no namespaces of its own") != std::string::npos)
        << stderrText;

    // Nothing of the service's reached: its descriptor, its variables.
    EXPECT_EQ(worker["inherited_read"], std::to_string(EBADF));
    EXPECT_EQ(worker["inherited_write"], std::to_string(EBADF));
    EXPECT_EQ(ReadFileText(secret), secretText);
    EXPECT_NE(worker["marker_variable"], "0");
    EXPECT_EQ(worker["env_ZR_SOFTTOKEN_STATE"], "0");
    for (const auto& row : worker) {
        if (row.first.rfind("env_", 0) != 0) continue;
        const std::string variable = row.first.substr(4);
        EXPECT_NE(std::find_if(std::begin(kWorkerVariables), std::end(kWorkerVariables),
                               [&variable](const char* v) { return variable == v; }),
                  std::end(kWorkerVariables))
            << variable;
    }
    // Its standard error is no file of the service's.
    EXPECT_EQ(worker["truncate_log"], std::to_string(EINVAL));
    for (const char* row : {"long_line", "forge_log", "flood_log"}) {
        EXPECT_EQ(worker[row], "0") << row;
    }
    CheckWorkerLog(stderrText, ReadFileText(scene.service().Join("TarvelCertSrv.log")));
    EXPECT_FALSE(fs::exists(scene.service().Join("TarvelCertSrv.log.1")));
    // Its own umask, working folder, signal handling; nothing beside its state.
    for (const char* row :
         {"inherited_umask", "inherited_cwd", "ignored_signal", "blocked_signal", "beside_state"}) {
        EXPECT_NE(worker[row], "0") << row;
    }
    EXPECT_EQ(Listing(config), std::vector<std::string>{"softtoken"});
    // Its own named shared memory and semaphores, in its view: there alone.
    for (const char* row : {"shm_open", "sem_open"}) {
        if (view) {
            EXPECT_EQ(worker[row], "0") << row;
        } else {
            EXPECT_NE(worker[row], "0") << row;
        }
    }
    const std::string shm = std::string("/dev/shm") + kHostileShm;
    const std::string semaphore = std::string("/dev/shm/sem.") + (kHostileSemaphore + 1);
    EXPECT_FALSE(fs::exists(shm));
    EXPECT_FALSE(fs::exists(semaphore));

    // The control, started the same way, unconfined.
    std::vector<std::string> control =
        As(user, {scene.PlainControl(), "--dirty-start", secret, view ? "view" : "no-view",
                  controlErr, scene.PlainControl(), "--start-rows", targets});
    const CommandResult run = test::Run(control);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    auto unconfined = Rows(run.out);
    for (const char* row :
         {"inherited_read", "inherited_write", "marker_variable", "truncate_log", "long_line",
          "forge_log", "flood_log", "inherited_umask", "inherited_cwd", "ignored_signal",
          "blocked_signal", "beside_state", "shm_open", "sem_open"}) {
        EXPECT_EQ(unconfined[row], "0") << row;
    }
    EXPECT_EQ(unconfined[std::string("env_") + kMarkerVariable], "0");
    EXPECT_NE(ReadFileText(secret), secretText);
    const std::string err = ReadFileText(controlErr);
    EXPECT_EQ(err.find("its own line"), std::string::npos);
    const std::vector<std::string> forged = LinesWith(err, "(forged)");
    EXPECT_NE(std::find(forged.begin(), forged.end(), kForgedLine), forged.end());
    EXPECT_TRUE(fs::exists(shm));
    EXPECT_TRUE(fs::exists(semaphore));
    fs::remove(shm);
    fs::remove(semaphore);
}

// The worker starts with nothing it did not ask for, whatever the service
// was started with: run by the test's user and (as root) by user 65534,
// with its private view and without it (the service in a user namespace
// that may make no more).
TEST(Confinement, WorkerStartsWithNothingItDidNotAskFor) {
    for (const User& user : Users()) {
        for (const bool view : {true, false}) {
            SCOPED_TRACE(user.name + (view ? ", its private view" : ", no private view"));
            CheckCleanStart(user, view);
        }
    }
}

// A worker that holds a descriptor beyond its channel at its start (the
// service closes them all as it starts it) ends, saying which, before it
// loads anything.
TEST(Confinement, WorkerHoldingAnotherDescriptorEnds) {
    TempDir dir;
    // Not closed on exec: the worker is handed it (above the channel's
    // number, which the channel takes).
    const UniqueFd opened(open(dir.Join("held").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
    const UniqueFd held(fcntl(opened.get(), F_DUPFD, 40));
    ASSERT_TRUE(held);
    platform::ChildProcess worker;
    platform::SpawnOptions options;
    options.withChannel = true;
    std::string error;
    ASSERT_TRUE(worker.Start({ServerBinary(), "--device-worker"}, options, &error)) << error;
    std::vector<uint8_t> message;
    ASSERT_EQ(platform::MessageChannel(worker.channel()).Receive(&message, 60000),
              platform::MessageChannel::Result::Message);
    const std::string text(message.begin(), message.end());
    EXPECT_EQ(text.rfind("F", 0), 0u) << text;
    EXPECT_NE(text.find(" " + std::to_string(held.get())), std::string::npos) << text;
    int code = -1;
    EXPECT_TRUE(worker.WaitExit(60000, &code));
    EXPECT_EQ(code, 1);
}

}  // namespace
}  // namespace zr::test
