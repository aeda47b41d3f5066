/*
 * Turns the end of a setup run into text: the sentence about undone changes in Simplified Chinese,
 * Traditional Chinese or English, the usage with its exit codes, and a failed action's message
 * built from its result code. A fixed table maps Windows error numbers and the installer's own
 * codes to sentences; ZrResultText looks codes up in it, first unwrapping an HRESULT that wraps a
 * Windows error. ZrActionFailureTolerated decides which failed actions a run goes on after.
 * Nothing keeps state apart from the function-local text tables.
 */
#include "Modules/ZrSetupAPI/source/ZrSetupOutcome.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "ZrError.h"
#include "ZrOs.h"

namespace zr::setup {
namespace {

// One row of kResultNames: a result code and the sentence ZrResultText returns for it.
struct ResultName {
    uint32_t code;
    const char* text;
};

// The Windows errors the stand-ins report, and the installer's own codes.
constexpr ResultName kResultNames[] = {
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {8, "Not enough memory is available."},
    {31, "A device attached to the system is not functioning."},
    {32, "The file is in use by another process."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {123, "The file name, folder name or volume label syntax is incorrect."},
    {145, "The folder is not empty."},
    {183, "The file already exists."},
    {193, "The file is not a valid program."},
    {206, "The file name or extension is too long."},
    {258, "The wait operation timed out."},
    {267, "The folder name is invalid."},
    {1009, "The registry is damaged."},
    {1013, "The registry cannot be written."},
    {ZR_ERR_BAD_DATA, "The data is malformed."},
    {ZR_ERR_INVALID_PARAM, "An argument is missing or out of range."},
    {ZR_ERR_NOT_FOUND, "Something the action needs was not found."},
    {ZR_ERR_NO_MEMORY, "Not enough memory is available."},
    {ZR_ERR_CANCELLED, "The run was cancelled."},
    {ZR_ERR_XML_NO_ATTRIBUTE, "An attribute that is needed is missing."},
    {ZR_ERR_XML_NO_ELEMENT, "An element that is needed is missing."},
    {ZR_ERR_XML_LOAD, "The XML text cannot be read or is not well formed."},
    {ZR_ERR_FAILED, "The operation failed."},
    {0xFFFFFFFFu, "No action of that name exists."},
};

// What an undone run says, in one language.
struct UndoneTexts {
    const char* undone;     // it started no program
    const char* ownUndone;  // it did: its own changes were undone, the programs' not
    const char* notUndone;  // the programs' changes, after a failure that names the rest
    const char* cancelled;
};

// The three tables are function-local statics built once, so the returned reference stays valid
// for the program's life; any language code other than the two Chinese ones gets English.
const UndoneTexts& UndoneTextsOf(int language) {
    static const UndoneTexts kSimplified{
        "所做的更改已撤销。",
        "安装程序自己所做的更改已撤销；它无法撤销它启动的以下程序自己所做的更改：",
        "安装程序无法撤销它启动的以下程序自己所做的更改：",
        "安装已取消。",
    };
    static const UndoneTexts kTraditional{
        "所做的變更已復原。",
        "安裝程式自己所做的變更已復原；它無法復原它啟動的以下程式自己所做的變更：",
        "安裝程式無法復原它啟動的以下程式自己所做的變更：",
        "安裝已取消。",
    };
    static const UndoneTexts kEnglish{
        "The changes were undone.",
        "The installer's own changes were undone; it cannot undo what the programs it started "
        "changed themselves:",
        "The installer cannot undo what the programs it started changed themselves:",
        "Setup cancelled.",
    };
    // The same choice as the script's texts: zh_cn, zh_tw, else en_us.
    if (language == static_cast<int>(ZR_LANG_CHINESE_SIMPLIFIED)) return kSimplified;
    if (language == static_cast<int>(ZR_LANG_CHINESE_OTHER)) return kTraditional;
    return kEnglish;
}

}  // namespace

std::string ZrUndoneText(const std::vector<std::string>& programs, bool undoFailed, int language) {
    // With no programs, undoFailed gives an empty string, since the failure already names what is
    // left, and otherwise the plain undone sentence; with programs, the matching lead is followed
    // by each program on its own line, indented two spaces.
    const UndoneTexts& t = UndoneTextsOf(language);
    // What a program of the run did, the installer cannot know: only its
    // own changes are said to be undone, as an installer's custom action
    // is undone only by an undo of its own.
    if (programs.empty()) return undoFailed ? std::string() : t.undone;
    std::string text = undoFailed ? t.notUndone : t.ownUndone;
    for (const std::string& p : programs) text += "\n  " + p;
    return text;
}

std::string ZrCancelledText(const std::vector<std::string>& programs, int language) {
    // With no program started the text is the fixed kCancelledText whatever the language;
    // otherwise the translated cancelled line, a newline, then ZrUndoneText without undoFailed, so
    // the own-changes-undone lead and the program list follow.
    if (programs.empty()) return kCancelledText;
    return std::string(UndoneTextsOf(language).cancelled) + "\n" +
           ZrUndoneText(programs, false, language);
}

std::string ZrSetupUsage(const std::string& program, bool dialog) {
    // "@" stands for the program's name.
    std::string t =
        "@: installs TarvelCertSrv, the local HTTPS service of the USB key, into the\n"
        "system root, or removes it. Everything it writes goes below the system root,\n"
        "a folder that stands for the Windows machine (C:\\ is <root>/drive_c).\n"
        "\n"
        "usage: @ [/S] [/ALLOWDOWNGRADE]\n"
        "       @ /UNINSTALL [/S]\n"
        "       @ --help | -h | /?\n"
        "\n"
        "  /S, /SILENT, -S    no window and no questions\n"
        "  /ALLOWDOWNGRADE    install even over a newer installed version\n"
        "  /UNINSTALL         remove the installed product (its Uninstall.exe does so\n"
        "                     without a switch)\n"
        "  --help, -h, /?     this text\n"
        "\n"
        "Environment:\n"
        "  ZR_SYSROOT    the system root; when unset, $XDG_DATA_HOME/zr-sysroot, else\n"
        "                ~/.local/share/zr-sysroot (the program says which it uses)\n"
        "  LANG          the language of the texts (zh_CN.UTF-8 or zh_TW.UTF-8: Chinese)\n";
    // The DISPLAY line and, further down, exit code 8 appear only for the dialog builds.
    if (dialog) t += "  DISPLAY       the X display the window opens on (/S needs none)\n";
    t += "  ZR_TOOL_DIR   a folder of stand-in system tools (zr-regedit, zr-regsvr32) to\n"
         "                use instead of the ones the setup file carries\n"
         "\n"
         "Before it does anything the program checks its whole file against the digest\n"
         "it was packed with (which shows that the file is whole, not who made it). It\n"
         "refuses a setup script that names any path but a Windows path (C:\\...), so\n"
         "that nothing outside the system root is read, written or started; a system\n"
         "root, temporary folder or any folder on their way that is not owned by you\n"
         "or root, or that other users may write to (unless the sticky bit keeps them\n"
         "to their own files); and any symbolic link below the system root.\n"
         "\n"
         "Exit codes:\n"
         "  0  done\n"
         "  1  failed: an action failed, or a folder was refused or cannot be written\n"
         "     (the message names it); the installer's own changes were undone (the\n"
         "     message names the programs it started, whose own changes it cannot undo)\n"
         "  2  a command line it does not take (this text is printed), or an\n"
         "     uninstaller copy that could not start\n"
         "  3  the setup file is damaged, or its payload or setup script cannot be\n"
         "     used (a path it names is refused, say); nothing was installed\n"
         "  4  another installer of the product is running\n"
         "  5  cancelled (Cancel, Ctrl-C, SIGTERM, SIGHUP) or No to a question; the\n"
         "     installer's own changes were undone (the programs it started are named)\n"
         "  6  a newer version is installed and /S was given without /ALLOWDOWNGRADE\n";
    if (dialog) t += "  8  no display to show the window on (and no /S)\n";
    t += "  9  failed or cancelled, and some of what the run changed could not be\n"
         "     undone (the message names each change that is still there)\n";
    // The next search starts after the inserted name, so an '@' inside the name is not replaced
    // again and the loop ends; with program "setup", "usage: @ [/S]" becomes "usage: setup [/S]",
    // and an empty name just removes each '@'.
    for (size_t at = t.find('@'); at != std::string::npos; at = t.find('@', at + program.size())) {
        t.replace(at, 1, program);
    }
    return t;
}

bool ZrWantsHelp(int argc, char** argv) {
    // Starts at 1 to skip the program's own name; a help argument anywhere among the others is
    // enough.
    for (int i = 1; i < argc; ++i) {
        const std::string_view a = argv[i];
        if (a == "--help" || a == "-h" || a == "/?") return true;
    }
    return false;
}

bool ZrActionFailureTolerated(const char16_t* actionName, uint32_t result) {
    // Success is always tolerated. A null name reads as empty and matches no name below, so its
    // failures stop the run. DelRegister is forgiven only result 2; the four names after it are
    // forgiven any nonzero result.
    if (result == 0) return true;
    const std::u16string_view name = actionName != nullptr ? actionName : u"";
    if (name == u"DelRegister") return result == 2;
    return name == u"AddTrustedSite" || name == u"DelTrustedSite" || name == u"KillProcess" ||
           name == u"SetAppTaskScheduler";
}

std::string ZrResultText(uint32_t result) {
    // An HRESULT of a Windows error says what the error says.
    const uint32_t plain = (result & 0xFFFF0000u) == 0x80070000u ? result & 0xFFFFu : result;
    // Linear scan; the first row with the code wins, and a code with no row gives the generic
    // failed sentence.
    for (const ResultName& r : kResultNames) {
        if (r.code == plain) return r.text;
    }
    return "The operation failed.";
}

// Example: description "Copy files", result 5 and no detail give "Copy files: Access is denied.
// (0x00000005)".
std::string ZrActionFailureText(const std::string& description, uint32_t result,
                                const std::string& detail) {
    // "0x", eight hex digits and the terminator take 11 bytes, so 16 holds any 32-bit result.
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", result);
    // The action's own words where it has them; the Windows text of the
    // code only where it has none.
    return description + ": " + (detail.empty() ? ZrResultText(result) : detail) + " (" + code +
           ")";
}

}  // namespace zr::setup
