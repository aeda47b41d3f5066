// The systemd back end, with a runner that records the command lines and
// answers them: nothing here reaches the system's service manager.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/svcctl/SystemdEventLog.h"
#include "platform/svcctl/SystemdServiceManager.h"
#include "tests/support/TestSupport.h"

namespace zr::platform {
namespace {

using Argv = std::vector<std::string>;

// A result for a program that ran, with its exit code and standard output.
ProgramResult Answer(int exitCode, const std::string& out = "") {
    ProgramResult r;
    r.ran = true;
    r.exitCode = exitCode;
    r.out = out;
    return r;
}

// The default result, which these tests use for a program that could not be run at all.
ProgramResult NotRun() {
    return ProgramResult{};
}

// Stands in for running programs: each argv the manager passes is logged in order and answered
// from the front of the queue. Once the queue is empty, every call gets exit 0 with no output, so
// a case queues only the answers it cares about.
struct Recorder {
    std::vector<Argv> argvs;
    std::deque<ProgramResult> answers;  // the default once used up: exit 0, no output
    CommandRunner runner() {
        // The runner captures this, so the Recorder must outlive any manager holding it; each test
        // declares it before the manager, so it is destroyed after.
        return [this](const Argv& argv) {
            argvs.push_back(argv);
            if (answers.empty()) return Answer(0);
            ProgramResult r = answers.front();
            answers.pop_front();
            return r;
        };
    }
};

// Every expected systemctl call runs the absolute path against the user's service manager through
// --user.
Argv Ctl(std::initializer_list<std::string> args) {
    Argv argv{"/usr/bin/systemctl", "--user"};
    argv.insert(argv.end(), args);
    return argv;
}

// Calls take the bare name TarvelCertSrv, and the command lines must carry it with ".service"
// added.
const std::string kUnit = "TarvelCertSrv.service";

// Each row runs one call on a fresh manager against its queued answers and checks both the
// returned flag and the exact command lines, including the "--" that keeps the unit name from
// being read as an option.
TEST(SystemdServiceManager, CommandLines) {
    // The rows trace the rules. Exists is true for LoadState loaded or masked, and false for
    // not-found or when systemctl did not run. Start and Stop use --no-block. SetStartType runs
    // two calls: unmask then enable for Auto, unmask then disable for Demand, disable then mask
    // for Disabled. It stops after the first call that fails.
    struct Case {
        const char* what;
        std::function<bool(SystemdServiceManager&)> call;
        std::deque<ProgramResult> answers;
        bool result;
        std::vector<Argv> argvs;
    } const cases[] = {
        {"connect",
         [](auto& m) { return m.Connect(); },
         {Answer(0, "252\n")},
         true,
         {Ctl({"show", "--property=Version", "--value"})}},
        {"no manager",
         [](auto& m) { return m.Connect(); },
         {Answer(1)},
         false,
         {Ctl({"show", "--property=Version", "--value"})}},
        {"exists",
         [](auto& m) { return m.Exists("TarvelCertSrv"); },
         {Answer(0, "loaded\n")},
         true,
         {Ctl({"show", "--property=LoadState", "--value", "--", kUnit})}},
        {"masked exists",
         [](auto& m) { return m.Exists("TarvelCertSrv"); },
         {Answer(0, "masked\n")},
         true,
         {Ctl({"show", "--property=LoadState", "--value", "--", kUnit})}},
        {"not found",
         [](auto& m) { return m.Exists("TarvelCertSrv"); },
         {Answer(0, "not-found\n")},
         false,
         {Ctl({"show", "--property=LoadState", "--value", "--", kUnit})}},
        {"systemctl did not run",
         [](auto& m) { return m.Exists("TarvelCertSrv"); },
         {NotRun()},
         false,
         {Ctl({"show", "--property=LoadState", "--value", "--", kUnit})}},
        {"start",
         [](auto& m) { return m.Start("TarvelCertSrv"); },
         {},
         true,
         {Ctl({"start", "--no-block", "--", kUnit})}},
        {"start refused",
         [](auto& m) { return m.Start("TarvelCertSrv"); },
         {Answer(5)},
         false,
         {Ctl({"start", "--no-block", "--", kUnit})}},
        {"stop",
         [](auto& m) { return m.Stop("TarvelCertSrv"); },
         {},
         true,
         {Ctl({"stop", "--no-block", "--", kUnit})}},
        {"automatic",
         [](auto& m) { return m.SetStartType("TarvelCertSrv", ServiceStartType::Auto); },
         {},
         true,
         {Ctl({"unmask", "--", kUnit}), Ctl({"enable", "--", kUnit})}},
        {"on demand",
         [](auto& m) { return m.SetStartType("TarvelCertSrv", ServiceStartType::Demand); },
         {},
         true,
         {Ctl({"unmask", "--", kUnit}), Ctl({"disable", "--", kUnit})}},
        {"disabled",
         [](auto& m) { return m.SetStartType("TarvelCertSrv", ServiceStartType::Disabled); },
         {},
         true,
         {Ctl({"disable", "--", kUnit}), Ctl({"mask", "--", kUnit})}},
        {"stops at the first refusal",
         [](auto& m) { return m.SetStartType("TarvelCertSrv", ServiceStartType::Auto); },
         {Answer(1)},
         false,
         {Ctl({"unmask", "--", kUnit})}},
        {"dependents",
         [](auto& m) {
             // RequiredBy and BoundBy name four units. default.target is not a service and is
             // never queried. The three services are asked for their ActiveState in order. web-a
             // (active) and b@x (deactivating) are kept without ".service", while idle (inactive)
             // is dropped.
             std::vector<std::string> names;
             return m.ActiveDependents("TarvelCertSrv", &names) &&
                    names == std::vector<std::string>{"web-a", "b@x"};
         },
         {Answer(0, "RequiredBy=web-a.service default.target\nBoundBy=idle.service b@x.service\n"),
          Answer(0, "active\n"), Answer(0, "inactive\n"), Answer(0, "deactivating\n")},
         true,
         {Ctl({"show", "--property=RequiredBy", "--property=BoundBy", "--", kUnit}),
          Ctl({"show", "--property=ActiveState", "--value", "--", "web-a.service"}),
          Ctl({"show", "--property=ActiveState", "--value", "--", "idle.service"}),
          Ctl({"show", "--property=ActiveState", "--value", "--", "b@x.service"})}},
        {"no dependents",
         [](auto& m) {
             // The list starts with a stale entry, so this row shows that ActiveDependents clears
             // it rather than appending.
             std::vector<std::string> names{"stale"};
             return m.ActiveDependents("TarvelCertSrv", &names) && names.empty();
         },
         {Answer(0, "RequiredBy=\nBoundBy=\n")},
         true,
         {Ctl({"show", "--property=RequiredBy", "--property=BoundBy", "--", kUnit})}},
    };
    // A fresh Recorder per row keeps one row's answers and command lines out of the next.
    for (const Case& c : cases) {
        Recorder rec;
        rec.answers = c.answers;
        SystemdServiceManager m(rec.runner(), "/nonexistent");
        EXPECT_EQ(c.call(m), c.result) << c.what;
        EXPECT_EQ(rec.argvs, c.argvs) << c.what;
    }
}

// ActiveState maps as the rows show: active and reloading to Running, activating to StartPending,
// deactivating to StopPending, inactive and failed to Stopped. Any other text, empty output or a
// nonzero exit fails the query.
TEST(SystemdServiceManager, StatesAndStartTypes) {
    struct StateCase {
        ProgramResult answer;
        bool ok;
        ServiceState state;
    } const states[] = {
        {Answer(0, "active\n"), true, ServiceState::Running},
        {Answer(0, "reloading\n"), true, ServiceState::Running},
        {Answer(0, "activating\n"), true, ServiceState::StartPending},
        {Answer(0, "deactivating\n"), true, ServiceState::StopPending},
        {Answer(0, "inactive\n"), true, ServiceState::Stopped},
        {Answer(0, "failed\n"), true, ServiceState::Stopped},
        {Answer(0, "maintenance\n"), false, ServiceState::Stopped},
        {Answer(0, ""), false, ServiceState::Stopped},
        {Answer(1, "active\n"), false, ServiceState::Stopped},
    };
    for (const StateCase& c : states) {
        Recorder rec;
        rec.answers = {c.answer};
        SystemdServiceManager m(rec.runner(), "/nonexistent");
        ServiceStatus status;
        EXPECT_EQ(m.QueryStatus("TarvelCertSrv", &status), c.ok) << c.answer.out;
        if (c.ok) {
            EXPECT_EQ(status.state, c.state) << c.answer.out;
            // Every successful status carries kSystemdWaitHintMs as its wait hint.
            EXPECT_EQ(status.waitHintMs, kSystemdWaitHintMs);
        }
        // Whatever the answer, exactly one show call is made.
        EXPECT_EQ(rec.argvs, std::vector<Argv>{
                                 Ctl({"show", "--property=ActiveState", "--value", "--", kUnit})});
    }

    // is-enabled exits 1 for everything but "enabled": its text decides.
    struct TypeCase {
        ProgramResult answer;
        bool ok;
        ServiceStartType type;
    } const types[] = {
        {Answer(0, "enabled\n"), true, ServiceStartType::Auto},
        {Answer(1, "disabled\n"), true, ServiceStartType::Demand},
        {Answer(1, "linked\n"), true, ServiceStartType::Demand},
        {Answer(1, "masked\n"), true, ServiceStartType::Disabled},
        {Answer(1, ""), false, ServiceStartType::Demand},
        {NotRun(), false, ServiceStartType::Demand},
    };
    // enabled maps to Auto, disabled and linked to Demand, masked to Disabled; empty text or a
    // program that did not run fails the query.
    for (const TypeCase& c : types) {
        Recorder rec;
        rec.answers = {c.answer};
        SystemdServiceManager m(rec.runner(), "/nonexistent");
        // type starts at Demand and the failing rows expect Demand, so a failed query must leave
        // type as Demand.
        ServiceStartType type = ServiceStartType::Demand;
        EXPECT_EQ(m.QueryStartType("TarvelCertSrv", &type), c.ok) << c.answer.out;
        EXPECT_EQ(type, c.type) << c.answer.out;
        EXPECT_EQ(rec.argvs, std::vector<Argv>{Ctl({"is-enabled", "--", kUnit})});
    }
}

// A name that is not a plain unit name never reaches systemctl, where it
// could be read as an option or a path.
TEST(SystemdServiceManager, RefusesNamesThatAreNotUnitNames) {
    // The names cover the empty name, option-like names, path parts, a blank, a semicolon, a
    // backslash escape, a leading dot, a line end and a wildcard.
    for (const std::string name :
         {"", "-h", "--now", "../x", "a/b", "a b", "a;b", "a\\x2d", ".x", "a\nb", "x*"}) {
        Recorder rec;
        test::TempDir dir;
        SystemdServiceManager m(rec.runner(), dir.path());
        ServiceStatus status;
        ServiceStartType type;
        std::vector<std::string> names;
        ServiceDefinition d;
        d.name = name;
        d.description = "x";
        d.programPath = "/bin/true";
        // The || chain stops at the first call that returns true, but that alone fails the
        // expectation, and rec.argvs then shows whether any call reached systemctl.
        EXPECT_FALSE(m.Exists(name) || m.Start(name) || m.Stop(name) || m.Delete(name) ||
                     m.QueryStatus(name, &status) || m.QueryStartType(name, &type) ||
                     m.SetStartType(name, ServiceStartType::Auto) ||
                     m.ActiveDependents(name, &names) || m.Create(d))
            << name;
        EXPECT_TRUE(rec.argvs.empty()) << name;
    }
    // A template instance with "@" is a valid name.
    EXPECT_TRUE(SystemdServiceManager::IsValidName("TarvelCertSrv"));
    EXPECT_TRUE(SystemdServiceManager::IsValidName("getty@tty1"));
}

// The working folder and the environment values hold blanks, a quote, a backslash and percent
// signs, so every escape UnitFileText makes shows up in the expected text.
ServiceDefinition Definition(const std::string& program) {
    ServiceDefinition d;
    d.name = "TarvelCertSrv";
    d.description = "TarvelCert HTTP Service";
    d.programPath = program;
    d.workingDirectory = "/srv/tarvel 100%";
    d.environment = {"ZR_SYSROOT=/home/u/zr root", "ZR_SOFTTOKEN_STATE=/t/\"q\"\\%s.json"};
    d.startType = ServiceStartType::Auto;
    return d;
}

TEST(SystemdServiceManager, UnitFileText) {
    std::string text;
    ASSERT_TRUE(SystemdServiceManager::UnitFileText(Definition("/opt/my app/50%$HOME"), &text));
    EXPECT_EQ(text,
              "[Unit]\n"
              "Description=TarvelCert HTTP Service\n"
              "\n"
              "[Service]\n"
              "Type=simple\n"
              "ExecStart=\"/opt/my app/50%%$HOME\"\n"
              "WorkingDirectory=/srv/tarvel 100%%\n"
              "Environment=\"ZR_SYSROOT=/home/u/zr root\"\n"
              "Environment=\"ZR_SOFTTOKEN_STATE=/t/\\\"q\\\"\\\\%%s.json\"\n"
              "\n"
              "[Install]\n"
              "WantedBy=default.target\n");

    // What a unit file cannot hold is refused, not written half-right.
    const std::vector<std::pair<const char*, std::function<void(ServiceDefinition&)>>> bad = {
        {"relative program", [](auto& d) { d.programPath = "bin/TarvelCertSrv"; }},
        {"quote in program", [](auto& d) { d.programPath = "/opt/a\"b"; }},
        {"backslash in program", [](auto& d) { d.programPath = "/opt/a\\b"; }},
        {"apostrophe in program", [](auto& d) { d.programPath = "/opt/a'b"; }},
        {"line end in program", [](auto& d) { d.programPath = "/opt/a\nExecStartPre=/x"; }},
        {"relative folder", [](auto& d) { d.workingDirectory = "srv"; }},
        {"folder ending in a blank", [](auto& d) { d.workingDirectory = "/srv/a "; }},
        {"line end in description", [](auto& d) { d.description = "a\n[Service]"; }},
        {"continued description", [](auto& d) { d.description = "a\\"; }},
        {"empty description", [](auto& d) { d.description = ""; }},
        {"no variable name", [](auto& d) { d.environment = {"=x"}; }},
        {"no assignment", [](auto& d) { d.environment = {"ZR_SYSROOT"}; }},
        {"bad variable name", [](auto& d) { d.environment = {"A B=x"}; }},
        {"line end in a value", [](auto& d) { d.environment = {"A=x\nExecStart=/y"}; }},
    };
    // Each row breaks one field of a valid definition. The program must be absolute, with no
    // quote, backslash, apostrophe or line end. The folder must be absolute, without a trailing
    // blank. The description must be non-empty, one line and not end in a backslash. Each variable
    // needs a valid name, "=" and a one-line value.
    for (const auto& [what, change] : bad) {
        ServiceDefinition d = Definition("/opt/TarvelCertSrv");
        change(d);
        EXPECT_FALSE(SystemdServiceManager::UnitFileText(d, &text)) << what;
    }
}

// systemd's own reading of the file we write: the program it names is the
// one we meant, odd characters and all.
TEST(SystemdServiceManager, SystemdAcceptsTheUnitFile) {
    // The program path holds a blank, % and $, and the file is made executable, so systemd-analyze
    // verify checks that the quoted ExecStart names this very file.
    test::TempDir dir;
    const std::string program = dir.Join("my app 100%$x");
    test::WriteFile(program, "#!/bin/true\n");
    ASSERT_EQ(chmod(program.c_str(), 0755), 0);
    ServiceDefinition d = Definition(program);
    // The working folder is set to the temporary one, which exists.
    d.workingDirectory = dir.path();
    std::string text;
    ASSERT_TRUE(SystemdServiceManager::UnitFileText(d, &text));
    test::WriteFile(dir.Join("zrverify.service"), text);
    const test::CommandResult ok =
        test::Run({"/usr/bin/systemd-analyze", "verify", dir.Join("zrverify.service")});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;

    // The oracle notices a path that does not name the program.
    ASSERT_TRUE(SystemdServiceManager::UnitFileText(Definition(program + "-other"), &text));
    // A path to no file must fail verify with "not executable", so the first pass shows the path
    // was read, not skipped.
    test::WriteFile(dir.Join("zrverify.service"), text);
    const test::CommandResult wrong =
        test::Run({"/usr/bin/systemd-analyze", "verify", dir.Join("zrverify.service")});
    EXPECT_NE(wrong.exitCode, 0);
    EXPECT_NE(wrong.err.find("not executable"), std::string::npos) << wrong.err;
}

// Create asks for LoadState first and goes on only for not-found. It then writes exactly
// UnitFileText's output into the folder it was given, reloads the daemon and enables the unit for
// Auto.
TEST(SystemdServiceManager, CreateWritesTheUnitAndEnablesIt) {
    test::TempDir dir;
    const std::string folder = dir.Join("units");
    const std::string unitFile = folder + "/" + kUnit;
    ServiceDefinition d = Definition("/opt/TarvelCertSrv");
    std::string text;
    ASSERT_TRUE(SystemdServiceManager::UnitFileText(d, &text));

    Recorder rec;
    rec.answers = {Answer(0, "not-found\n")};
    SystemdServiceManager m(rec.runner(), folder);
    ASSERT_TRUE(m.Create(d));
    EXPECT_EQ(test::ReadFileText(unitFile), text);
    EXPECT_EQ(rec.argvs, (std::vector<Argv>{
                             Ctl({"show", "--property=LoadState", "--value", "--", kUnit}),
                             Ctl({"daemon-reload"}),
                             Ctl({"enable", "--", kUnit}),
                         }));

    // An existing unit of that name, ours or another's, is never replaced.
    rec.argvs.clear();
    // A loaded unit is refused after the one query, and the changed description never reaches the
    // file.
    rec.answers = {Answer(0, "loaded\n")};
    d.description = "changed";
    EXPECT_FALSE(m.Create(d));
    EXPECT_EQ(test::ReadFileText(unitFile), text);
    EXPECT_EQ(rec.argvs.size(), 1u);

    // Deleting: only a unit whose file is in our folder; unmasked, disabled,
    // removed.
    rec.argvs.clear();
    // Delete unmasks, disables and reloads, and the file is gone. A second Delete fails before any
    // systemctl call, and so does one for dbus, whose file is not in this folder.
    EXPECT_TRUE(m.Delete("TarvelCertSrv"));
    EXPECT_EQ(access(unitFile.c_str(), F_OK), -1);
    EXPECT_EQ(rec.argvs,
              (std::vector<Argv>{Ctl({"unmask", "--", kUnit}), Ctl({"disable", "--", kUnit}),
                                 Ctl({"daemon-reload"})}));
    rec.argvs.clear();
    EXPECT_FALSE(m.Delete("TarvelCertSrv"));
    EXPECT_FALSE(m.Delete("dbus"));
    EXPECT_TRUE(rec.argvs.empty());

    // A unit that cannot be enabled is taken back.
    rec.answers = {Answer(0, "not-found\n"), Answer(0), Answer(1)};
    d.description = "TarvelCert HTTP Service";
    // The answers are not-found, a reloaded daemon, then a failed enable; Create then removes the
    // file and reloads again.
    EXPECT_FALSE(m.Create(d));
    EXPECT_EQ(access(unitFile.c_str(), F_OK), -1);
    EXPECT_EQ(rec.argvs.back(), Ctl({"daemon-reload"}));

    // On demand: nothing to enable; disabled: masked.
    for (const auto& [type, last] : std::vector<std::pair<ServiceStartType, Argv>>{
             {ServiceStartType::Demand, Ctl({"daemon-reload"})},
             {ServiceStartType::Disabled, Ctl({"mask", "--", kUnit})}}) {
        // Each Create is followed by a Delete, so the next row again finds no unit file.
        rec.argvs.clear();
        rec.answers = {Answer(0, "not-found\n")};
        d.startType = type;
        ASSERT_TRUE(m.Create(d));
        EXPECT_EQ(rec.argvs.back(), last);
        ASSERT_TRUE(m.Delete("TarvelCertSrv"));
    }
}

// logger is run with a tag, priority user.err and "--", so a message starting with -n is taken as
// text and not as an option. A nonzero exit, or a program that did not run, makes ReportError
// false.
TEST(SystemdEventLog, OneErrorEntryThroughLogger) {
    Recorder rec;
    SystemdEventLog log(rec.runner());
    EXPECT_TRUE(log.ReportError("TarvelCertSrv", "-n start failed"));
    EXPECT_EQ(rec.argvs, (std::vector<Argv>{{"/usr/bin/logger", "--tag", "TarvelCertSrv",
                                             "--priority", "user.err", "--", "-n start failed"}}));
    rec.answers = {Answer(1)};
    EXPECT_FALSE(log.ReportError("TarvelCertSrv", "x"));
    rec.answers = {NotRun()};
    EXPECT_FALSE(log.ReportError("TarvelCertSrv", "x"));
}

}  // namespace
}  // namespace zr::platform
