/*
 * Drives ServiceControl against FakeServiceManager, which plays the service manager, the event log
 * and the wait clock at once. Table tests build a fresh fake and control per row, seed a service
 * Svc and sometimes running dependents A and B, then check the return code and the non-query
 * actions, sleeps included. Time-outs are checked through the fake clock, so nothing really waits.
 * Real sockets and pipes check that the listening descriptor is closed exactly once.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "FakeServiceManager.h"
#include "certservice/server/extras/ServiceControl.h"
#include "platform/module/Module.h"
#include "platform/net/TcpSocket.h"

namespace zr {
namespace {

using platform::ServiceStartType;
using platform::ServiceState;
using test::FakeServiceManager;
using Strings = std::vector<std::string>;

constexpr ServiceState kStopped = ServiceState::Stopped;
constexpr ServiceState kRunning = ServiceState::Running;
constexpr ServiceState kStartPending = ServiceState::StartPending;
constexpr ServiceState kStopPending = ServiceState::StopPending;

// fcntl with F_GETFD returns -1 for a number that is not open, so this tells open from closed
// without touching the file.
bool IsOpen(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

struct ServiceControlTest : ::testing::Test {
    FakeServiceManager fake;
    // The same fake fills all three roles, so its calls list shows every interaction in one order.
    ServiceControl control{fake, fake, fake};
};

TEST_F(ServiceControlTest, StatusRecordStartsStoppedAndAcceptsStop) {
    const ServiceStatusRecord& s = control.status();
    EXPECT_EQ(s.serviceType, 16u);
    EXPECT_EQ(s.currentState, 1u);
    EXPECT_EQ(s.controlsAccepted, 1u);
    EXPECT_EQ(s.win32ExitCode + s.serviceSpecificExitCode + s.checkPoint + s.waitHint, 0u);
    // No listening socket is held until SetListenSocket gives one.
    EXPECT_EQ(control.listenSocket(), platform::kNoSocket);
}

TEST_F(ServiceControlTest, InstallCreatesAnAutomaticServiceOnce) {
    EXPECT_EQ(control.IsServiceInstalled(), 0);
    EXPECT_EQ(control.InstallService(), 1);
    ASSERT_EQ(fake.services.count("TarvelCertSrv"), 1u);
    const platform::ServiceDefinition& d = fake.services["TarvelCertSrv"].definition;
    EXPECT_EQ(d.description, "TarvelCert HTTP Service");
    EXPECT_EQ(d.programPath, platform::ExecutablePath());
    EXPECT_EQ(d.startType, ServiceStartType::Auto);
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The service is created to run from the directory the install was run in.
    EXPECT_EQ(d.workingDirectory, cwd);
    ASSERT_FALSE(d.environment.empty());
    // The first environment entry must set ZR_SYSROOT to an absolute path.
    EXPECT_EQ(d.environment[0].rfind("ZR_SYSROOT=/", 0), 0u) << d.environment[0];

    EXPECT_EQ(control.IsServiceInstalled(), 1);
    // A second install finds the service and succeeds without creating it again, as the single
    // Create in Actions shows.
    EXPECT_EQ(control.InstallService(), 1);
    EXPECT_EQ(fake.Actions(), Strings{"Create TarvelCertSrv"});
}

TEST_F(ServiceControlTest, InstallFailures) {
    fake.reachable = false;
    // An unreachable manager and a refused Create both give 0, and no service is left behind.
    EXPECT_EQ(control.InstallService(), 0);
    fake.reachable = true;
    fake.failing = {"Create"};
    EXPECT_EQ(control.InstallService(), 0);
    EXPECT_TRUE(fake.services.empty());
}

TEST_F(ServiceControlTest, UninstallStopsAndDeletes) {
    // Uninstalling a service that does not exist counts as success and changes nothing.
    EXPECT_EQ(control.UninstallService(), 1);  // not installed
    EXPECT_TRUE(fake.Actions().empty());

    fake.Add("TarvelCertSrv", kRunning);
    EXPECT_EQ(control.UninstallService(), 1);
    EXPECT_EQ(fake.services.count("TarvelCertSrv"), 0u);
    const Strings actions = fake.Actions();
    ASSERT_FALSE(actions.empty());
    // A running service is stopped before it is deleted; sleeps may come between.
    EXPECT_EQ(actions.front(), "Stop TarvelCertSrv");
    EXPECT_EQ(actions.back(), "Delete TarvelCertSrv");

    fake.Add("TarvelCertSrv", kStopped);
    fake.failing = {"Delete"};
    EXPECT_EQ(control.UninstallService(), 0);
}

// The listening socket is closed by a stop or an uninstall, and only once:
// a later routine must not close whatever took its number.
TEST_F(ServiceControlTest, ListeningSocketIsClosedOnce) {
    // Each entry is a routine that should close the socket; the loop then checks that later stop
    // handling leaves the reused number alone.
    const std::vector<std::pair<const char*, std::function<void()>>> closers = {
        {"stop control", [&] { EXPECT_EQ(control.ServiceControlHandler(1), 0); }},
        {"uninstall", [&] { control.UninstallService(); }},
        {"stop and dependents", [&] { control.StopServiceAndDependents(""); }},
    };
    for (const auto& [name, closeIt] : closers) {
        fake.Add("TarvelCertSrv", kRunning);
        const int sock = platform::CreateTcpSocket();
        ASSERT_GE(sock, 0);
        control.SetListenSocket(sock);
        closeIt();
        EXPECT_FALSE(IsOpen(sock)) << name;
        EXPECT_EQ(control.listenSocket(), platform::kNoSocket) << name;

        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        // dup2 puts the pipe's read end on the closed socket's number, so a second close by
        // control would hit the pipe.
        ASSERT_EQ(dup2(pipeFds[0], sock), sock);  // an unrelated file takes the number
        EXPECT_EQ(control.ServiceControlHandler(1), 0);
        control.StopServiceAndDependents("TarvelCertSrv");
        EXPECT_TRUE(IsOpen(sock)) << name;
        // Closes the pipe ends and the duplicate before the next routine, which reuses the
        // fixture's control.
        for (int fd : {sock, pipeFds[0], pipeFds[1]}) close(fd);
    }
}

TEST_F(ServiceControlTest, ControlHandlerPassesOtherControlsThrough) {
    const int sock = platform::CreateTcpSocket();
    control.SetListenSocket(sock);
    // Only code 1 is handled as a stop; every other code comes back unchanged and leaves the
    // socket open.
    for (uint32_t code : {0u, 2u, 3u, 4u, 5u, 128u}) {
        EXPECT_EQ(control.ServiceControlHandler(code), static_cast<int>(code));
    }
    EXPECT_TRUE(IsOpen(sock));
    EXPECT_EQ(control.ServiceControlHandler(1), 0);
    // The stop control puts currentState back to the value the record started with.
    EXPECT_EQ(control.status().currentState, 1u);
    EXPECT_FALSE(IsOpen(sock));
    EXPECT_TRUE(fake.calls.empty());  // the status handle is null: nothing is reported
}

TEST_F(ServiceControlTest, DeleteServiceByName) {
    using Script = std::deque<std::optional<platform::ServiceStatus>>;
    // st builds a status with the default 1000 ms wait hint.
    const auto st = [](ServiceState s) { return FakeServiceManager::Status(s); };
    // script holds the status answers after the stop request; result is DeleteServiceByName's
    // return and actions the expected non-query calls.
    struct Case {
        const char* what;
        std::string name;
        ServiceState state;
        Script script;
        bool refuseStop;
        int result;
        Strings actions;
    } const cases[] = {
        {"empty name", "", kRunning, {}, false, 0, {}},
        {"unknown", "Other", kRunning, {}, false, 0, {}},
        {"stops at once", "Svc", kRunning, {}, false, 1, {"Stop Svc", "Sleep 3000", "Delete Svc"}},
        {"stop refused: deleted as it is",
         "Svc",
         kStopped,
         {},
         true,
         1,
         {"Stop Svc", "Delete Svc"}},
        {"stop-pending for a while",
         "Svc",
         kRunning,
         {st(kStopPending), st(kStopPending), st(kStopped)},
         false,
         1,
         {"Stop Svc", "Sleep 3000", "Sleep 1000", "Sleep 1000", "Delete Svc"}},
        {"still running after the stop",
         "Svc",
         kRunning,
         {st(kRunning)},
         false,
         0,
         {"Stop Svc", "Sleep 3000"}},
        {"status not readable",
         "Svc",
         kRunning,
         {std::nullopt},
         false,
         0,
         {"Stop Svc", "Sleep 3000"}},
    };
    // In 'stop-pending for a while', the stop is followed by a fixed 3000 ms sleep, then one 1000
    // ms sleep (the default hint) per StopPending answer before Stopped lets the delete go ahead.
    // A refused stop on a stopped service skips the sleep and deletes; a service still running, or
    // whose status fails, is left undeleted with result 0.
    for (const Case& c : cases) {
        FakeServiceManager fake;
        ServiceControl control(fake, fake, fake);
        FakeServiceManager::Service& s = fake.Add("Svc", c.state);
        s.script = c.script;
        s.refuseStop = c.refuseStop;
        EXPECT_EQ(control.DeleteServiceByName(c.name), c.result) << c.what;
        EXPECT_EQ(fake.Actions(), c.actions) << c.what;
    }
}

// A service that never leaves stop-pending gives up after the stop time-out
// instead of polling for ever.
TEST_F(ServiceControlTest, DeleteGivesUpOnAServiceStuckStopping) {
    // The last script entry repeats, so the service answers StopPending to every query.
    fake.Add("Svc", kRunning).script = {FakeServiceManager::Status(kStopPending)};
    EXPECT_EQ(control.DeleteServiceByName("Svc"), 0);
    EXPECT_EQ(fake.services.count("Svc"), 1u);
    // The fixed 3000 ms wait comes first; the later polls, 1000 ms each here, then pass the stop
    // time-out by at most one step.
    EXPECT_GT(fake.now, 3000u + kServiceStopTimeoutMs);
    EXPECT_LE(fake.now, 3000u + kServiceStopTimeoutMs + 1000);
}

TEST_F(ServiceControlTest, StartServiceChecked) {
    using Script = std::deque<std::optional<platform::ServiceStatus>>;
    // st defaults to a 1000 ms hint and check point 0.
    const auto st = [](ServiceState s, uint32_t hint = 1000, uint32_t cp = 0) {
        return FakeServiceManager::Status(s, hint, cp);
    };
    // Result codes in the rows: 0 started or already running, 1 empty name, 2 manager unreachable,
    // 3 no such service, 4 status unreadable before the start, 5 start refused, 6 status
    // unreadable after it.
    struct Case {
        const char* what;
        std::string name;
        ServiceStartType type;
        Script script;
        std::set<std::string> failing;
        bool reachable;
        int result;
        Strings actions;
    } const cases[] = {
        {"empty name", "", ServiceStartType::Demand, {}, {}, true, 1, {}},
        {"no manager", "Svc", ServiceStartType::Demand, {}, {}, false, 2, {}},
        {"no service", "Other", ServiceStartType::Demand, {}, {}, true, 3, {}},
        {"status not readable", "Svc", ServiceStartType::Demand, {}, {"QueryStatus"}, true, 4, {}},
        {"already running", "Svc", ServiceStartType::Demand, {st(kRunning)}, {}, true, 0, {}},
        {"start refused", "Svc", ServiceStartType::Demand, {}, {"Start"}, true, 5, {"Start Svc"}},
        {"started", "Svc", ServiceStartType::Demand, {}, {}, true, 0, {"Start Svc"}},
        {"disabled: made automatic first",
         "Svc",
         ServiceStartType::Disabled,
         {},
         {},
         true,
         0,
         {"SetStartType Svc 2", "Start Svc"}},
        {"start type not readable: started anyway",
         "Svc",
         ServiceStartType::Demand,
         {},
         {"QueryStartType"},
         true,
         0,
         {"Start Svc"}},
        {"not readable after the start",
         "Svc",
         ServiceStartType::Demand,
         {st(kStopped), std::nullopt},
         {},
         true,
         6,
         {"Start Svc"}},
        // A tenth of the wait hint, at least 1 s and at most 10 s; a check
        // point that moves restarts the count.
        {"pending with progress",
         "Svc",
         ServiceStartType::Demand,
         {st(kStopped), st(kStartPending, 20000, 1), st(kStartPending, 20000, 2), st(kRunning)},
         {},
         true,
         0,
         {"Start Svc", "Sleep 2000", "Sleep 2000"}},
        {"short hint",
         "Svc",
         ServiceStartType::Demand,
         {st(kStopped), st(kStartPending, 0), st(kStartPending, 0)},
         {},
         true,
         0,
         {"Start Svc", "Sleep 1000"}},
        {"long hint",
         "Svc",
         ServiceStartType::Demand,
         {st(kStopped), st(kStartPending, 300000), st(kRunning)},
         {},
         true,
         0,
         {"Start Svc", "Sleep 10000"}},
        {"no progress within the hint",
         "Svc",
         ServiceStartType::Demand,
         {st(kStopped), st(kStartPending, 2500)},
         {},
         true,
         0,
         {"Start Svc", "Sleep 1000", "Sleep 1000", "Sleep 1000"}},
    };
    // The first script entry answers the query made before the start. Poll steps traced from the
    // rows: a 20000 ms hint gives 2000 ms, a 0 hint is raised to 1000 ms, and a 300000 ms hint is
    // capped at 10000 ms. With a 2500 ms hint and a check point that never moves, three 1000 ms
    // sleeps pass the hint and the wait ends, still returning 0.
    for (const Case& c : cases) {
        FakeServiceManager fake;
        ServiceControl control(fake, fake, fake);
        FakeServiceManager::Service& s = fake.Add("Svc", kStopped);
        s.startType = c.type;
        s.script = c.script;
        fake.failing = c.failing;
        fake.reachable = c.reachable;
        EXPECT_EQ(control.StartServiceChecked(c.name), c.result) << c.what;
        EXPECT_EQ(fake.Actions(), c.actions) << c.what;
    }
}

TEST_F(ServiceControlTest, StartServiceAndWaitStopsAtTheFirstFailure) {
    fake.Add("Svc", kStopped).startType = ServiceStartType::Disabled;
    // An unknown or empty name ends before any action.
    control.StartServiceAndWait("Other");
    control.StartServiceAndWait("");
    EXPECT_TRUE(fake.Actions().empty());
    fake.failing = {"Start"};
    control.StartServiceAndWait("Svc");
    EXPECT_EQ(fake.calls.back(), "Start Svc");  // no status query after a refused start
    fake.failing.clear();
    fake.calls.clear();
    control.StartServiceAndWait("Svc");
    EXPECT_EQ(fake.Actions(), Strings{"Start Svc"});  // the start type is left alone
    // With no script, the fake's Start sets Running directly.
    EXPECT_EQ(fake.services["Svc"].status.state, kRunning);
}

TEST_F(ServiceControlTest, AutoStart) {
    // result is EnsureAutoStart's return and after the start type left on Svc: only Disabled
    // becomes Auto, and 1 means no name, 3 type unreadable, 5 type not changeable.
    struct Case {
        const char* what;
        std::string name;
        ServiceStartType type;
        std::set<std::string> failing;
        int result;
        ServiceStartType after;
    } const cases[] = {
        {"no service named", "", ServiceStartType::Disabled, {}, 1, ServiceStartType::Disabled},
        {"disabled", "Svc", ServiceStartType::Disabled, {}, 0, ServiceStartType::Auto},
        {"on demand is left", "Svc", ServiceStartType::Demand, {}, 0, ServiceStartType::Demand},
        {"automatic", "Svc", ServiceStartType::Auto, {}, 0, ServiceStartType::Auto},
        {"not readable",
         "Svc",
         ServiceStartType::Disabled,
         {"QueryStartType"},
         3,
         ServiceStartType::Disabled},
        {"cannot change",
         "Svc",
         ServiceStartType::Disabled,
         {"SetStartType"},
         5,
         ServiceStartType::Disabled},
    };
    for (const Case& c : cases) {
        FakeServiceManager fake;
        ServiceControl control(fake, fake, fake);
        fake.Add("Svc", kStopped).startType = c.type;
        fake.failing = c.failing;
        EXPECT_EQ(control.EnsureAutoStart(c.name), c.result) << c.what;
        EXPECT_EQ(fake.services["Svc"].startType, c.after) << c.what;
    }

    // SetServiceAutoStart makes any start type automatic; an empty or
    // unknown name does nothing.
    fake.Add("Svc", kStopped).startType = ServiceStartType::Demand;
    // These calls go to the fixture's fake and control, not the per-row ones in the loop above, so
    // Actions holds only what they do.
    control.SetServiceAutoStart("");
    control.SetServiceAutoStart("Other");
    EXPECT_TRUE(fake.Actions().empty());
    control.SetServiceAutoStart("Svc");
    EXPECT_EQ(fake.services["Svc"].startType, ServiceStartType::Auto);
}

TEST_F(ServiceControlTest, StopServiceAndDependents) {
    using Script = std::deque<std::optional<platform::ServiceStatus>>;
    const auto st = [](ServiceState s, uint32_t hint = 1000) {
        return FakeServiceManager::Status(s, hint);
    };
    // actions lists the expected non-query calls and after the state Svc ends in; every row seeds
    // A and B as running dependents.
    struct Case {
        const char* what;
        ServiceState state;
        Script script;
        bool refuseStop;
        Strings actions;
        ServiceState after;
    } const cases[] = {
        {"running: dependents first",
         kRunning,
         {},
         false,
         {"Stop A", "Stop B", "Stop Svc"},
         kStopped},
        {"already stopped", kStopped, {}, false, {}, kStopped},
        {"stop-pending: waited for, not stopped again",
         kStopPending,
         {st(kStopPending, 700), st(kStopPending, 700), st(kStopped)},
         false,
         {"Sleep 700", "Sleep 700"},
         kStopped},
        {"stop refused", kRunning, {}, true, {"Stop A", "Stop B", "Stop Svc"}, kRunning},
        {"stopping slowly",
         kRunning,
         {st(kRunning), st(kStopPending, 500), st(kStopped)},
         false,
         {"Stop A", "Stop B", "Stop Svc", "Sleep 500"},
         kStopped},
    };
    // In 'stopping slowly' the first Running answer is the check before stopping, so A, B and then
    // Svc are stopped; the StopPending answer brings one sleep of its 500 ms hint before Stopped.
    // A service already stop-pending is neither stopped again nor are its dependents; it is waited
    // for in 700 ms sleeps.
    for (const Case& c : cases) {
        FakeServiceManager fake;
        ServiceControl control(fake, fake, fake);
        FakeServiceManager::Service& s = fake.Add("Svc", c.state);
        s.script = c.script;
        s.refuseStop = c.refuseStop;
        s.dependents = {"A", "B"};
        fake.Add("A", kRunning);
        fake.Add("B", kRunning);
        control.StopServiceAndDependents("Svc");
        EXPECT_EQ(fake.Actions(), c.actions) << c.what;
        EXPECT_EQ(fake.services["Svc"].status.state, c.after) << c.what;
    }
}

TEST_F(ServiceControlTest, StopGivesUpAfterTheTimeout) {
    // The Running answer with a 4000 ms hint repeats, so the wait runs in 4000 ms steps until the
    // stop time-out is passed by at most one step.
    fake.Add("Svc", kRunning).script = {FakeServiceManager::Status(kRunning, 4000)};
    control.StopServiceAndDependents("Svc");
    EXPECT_GT(fake.now, kServiceStopTimeoutMs);
    EXPECT_LE(fake.now, kServiceStopTimeoutMs + 4000);
}

TEST_F(ServiceControlTest, StopDependentServices) {
    // Stays Running with a 5000 ms hint on every query once set as a one-entry script.
    const auto stuck = FakeServiceManager::Status(kRunning, 5000);
    struct Case {
        const char* what;
        std::string service;
        std::function<void(FakeServiceManager&)> setup;
        int result;
        Strings actions;
    } const cases[] = {
        {"none", "Svc", [](FakeServiceManager& f) { f.services["Svc"].dependents.clear(); }, 1, {}},
        {"all stop", "Svc", [](FakeServiceManager&) {}, 1, {"Stop A", "Stop B"}},
        {"no service", "", [](FakeServiceManager&) {}, 0, {}},
        {"not listed",
         "Svc",
         [](FakeServiceManager& f) { f.failing = {"ActiveDependents"}; },
         0,
         {}},
        {"a dependent is gone", "Svc", [](FakeServiceManager& f) { f.services.erase("A"); }, 0, {}},
        {"a dependent refuses",
         "Svc",
         [](FakeServiceManager& f) { f.services["A"].refuseStop = true; },
         0,
         {"Stop A"}},
        {"a dependent never stops",
         "Svc",
         [stuck](FakeServiceManager& f) { f.services["A"].script = {stuck}; },
         0,
         {"Stop A", "Sleep 5000", "Sleep 5000", "Sleep 5000", "Sleep 5000", "Sleep 5000",
          "Sleep 5000", "Sleep 5000"}},
    };
    // A missing dependent gives no actions at all, so it is found by a query before any stop; a
    // refused or stuck A ends the run before B is stopped, the stuck one after seven 5000 ms
    // sleeps.
    for (const Case& c : cases) {
        FakeServiceManager fake;
        ServiceControl control(fake, fake, fake);
        fake.Add("Svc", kRunning).dependents = {"A", "B"};
        fake.Add("A", kRunning);
        fake.Add("B", kRunning);
        c.setup(fake);
        EXPECT_EQ(control.StopDependentServices(c.service), c.result) << c.what;
        EXPECT_EQ(fake.Actions(), c.actions) << c.what;
    }
}

TEST_F(ServiceControlTest, ReportServiceError) {
    // The text is formatted printf-style and logged with the service's name as its source.
    EXPECT_EQ(control.ReportServiceError("start failed: %d %s", 8003, "bind"), 1);
    ASSERT_EQ(fake.events.size(), 1u);
    EXPECT_EQ(fake.events[0].first, "TarvelCertSrv");
    EXPECT_EQ(fake.events[0].second, "start failed: 8003 bind");

    // A long text is cut to its 1024-byte buffer.
    const std::string longText(5000, 'x');
    EXPECT_EQ(control.ReportServiceError("%s", longText.c_str()), 1);
    // 5000 characters in, 1023 out: the 1024-byte buffer keeps one byte for the terminator.
    EXPECT_EQ(fake.events[1].second, std::string(1023, 'x'));

    // A text the log did not take is a failure.
    fake.failing = {"ReportError"};
    EXPECT_EQ(control.ReportServiceError("lost"), 0);
    // A refused report adds no event.
    EXPECT_EQ(fake.events.size(), 2u);
}

}  // namespace
}  // namespace zr
