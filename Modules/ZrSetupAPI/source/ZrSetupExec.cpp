/*
 * Drives one installer run through an order of calls. HandleCmdLine picks the mode from the
 * switches or from the executable's name; for the uninstall launcher it replaces the process with
 * a temporary copy of the checked setup file. HandleSetupResources makes a private, randomly named
 * package folder, extracts the checked payload into it, hands the payload to ZrPackageFiles and
 * loads and checks the script from memory, which fills the product code and version that
 * CheckInstalledVersion, and SetInstance by default, read. failure_ holds the reason for the last
 * failed step, and packageExitCode_ tells how a package failure ends the program. Clear releases
 * the instance lock, the package view and the folder (deleting it when this engine made it), then
 * removes the running uninstaller when the mode and flags call for it.
 */
#include "Modules/ZrSetupAPI/source/ZrSetupExec.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/BaseAPI_File.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_Prodcut.h"
#include "Modules/ZrSetupAPI/source/MemExtractFiles.h"
#include "Modules/ZrSetupAPI/source/ZrPackageFiles.h"
#include "Modules/ZrSetupAPI/source/ZrSetupFile.h"
#include "Modules/ZrSetupAPI/source/ZrSetupOutcome.h"
#include "Modules/ZrSetupBase/source/ZrProcessUtil.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrError.h"
#include "ZrLib.h"
#include "ZrOs.h"
#include "ZrRand.h"
#include "base/AsciiCase.h"
#include "platform/kobjects/InstanceLock.h"
#include "platform/process/ChildProcess.h"
#include "platform/process/OwnImage.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/sysroot/TrustedFolders.h"
#include "platform/text/TextCodec.h"
#include "platform/winfile/NewFiles.h"

namespace zr::setup {
namespace {

// A random number printed as eight hexadecimal digits in a name.
uint32_t RandomNameNumber() {
    uint8_t b[4] = {};
    // The four random bytes are joined high byte first: 12 34 56 78 gives 0x12345678, printed as
    // "12345678".
    ZrGetRand(b, sizeof b);
    return static_cast<uint32_t>(b[0]) << 24 | static_cast<uint32_t>(b[1]) << 16 |
           static_cast<uint32_t>(b[2]) << 8 | b[3];
}

// A failure's reason: the refusal of the path walk when there was one
// (naming the folder or link), else the result's own words.
std::string PathRefusalOr(uint32_t rc) {
    const std::string refusal = platform::LastPathRefusal();
    // The path walk's refusal text, when there is one, takes precedence over the generic text for
    // rc.
    return refusal.empty() ? ZrResultText(rc) : "refused: " + refusal;
}

}  // namespace

CZrSetupExec::CZrSetupExec() {
    ZrCommonLibInit();
    selfDeleteAllowed_ = 1;
    uninstallCopy_ = 0;
    factory_ = new CZrActionFactory();
    const std::string temp = platform::TempPath();
    // Relative paths used later in the process resolve under the temporary folder; an empty temp
    // path leaves the current folder as it is.
    if (!temp.empty()) platform::SetCurrentFolder(temp);
    cancel_.store(0);
    char uuid[64] = {};
    ZrGenUuid(uuid, sizeof uuid);
    // The UUID text is converted from the ANSI code page to UTF-8 and also recorded as the run's
    // instance id.
    instanceUuid_ = CZrString(uuid, kCpAcp, kCpUtf8);
    info_.instanceId = instanceUuid_;
    language_ = 1;
    uint32_t language = 1;
    // Language 1 stays when the system language cannot be read.
    if (ZrOsGetLanguage(&language) == ZR_OK) language_ = static_cast<int>(language);
}

CZrSetupExec::~CZrSetupExec() {
    delete factory_;
    factory_ = nullptr;
    Clear();
    ZrCommonLibRelease();
}

ZrCmdLine CZrSetupExec::ParseCmdLine(const std::vector<std::string>& args) {
    ZrCmdLine c;
    // Starts at 1 to skip the program name.
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // Computed first so that a second mode switch is skipped below instead of being reported
        // as unknown.
        const bool modeSwitch = EqualsNoCase(a, "/UNINSTALL") ||
                                EqualsNoCase(a, "/UNINSTALL_COPY") || EqualsNoCase(a, "/REPAIR") ||
                                EqualsNoCase(a, "/UPGRADE");
        if (EqualsNoCase(a, "/SILENT") || EqualsNoCase(a, "/S") || EqualsNoCase(a, "-S")) {
            c.silent = 1;
        } else if (EqualsNoCase(a, "/ALLOWDOWNGRADE")) {
            c.allowDowngrade = 1;
        } else if (!modeSwitch) {
            // Only the first unknown argument is named; parsing goes on so /S and /ALLOWDOWNGRADE
            // still count.
            if (c.error.empty()) c.error = "unknown switch '" + a + "'";
        } else if (c.mode != -1) {
            // For "/UNINSTALL /REPAIR" the mode stays uninstall and /REPAIR is ignored, so the
            // refusal below does not apply.
            continue;  // the first mode switch wins
        } else if (EqualsNoCase(a, "/UNINSTALL")) {
            c.mode = kModeUninstall;
        } else if (EqualsNoCase(a, "/UNINSTALL_COPY")) {
            c.uninstallCopy = 1;
            c.mode = kModeUninstall;
        } else if (EqualsNoCase(a, "/REPAIR")) {
            c.mode = kModeRepair;
        } else if (EqualsNoCase(a, "/UPGRADE")) {
            c.mode = kModeUpgrade;
        }
    }
    // The script has no action list for these modes: run the setup file
    // without a switch, which repairs the same version and upgrades an older one.
    if (c.error.empty() && (c.mode == kModeRepair || c.mode == kModeUpgrade)) {
        c.error = std::string(c.mode == kModeRepair ? "/REPAIR" : "/UPGRADE") +
                  " is not supported: run the setup file without a switch; it repairs the "
                  "same version and upgrades an older one";
    }
    return c;
}

