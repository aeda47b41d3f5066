/*
 * Reads and rewrites the "name = value" lines of machine.conf under the system root. ReadLines
 * splits the whole file into lines and SplitLine parses one of them. MachineSetting scans all
 * lines for the name. SetMachineSetting replaces matching lines, appends the entry when none
 * matched, and writes the joined text back in one ReplaceFile call.
 */
#include "platform/sysroot/MachineSettings.h"

#include <cerrno>
#include <vector>

#include "base/AsciiCase.h"
#include "platform/fileio/ReadWholeFile.h"
#include "platform/fileio/ReplaceFile.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::platform {
namespace {

std::string Trim(std::string_view s) {
    size_t b = 0;
    size_t e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r')) --e;
    return std::string(s.substr(b, e - b));
}

std::string SettingsPath() {
    return RootSubPath("machine.conf");
}

// The file's lines (none for a missing file); false when it cannot be read.
bool ReadLines(const std::string& path, std::vector<std::string>* lines) {
    lines->clear();
    std::string text;
    int err = 0;
    // A missing file (ENOENT) is success with no lines. Any other read failure is false, so a
    // caller never takes an unreadable file for an empty one.
    if (!ReadWholeFile(path, &text, &err)) return err == ENOENT;
    // A final newline adds no empty line, since the loop stops once at reaches the end. Text with
    // two newlines in a row gives an empty line between its neighbours.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const size_t stop = end == std::string::npos ? text.size() : end;
        lines->push_back(text.substr(at, stop - at));
        at = stop + 1;
    }
    return true;
}

// Splits "name = value"; false for comments and lines without "=".
bool SplitLine(const std::string& line, std::string* name, std::string* value) {
    const std::string t = Trim(line);
    if (t.empty() || t[0] == '#') return false;
    // Only the first '=' splits, so "k = a=b" gives name "k" and value "a=b".
    const size_t eq = t.find('=');
    if (eq == std::string::npos) return false;
    *name = Trim(std::string_view(t).substr(0, eq));
    *value = Trim(std::string_view(t).substr(eq + 1));
    return true;
}

}  // namespace

std::string MachineSetting(std::string_view name, std::string_view fallback) {
    std::vector<std::string> lines;
    std::string n;
    std::string v;
    std::string found(fallback);
    if (!ReadLines(SettingsPath(), &lines)) return found;
    for (const std::string& line : lines) {
        // There is no early exit, so with the name on several lines the last one wins.
        if (SplitLine(line, &n, &v) && EqualsNoCase(n, name)) found = v;
    }
    return found;
}

bool SetMachineSetting(std::string_view name, std::string_view value) {
    if (!EnsureSystemRoot()) return false;
    const std::string path = SettingsPath();
    // A file that exists but cannot be read is not replaced by one that
    // holds this setting alone.
    std::vector<std::string> lines;
    if (!ReadLines(path, &lines)) return false;
    const std::string entry = std::string(name) + " = " + std::string(value);
    bool replaced = false;
    std::string n;
    std::string v;
    for (auto& line : lines) {
        // Every matching line becomes the same entry; comments and other lines are kept as they
        // were.
        if (SplitLine(line, &n, &v) && EqualsNoCase(n, name)) {
            line = entry;
            replaced = true;
        }
    }
    if (!replaced) lines.push_back(entry);
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return ReplaceFile(path, [&text](int fd) {
               return WriteAllAt(fd, text.data(), text.size(), 0);
           }).stage == ReplaceResult::kDone;
}

bool IsAdministrator() {
    // A missing file or line gives "yes". Any other value, such as "no" or "on", gives false.
    const std::string v = MachineSetting("Administrator", "yes");
    for (const char* yes : {"1", "yes", "true"}) {
        if (EqualsNoCase(v, yes)) return true;
    }
    return false;
}

}  // namespace zr::platform
