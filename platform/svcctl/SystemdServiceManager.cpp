/*
 * Implements the service manager over systemd user units: unit files written into a per-user
 * folder, and "systemctl --user" commands run through an injected CommandRunner. Every name is
 * checked by IsValidName, given the ".service" suffix and passed after "--". Create validates the
 * definition and builds the unit text. It refuses any name systemd already knows, writes the file,
 * reloads systemd, then enables or masks the unit as the start type asks, and undoes the file when
 * a step fails. Queries read the first line of systemctl's text output and map it onto the
 * Windows-valued enums.
 */
#include "platform/svcctl/SystemdServiceManager.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <utility>

#include "platform/fileio/ReplaceFile.h"

namespace zr::platform {

namespace {

// Appended to a service name to form both the unit name and its file name.
constexpr char kUnitSuffix[] = ".service";

// Tab, newline and DEL count as control characters; bytes from 0x80 up pass, since c is unsigned.
bool HasControlCharacter(const std::string& s) {
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

// A value that systemd takes as it stands (up to specifiers): no control
// characters, nothing it would strip at the ends, no line continuation.
bool IsPlainValue(const std::string& s) {
    // "My service" passes; " x", "x " and "a\" fail, the last because a trailing backslash would
    // continue the line.
    if (s.empty() || HasControlCharacter(s)) return false;
    return s.front() != ' ' && s.back() != ' ' && s.back() != '\\';
}

// Only the leading slash is checked; "/a/../b" passes.
bool IsAbsolutePath(const std::string& s) {
    return !s.empty() && s.front() == '/' && !HasControlCharacter(s);
}

bool IsVariableName(const std::string& s) {
    // "PATH" and "_x1" pass; "1X" and "MY-VAR" fail.
    if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
    for (char c : s) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok) return false;
    }
    return true;
}

// "%" starts a specifier in every unit file value.
std::string EscapeSpecifiers(const std::string& s) {
    // "100%" becomes "100%%".
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

// A double-quoted word with C escapes (an Environment= assignment).
std::string Quote(const std::string& s) {
    // Specifiers are escaped first, then quotes and backslashes: a"b%c becomes "a\"b%%c".
    std::string out = "\"";
    for (char c : EscapeSpecifiers(s)) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// systemd refuses these in the program's path, however quoted; "$" is
// literal there.
bool IsExecutablePath(const std::string& s) {
    // ExecStart wraps the path in double quotes without escaping, so these characters are refused
    // outright.
    return IsAbsolutePath(s) && s.find_first_of("\"'\\") == std::string::npos;
}

// With no newline, find gives npos and the whole string is kept; otherwise the trailing newline
// from --value output is dropped.
std::string FirstLine(const std::string& s) {
    const size_t end = s.find('\n');
    return s.substr(0, end);
}

}  // namespace

// XDG_DATA_HOME counts only when absolute, then HOME; with neither, the result is empty and Create
// and Delete refuse.
std::string UserUnitFolder() {
    if (const char* d = std::getenv("XDG_DATA_HOME"); d != nullptr && d[0] == '/') {
        return std::string(d) + "/systemd/user";
    }
    if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') {
        return std::string(h) + "/.local/share/systemd/user";
    }
    return {};
}

CommandRunner DefaultCommandRunner() {
    return [](const std::vector<std::string>& argv) {
        return RunProgram(argv, kSystemCommandTimeoutMs);
    };
}

SystemdServiceManager::SystemdServiceManager(CommandRunner runner, std::string unitFolder)
    : runner_(std::move(runner)), unitFolder_(std::move(unitFolder)) {}

// The first character must be a letter or digit; later ones may also be "_", ".", "@" or "-".
// "zr-svc.1" passes, while "-x", "a b" and names over 200 characters fail.
bool SystemdServiceManager::IsValidName(const std::string& name) {
    if (name.empty() || name.size() > 200) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && (i == 0 || (c != '_' && c != '.' && c != '@' && c != '-'))) return false;
    }
    return true;
}