int CZrSetupExec::HandleCmdLine(int* exitNow) {
    // Arguments given through SetArguments take the place of the process's own.
    const std::vector<std::string> args = args_.empty() ? platform::ProcessArguments() : args_;
    std::string line;
    for (const std::string& a : args) line += (line.empty() ? "" : " ") + a;
    ZR_SETUP_LOG(ZR_LOG_TRACE, "CZrSetupExec::HandleCmdLine()->Command line: %s.", line.c_str());
    *exitNow = 0;
    const ZrCmdLine parsed = ParseCmdLine(args);
    silent_ = info_.silent = parsed.silent;
    cmdMode_ = parsed.mode;
    uninstallCopy_ = parsed.uninstallCopy;
    allowDowngrade_ = parsed.allowDowngrade;
    // Reset on each call; only the uninstall.exe branch below turns it off.
    selfDeleteAllowed_ = 1;
    cmdLineError_ = parsed.error;
    if (!cmdLineError_.empty()) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "CZrSetupExec::HandleCmdLine()->%s", cmdLineError_.c_str());
        // A refused command line returns 0 with *exitNow still 0.
        return 0;
    }
    // An explicit mode switch skips the name test, so a copy started with /UNINSTALL_COPY is an
    // uninstall under any file name.
    if (cmdMode_ != -1) {
        info_.mode = cmdMode_;
        return 1;
    }
    std::string self = platform::CurrentExecutablePath();
    // Only '/' counts as a separator; with none, npos + 1 wraps to 0 and the whole path is kept.
    // The test below matches a substring, so any name ending in "uninstall.exe" is the launcher.
    self = self.substr(self.find_last_of('/') + 1);
    for (char& c : self) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    if (self.find("uninstall.exe") != std::string::npos) {
        cmdMode_ = kModeUninstallLauncher;
        selfDeleteAllowed_ = 0;
    } else {
        cmdMode_ = kModeInstall;
    }
    info_.mode = cmdMode_;
    if (cmdMode_ == kModeUninstallLauncher) {
        *exitNow = 1;
        // RunUninstallationInstance returns only when the copy could not be made or started, and
        // then returns 0.
        return RunUninstallationInstance();
    }
    return 1;
}

int CZrSetupExec::RunUninstallationInstance() {
    static constexpr char kName[] = "CZrSetupExec::RunUninstallationInstance";
    const std::string self = platform::CurrentExecutablePath();
    char name[64];
    std::snprintf(name, sizeof name, "Uninstallation_%08X.exe", RandomNameNumber());
    const std::u16string copy = platform::Utf8ToUtf16(platform::TempPath() + name);
    // The copy is of the file that runs and was checked, as it was checked
    // (ZrSetupFile.h): not whatever its name leads to now.
    size_t size = 0;
    const uint8_t* bytes = ZrSetupFileBytes(&size);
    // With no checked bytes available, the copy fails as file-not-found without writing anything.
    const uint32_t rc = bytes == nullptr
                            ? platform::kErrFileNotFound
                            : platform::WinWriteWholeFile(platform::Utf16ToUtf8(copy), bytes, size,
                                                          /*executable=*/true);
    if (rc != 0) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s->Copy '%s' to '%s'!(Ret=0x%08x)", kName, self.c_str(),
                     platform::Utf16ToUtf8(copy).c_str(), rc);
        return 0;
    }
    ZR_SETUP_LOG(ZR_LOG_TRACE, "%s->Start progress %s", kName, platform::Utf16ToUtf8(copy).c_str());
    // /UNINSTALL_COPY makes ParseCmdLine choose the uninstall mode and mark the run as a copy, so
    // SelfDelete later removes the copy; /S passes silence on.
    std::vector<std::string> args = {"/UNINSTALL_COPY"};
    if (silent_) args.push_back("/S");
    // The launcher's process goes on as the copy: whoever ran the uninstall
    // command waits for the copy and gets its exit code, and the installed
    // file is no longer in use when the copy deletes it. Back here only when
    // the copy could not be started.
    const uint32_t run = platform::ContinueAsProgram(platform::Utf16ToUtf8(copy), args);
    ZR_SETUP_LOG(ZR_LOG_ERROR, "%s->Run '%s' error!(Ret=0x%08x)", kName,
                 platform::Utf16ToUtf8(copy).c_str(), run);
    return 0;
}

// A folder of its own under the temporary folder, made by this call and
// held open (WinPrivateFolder): a name that exists already (another
// installer's, or one planted to feed us files) is never used; the next
// random name is tried.
uint32_t CZrSetupExec::MakePackageFolder() {
    const std::string temp = platform::TempPath();
    if (temp.empty()) {
        ZR_SETUP_LOG(ZR_LOG_ERROR,
                     "CZrSetupExec::HandleSetupResources GetTempPath Fail! ErrorCode(0x%08x)",
                     platform::kErrPathNotFound);
        failure_ =
            "The temporary folder cannot be made: " + PathRefusalOr(platform::kErrPathNotFound);
        return platform::kErrPathNotFound;
    }
    auto folder = std::make_unique<platform::WinPrivateFolder>();
    // Starting from kErrAlreadyExists makes the loop run at least once. It repeats only on a name
    // clash, up to kFolderAttempts names; any other error stops it at once.
    uint32_t rc = platform::kErrAlreadyExists;
    for (int i = 0; i < kFolderAttempts && rc == platform::kErrAlreadyExists; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "VexmiraV2Package_%08X", RandomNameNumber());
        rc = folder->Create(temp, name);
        if (rc == 0) {
            // The trailing '\' lets callers append names; a script path that also begins with '\'
            // doubles it, which ZrPackageFiles' normalizing collapses. ownsSetupDir_ makes Clear
            // delete this folder.
            info_.setupDir = CZrString((temp + name + "\\").c_str(), kCpUtf8, kCpUtf8);
            ownsSetupDir_ = true;
            // Ownership moves only on success, and the folder stays held open until Clear.
            packageFolder_ = std::move(folder);
        }
    }
    if (rc != 0) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        std::string host;
        // Only for the message; if mapping fails, host stays empty.
        platform::MapRootPath(temp, &host);
        failure_ = "The package folder cannot be made in " + temp + " (" + host +
                   "): " + PathRefusalOr(rc);
    }
    return rc;
}