// Environment entries are checked while the text is built, so a bad entry after good ones still
// returns false with *text untouched.
bool SystemdServiceManager::UnitFileText(const ServiceDefinition& d, std::string* text) {
    if (!IsValidName(d.name) || !IsPlainValue(d.description) || !IsExecutablePath(d.programPath)) {
        return false;
    }
    if (!d.workingDirectory.empty() &&
        (!IsAbsolutePath(d.workingDirectory) || !IsPlainValue(d.workingDirectory))) {
        return false;
    }
    std::ostringstream unit;
    unit << "[Unit]\nDescription=" << EscapeSpecifiers(d.description) << "\n\n";
    unit << "[Service]\nType=simple\nExecStart=\"" << EscapeSpecifiers(d.programPath) << "\"\n";
    if (!d.workingDirectory.empty()) {
        unit << "WorkingDirectory=" << EscapeSpecifiers(d.workingDirectory) << "\n";
    }
    for (const std::string& entry : d.environment) {
        const size_t eq = entry.find('=');
        if (eq == std::string::npos || !IsVariableName(entry.substr(0, eq)) ||
            HasControlCharacter(entry)) {
            return false;
        }
        unit << "Environment=" << Quote(entry) << "\n";
    }
    // "enable" links the unit into default.target, which starts with the user's session.
    unit << "\n[Install]\nWantedBy=default.target\n";
    *text = unit.str();
    return true;
}

ProgramResult SystemdServiceManager::Systemctl(std::vector<std::string> args) {
    // The call runs as "systemctl --user <args>".
    args.insert(args.begin(), {kSystemctlPath, "--user"});
    return runner_(args);
}

bool SystemdServiceManager::SystemctlOk(std::vector<std::string> args) {
    const ProgramResult r = Systemctl(std::move(args));
    return r.ran && r.exitCode == 0;
}

std::string SystemdServiceManager::UnitPath(const std::string& name) const {
    return unitFolder_ + "/" + name + kUnitSuffix;
}

bool SystemdServiceManager::Connect() {
    // Any answer with exit code 0 means the user manager is reachable.
    return SystemctlOk({"show", "--property=Version", "--value"});
}

bool SystemdServiceManager::Exists(const std::string& name) {
    if (!IsValidName(name)) return false;
    const ProgramResult r =
        Systemctl({"show", "--property=LoadState", "--value", "--", name + kUnitSuffix});
    if (!r.ran || r.exitCode != 0) return false;
    const std::string state = FirstLine(r.out);
    // A masked unit still counts as existing, so Create will not write over it; "not-found" and
    // anything else do not.
    return state == "loaded" || state == "masked";
}

bool SystemdServiceManager::Create(const ServiceDefinition& definition) {
    std::string text;
    if (unitFolder_.empty() || !UnitFileText(definition, &text)) return false;
    // Never shadows or replaces a unit that exists, ours or another's.
    if (Exists(definition.name)) return false;
    const std::string path = UnitPath(definition.name);
    std::error_code ec;
    std::filesystem::create_directories(unitFolder_, ec);
    if (ec) return false;
    const ReplaceResult written =
        ReplaceFile(path, [&text](int fd) { return WriteAllAt(fd, text.data(), text.size(), 0); });
    if (written.stage != ReplaceResult::kDone) return false;

    const std::string unit = definition.name + kUnitSuffix;
    // The reload must come first so systemd sees the new file before enable or mask; Demand needs
    // no further step.
    bool ok = SystemctlOk({"daemon-reload"});
    if (ok && definition.startType == ServiceStartType::Auto) {
        ok = SystemctlOk({"enable", "--", unit});
    } else if (ok && definition.startType == ServiceStartType::Disabled) {
        ok = SystemctlOk({"mask", "--", unit});
    }
    if (!ok) {
        // Undoing a failed creation; the failure is what the caller hears.
        (void)unlink(path.c_str());
        (void)SystemctlOk({"daemon-reload"});
    }
    return ok;
}

bool SystemdServiceManager::Delete(const std::string& name) {
    if (!IsValidName(name) || unitFolder_.empty()) return false;
    const std::string path = UnitPath(name);
    // Only a unit whose file sits in our folder is deleted.
    if (access(path.c_str(), F_OK) != 0) return false;  // not a unit of ours
    const std::string unit = name + kUnitSuffix;
    // Both steps must succeed before the file is removed; a failure leaves the unit file in place.
    if (!SystemctlOk({"unmask", "--", unit}) || !SystemctlOk({"disable", "--", unit})) {
        return false;
    }
    if (unlink(path.c_str()) != 0) return false;
    // The reload's result is ignored: the file is already gone and the deletion stands.
    SystemctlOk({"daemon-reload"});
    return true;
}