uint32_t CZrSetupExec::LoadScript(const std::u16string& scriptPath) {
    const std::u16string path = std::u16string(info_.setupDir.Wide()) + scriptPath;
    // From the payload that was checked; a build without the path checks
    // reads the file it extracted.
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    uint32_t rc = 0;
    // Find fails when path checks are off (Relative refuses everything), and the script is then
    // read from the extracted file.
    if (ZrPackageFiles::Find(platform::Utf16ToUtf8(path), &bytes, &size)) {
        rc = script_.LoadFileBytes(bytes, size);
    } else {
        rc = script_.LoadFile(platform::Utf16ToAnsi(path).c_str());
    }
    if (rc != ZR_OK) return rc;
    script_.InitBuiltinVars(info_.setupDir.Ansi());
    if ((rc = script_.Update()) != ZR_OK) return rc;
    const struct {
        const char* name;
        CZrString* out;
    } fields[] = {{"ProductCode", &info_.productCode},
                  {"ProductName", &info_.productName},
                  {"Publisher", &info_.publisher}};
    // ProductCode, ProductName and Publisher are all required; the first one missing returns its
    // code.
    for (const auto& f : fields) {
        if ((rc = script_.GetString(f.name, f.out)) != ZR_OK) return rc;
    }
    CZrString version;
    if ((rc = script_.GetString("Version", &version)) != ZR_OK) return rc;
    // An unparsable version returns 0xFFFFFFFF without setting failure_, so HandleSetupResources
    // supplies the generic text with that hex code.
    if (ZrVersionParse(version.Wide(), &info_.version) != 0) return 0xFFFFFFFFu;
    if ((rc = script_.GetString("InstallDir", &info_.installDir)) != ZR_OK) return rc;
    // A script that names a place outside the system root anywhere (its
    // installation folder, the uninstall lists included) is not one to run.
    std::string why;
    if ((rc = platform::CheckWindowsPath(info_.installDir.Encoded(), &why)) != ZR_OK) {
        failure_ = std::string("InstallDir \"") + info_.installDir.Encoded() + "\" " + why;
    } else {
        // walk is false: at load time only the form of each path is checked, not the way to it.
        rc = CheckScriptPaths({"Insall", "Install Finish", "Uninstall", "Uninstall Finish"}, false);
    }
    // The prefix is added once, after CheckPaths or the install-folder check has set failure_ to
    // the detail.
    if (rc != ZR_OK) failure_ = "The setup script cannot be used: " + failure_;
    return rc;
}

uint32_t CZrSetupExec::CheckScriptPaths(const std::vector<const char*>& lists, bool walk) {
    for (const char* name : lists) {
        // A list the script does not have is skipped; the node is owned here and freed at the end
        // of each iteration.
        std::unique_ptr<CZrXmlConfigItem> list(script_.FindNode("Action", name));
        if (!list) continue;
        int position = 0;
        for (CZrXmlConfigItem* child = list->First(); child != nullptr; child = list->Next()) {
            // Counted before any skip, so the number reported is the element's place in the list.
            ++position;
            std::unique_ptr<CZrAction> action(factory_->CreateAction(child));
            // Elements without an action class, or whose attributes do not load, are left
            // unchecked here.
            if (!action || action->LoadConfig(0) != ZR_OK) continue;
            std::string why;
            if (const uint32_t rc = action->CheckPaths(walk, &why); rc != ZR_OK) {
                failure_ = std::string("action ") + std::to_string(position) + " (" +
                           child->GetName() + ") of the list \"" + name + "\": " + why;
                ZR_SETUP_LOG(ZR_LOG_ERROR, "CZrSetupExec::CheckScriptPaths()->%s",
                             failure_.c_str());
                return rc;
            }
        }
    }
    return ZR_OK;
}

int CZrSetupExec::HandleSetupResources(uint32_t resourceId, const char16_t* scriptPath,
                                       int extractMode) {
    static constexpr char kName[] = "CZrSetupExec::HandleSetupResources";
    // Rejected before failure_ or the exit code is touched.
    if (scriptPath == nullptr || *scriptPath == 0) {
        ZR_SETUP_LOG(ZR_LOG_ERROR,
                     "CZrSetupExec::HandleSetupResources() error: SetupConfigPath can't be NULL");
        return 0;
    }
    ZR_SETUP_LOG(ZR_LOG_TRACE, "+++++ %s...", "CZrSetupExec::HandleSetupResources Start!");
    failure_.clear();
    // A package failure ends with kExitBadPackage unless the folder could not be made or written,
    // which sets kExitFailed.
    packageExitCode_ = kExitBadPackage;
    uint32_t code = 0;
    bool failed = false;
    // The payload of the setup file the program checked before anything
    // else (ZrSetupFile.h); held in memory for the whole run.
    uint32_t size = 0;
    const uint8_t* payload = ZrSetupFileResource(resourceId, &size);
    // Only a folder this engine made is used again.
    if (!ownsSetupDir_) {
        code = MakePackageFolder();
        if (code != 0) packageExitCode_ = kExitFailed;
    }
    // A missing payload is noted even when the folder failed, but a folder error code takes
    // precedence below.
    if (payload == nullptr || size == 0) failed = true;
    if (!failed && code == 0) {
        std::vector<CMemFileItem> items;
        CMemExtractFiles reader;
        reader.SetData(payload, size);
        failed = !reader.ReadFileList(&items);
        uint32_t error = platform::kErrGenFailure;
        // With extractMode 1 only the script is extracted; an empty name extracts every item.
        if (!failed && !reader.ExtractInto(items, extractMode == 1 ? scriptPath : u"",
                                           packageFolder_.get(), &error)) {
            // The payload is fine; the folder cannot take it.
            failed = true;
            packageExitCode_ = kExitFailed;
            std::string host;
            platform::MapRootPath(info_.setupDir.Encoded(), &host);
            failure_ = std::string("The payload cannot be written into the package folder ") +
                       info_.setupDir.Encoded() + " (" + host + "): " + ZrResultText(error);
        }
        if (!failed) {
            // Must come before LoadScript, whose Find call answers only once the package is set.
            ZrPackageFiles::Set(info_.setupDir.Encoded(), payload, size, std::move(items));
            code = LoadScript(scriptPath);
            if (code != 0) ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", code);
        }
    }
    // code is tested before failed, so a folder or script error is reported with its own text.
    // Example: a bad version gives "The setup script cannot be used: <text> (0xFFFFFFFF)".
    if (code != 0) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "----- %s... failed end, ret = 0x%08x", kName, code);
        if (failure_.empty()) {
            char hex[16];
            std::snprintf(hex, sizeof hex, "0x%08X", code);
            failure_ = "The setup script cannot be used: " + ZrResultText(code) + " (" + hex + ")";
        }
        return 0;
    }
    // Reached with code 0 when the payload is missing or empty, its file list does not read, or
    // extraction failed.
    if (failed) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "----- %s... failed end", kName);
        if (failure_.empty()) failure_ = "The installer's payload cannot be read.";
        return 0;
    }
    ZR_SETUP_LOG(ZR_LOG_TRACE, "----- %s... end successfully", kName);
    return 1;
}

int CZrSetupExec::HandleSetupResources(uint32_t resourceId, const char* scriptPath,
                                       int extractMode) {
    // A null path becomes an empty one, which the wide overload rejects with 0.
    if (scriptPath == nullptr) return HandleSetupResources(resourceId, u"", extractMode);
    // An exact, case-sensitive match is mapped to the wide constant.
    if (std::strcmp(scriptPath, "\\PackageFiles\\SetupScript.xml") == 0) {
        return HandleSetupResources(resourceId, kScriptPathSecondBuild, extractMode);
    }
    // Converted from the ANSI code page to UTF-8.
    const CZrString path(scriptPath, kCpAcp, kCpUtf8);
    return HandleSetupResources(resourceId, path.Wide(), extractMode);
}

// The guard is an exclusive lock on a file under the system root: taking
// it is one step, so two installers started together cannot both pass,
// and it goes with the process that holds it.
int CZrSetupExec::SetInstance(const char* name) {
    static constexpr char kName[] = "CZrSetupExec::SetInstance";
    // The ProductCode fallback is empty until the script has been loaded.
    const std::string lockName =
        name != nullptr && *name != 0 ? std::string(name) : std::string(info_.productCode.Ansi());
    ZR_SETUP_LOG(ZR_LOG_TRACE, "+++++ %s...", kName);
    const uint32_t rc = platform::InstanceLock::Acquire(lockName, &instanceLock_);
    // An installer already holding the lock returns 0; any other failure also returns 0, but is
    // logged with its code.
    if (rc == platform::kErrAlreadyExists) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "----- %s instance already exist!", kName);
        return 0;
    }
    if (rc == 0) {
        ZR_SETUP_LOG(ZR_LOG_TRACE, "----- %s succeed!", kName);
        return 1;
    }
    ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
    ZR_SETUP_LOG(ZR_LOG_ERROR, "----- %s Create Instance Failed(Ret=0x%08x)!", kName, rc);
    return 0;
}