bool SystemdServiceManager::QueryStartType(const std::string& name, ServiceStartType* type) {
    if (!IsValidName(name)) return false;
    // is-enabled exits non-zero for everything but "enabled": the text decides.
    const ProgramResult r = Systemctl({"is-enabled", "--", name + kUnitSuffix});
    if (!r.ran) return false;
    const std::string state = FirstLine(r.out);
    if (state == "enabled" || state == "enabled-runtime") {
        *type = ServiceStartType::Auto;
    } else if (state == "masked" || state == "masked-runtime") {
        *type = ServiceStartType::Disabled;
    } else if (state == "disabled" || state == "linked" || state == "linked-runtime" ||
               state == "static" || state == "indirect" || state == "alias") {
        *type = ServiceStartType::Demand;
    } else {
        // Any other text, such as "not-found" or empty output, leaves *type untouched.
        return false;
    }
    return true;
}

bool SystemdServiceManager::SetStartType(const std::string& name, ServiceStartType type) {
    if (!IsValidName(name)) return false;
    const std::string unit = name + kUnitSuffix;
    switch (type) {
        case ServiceStartType::Auto:
            // A masked unit cannot be enabled, so unmask comes first.
            return SystemctlOk({"unmask", "--", unit}) && SystemctlOk({"enable", "--", unit});
        case ServiceStartType::Demand:
            return SystemctlOk({"unmask", "--", unit}) && SystemctlOk({"disable", "--", unit});
        case ServiceStartType::Disabled:
            return SystemctlOk({"disable", "--", unit}) && SystemctlOk({"mask", "--", unit});
    }
    // Reached only for a value outside the enum's three members.
    return false;
}

bool SystemdServiceManager::Start(const std::string& name) {
    // "--no-block" makes systemctl return once the job is queued.
    return IsValidName(name) && SystemctlOk({"start", "--no-block", "--", name + kUnitSuffix});
}

bool SystemdServiceManager::Stop(const std::string& name) {
    return IsValidName(name) && SystemctlOk({"stop", "--no-block", "--", name + kUnitSuffix});
}

bool SystemdServiceManager::QueryStatus(const std::string& name, ServiceStatus* status) {
    if (!IsValidName(name)) return false;
    const ProgramResult r =
        Systemctl({"show", "--property=ActiveState", "--value", "--", name + kUnitSuffix});
    if (!r.ran || r.exitCode != 0) return false;
    const std::string state = FirstLine(r.out);
    ServiceStatus s;
    // checkPoint stays 0, and every state reports the same wait hint.
    s.waitHintMs = kSystemdWaitHintMs;
    if (state == "active" || state == "reloading") {
        s.state = ServiceState::Running;
    } else if (state == "activating") {
        s.state = ServiceState::StartPending;
    } else if (state == "deactivating") {
        s.state = ServiceState::StopPending;
    } else if (state == "inactive" || state == "failed") {
        s.state = ServiceState::Stopped;
    } else {
        // Any ActiveState text not listed here fails the query and leaves *status untouched.
        return false;
    }
    *status = s;
    return true;
}

bool SystemdServiceManager::ActiveDependents(const std::string& name,
                                             std::vector<std::string>* names) {
    if (!IsValidName(name)) return false;
    // The units that are stopped with this one: those that require it or are
    // bound to it.
    const ProgramResult r = Systemctl(
        {"show", "--property=RequiredBy", "--property=BoundBy", "--", name + kUnitSuffix});
    if (!r.ran || r.exitCode != 0) return false;
    std::vector<std::string> found;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::istringstream words(line.substr(eq + 1));
        std::string unit;
        while (words >> unit) {
            // sizeof counts the terminating NUL, so this is 8.
            const size_t suffixLen = sizeof kUnitSuffix - 1;
            // "foo.service" yields "foo"; a bare ".service" is skipped because its size is not
            // greater than the suffix.
            if (unit.size() <= suffixLen ||
                unit.compare(unit.size() - suffixLen, suffixLen, kUnitSuffix) != 0) {
                continue;  // targets, sockets...: not services
            }
            const std::string dependent = unit.substr(0, unit.size() - suffixLen);
            ServiceStatus status;
            // One failed status query fails the whole call and leaves *names untouched.
            if (!QueryStatus(dependent, &status)) return false;
            // Dependents that are starting, running or stopping are all counted.
            if (status.state != ServiceState::Stopped) found.push_back(dependent);
        }
    }
    *names = std::move(found);
    return true;
}

}  // namespace zr::platform