int CZrSetupExec::CheckInstalledVersion(int* state) {
    ZrVersion installed;
    const uint32_t rc = ZrProductGetVersion(info_.productCode.Wide(), &installed);
    // A result of 2 is taken as "not installed" and reported as success.
    if (rc == 2) {
        *state = kNotInstalled;
        return 1;
    }
    if (rc != 0) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return 0;
    }
    const ZrVersion& v = info_.version;
    // Installed version first, the payload's second; any result other than -1 or 1 counts as the
    // same version.
    switch (ZrVersionCompare(installed.major, installed.minor, installed.build, installed.revision,
                             v.major, v.minor, v.build, v.revision)) {
        case -1:
            *state = kOlderInstalled;
            break;
        case 1:
            *state = kNewerInstalled;
            break;
        default:
            *state = kSameVersion;
            break;
    }
    return 1;
}

std::string CZrSetupExec::DoneText() const {
    std::string folder;
    // When the path cannot be mapped to the host, the Windows form is shown.
    if (!platform::MapRootPath(info_.installDir.Encoded(), &folder))
        folder = info_.installDir.Encoded();
    const ZrVersion& v = info_.version;
    char version[48];
    std::snprintf(version, sizeof version, "%u.%u.%u.%u", v.major, v.minor, v.build, v.revision);
    const std::string what = std::string(info_.productName.Encoded()) + " " + version;
    return cmdMode_ == kModeUninstall ? "Removed " + what + " from " + folder
                                      : "Installed " + what + " in " + folder;
}

int CZrSetupExec::Clear() {
    // The lock goes first, so another installer may start while the folder is being deleted.
    if (instanceLock_) instanceLock_.reset();
    // The package view is emptied before the folder is released and deleted, so no query is
    // answered for a folder that is going away.
    ZrPackageFiles::Reset();
    packageFolder_.reset();
    if (ownsSetupDir_) {
        // The delete's result is ignored.
        ZrDirDelete(info_.setupDir.Wide(), nullptr);
        // The name may be drawn again by another installer once it is gone.
        info_.setupDir.Clear();
        ownsSetupDir_ = false;
    }
    // Clear reports SelfDelete's result.
    return SelfDelete();
}

int CZrSetupExec::SelfDelete() {
    // Outside the uninstall mode, or when neither the copy flag nor the allow flag is set, there
    // is nothing to delete, and 1 is returned.
    if (info_.mode != kModeUninstall || !(uninstallCopy_ || selfDeleteAllowed_)) return 1;
    // An uninstaller run in place goes only with the product: after a run
    // that failed, was cancelled or never ran, the product stays registered
    // with its uninstaller. The temporary copy always goes.
    if (!uninstallCopy_ && !uninstalled_) return 1;
    ZR_SETUP_LOG(ZR_LOG_TRACE, "Enter CPackHostApp::SelfDelete()...");
    const uint32_t rc = platform::RemoveOwnImage();
    // An image already gone counts as removed.
    if (rc != 0 && rc != platform::kErrFileNotFound) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "Quit CPackHostApp::SelfDelete(), last error: %d.",
                     static_cast<int>(rc));
        return 0;
    }
    return 1;
}

int CZrSetupExec::IsAdmin() {
    return ZrIsAdmin();
}

int CZrSetupExec::GetString(CZrString* name, CZrString* out) {
    // A null name, or a name the script does not have, returns 0.
    return name != nullptr && script_.GetString(name->Ansi(), out) == ZR_OK ? 1 : 0;
}

int CZrSetupExec::GetSetupDir(CZrString* out) {
    *out = info_.setupDir;
    return 1;
}

int CZrSetupExec::GetBool(CZrString* name, int* value) {
    *value = script_.GetBool(name->Ansi(), *value);
    return 1;
}

int CZrSetupExec::GetInt(CZrString* name, int* value) {
    *value = script_.GetInt(name->Ansi(), 0);
    return 1;
}

int CZrSetupExec::AddAction(CZrString* name, ZrActionCreator creator) {
    return factory_->AddZrAction(name->Ansi(), creator);
}

int CZrSetupExec::SetLanguage(int language) {
    return script_.SetLanguage(language) == ZR_OK ? 1 : 0;
}

}  // namespace zr::setup
