/*
 * Implements the protocol that every action shares. Construction can turn file-system redirection
 * off for this thread, and destruction undoes it. LoadConfig reads the attributes through the
 * subclass's ReadAttributes (and ReadOs when readsOs_ is set); GetDescription and Do both call
 * LoadConfig(0) before doing anything else. Do walks every path the element names before Perform
 * runs, and it keeps words about a failure in detail_. Each public step logs a start line and an
 * end line naming "<class>::<method>".
 */
#include "Modules/ZrSetupAPI/source/ZrAction.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrError.h"
#include "ZrOs.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SysRoot.h"
#include "platform/sysroot/TrustedFolders.h"

namespace zr::setup {
namespace {

// Redirection is per thread; the redirecting actions alive on this thread
// share one saved state, taken by the first and restored by the last, so
// actions that overlap (in any order) leave the thread as they found it.
thread_local int t_redirectingActions = 0;
// Written by the action that raises the count from 0 and read only by the action that brings it
// back to 0, so its initial value is never used.
thread_local bool t_savedRedirection = true;

// "CZrActionFile" and "Do" give "CZrActionFile::Do".
std::string Qualified(const char* className, const char* method) {
    return std::string(className) + "::" + method;
}

}  // namespace

CZrAction::CZrAction(CZrXmlConfigItem* config, Redirection redirection) : config_(config) {
    // On a 32-bit system, or with kLeave, redirected_ stays false and the destructor leaves
    // redirection alone.
    if (redirection == Redirection::kOff && ZrOsIs64Bit() != 0) {
        // Post-increment: only the action that takes the count from 0 to 1 saves the state that
        // SetFsRedirection returns; later actions only count themselves.
        if (t_redirectingActions++ == 0) t_savedRedirection = platform::SetFsRedirection(false);
        redirected_ = true;
    }
}

CZrAction::~CZrAction() {
    // Only an action that counted itself decrements the count. Whichever action brings it to 0
    // restores the saved state, whatever order the actions die in.
    if (redirected_ && --t_redirectingActions == 0) platform::SetFsRedirection(t_savedRedirection);
    config_ = nullptr;
}

const char* CZrAction::SourceFile() const {
    const char* name = ClassName();
    // "CZrActionFile" gives "ZrActionFile"; a name without a leading C is used unchanged.
    return name[0] == 'C' ? name + 1 : name;
}

void CZrAction::Log(uint32_t level, const char* format, ...) const {
    char text[4096];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer message to 4095 characters plus the terminator.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The text goes in as a "%s" argument, so any percent signs in it are not read as format
    // directives a second time.
    ZrLogEx(level, SourceFile(), 0, "%s", text);
}

uint32_t CZrAction::LoadConfig(int force) {
    const std::string name = Qualified(ClassName(), "LoadConfig");
    Log(ZR_LOG_TRACE, "+++++ %s...", name.c_str());
    uint32_t rc = ZR_OK;
    if (config_ == nullptr) {
        rc = ZR_ERR_INVALID_PARAM;
    } else if (loaded_ != 1 || force == 1) {
        rc = ReadAttributes();
        // "os" is read only after the class's own attributes were read without error.
        if (rc == ZR_OK && readsOs_) rc = ReadOs();
        loaded_ = rc == ZR_OK ? 1 : 0;
    }
    if (rc == ZR_OK) {
        Log(ZR_LOG_TRACE, "----- %s end succesfully", name.c_str());
    } else {
        Log(ZR_LOG_ERROR, "----- %s failed(Ret=0x%08x)!", name.c_str(), rc);
    }
    return rc;
}

uint32_t CZrAction::GetDescription(CZrXmlConfigItem* descStrings, CZrSetupInfo* /*info*/,
                                   CZrString* out) {
    const std::string name = Qualified(ClassName(), "GetDescription");
    Log(ZR_LOG_TRACE, "+++++ %s...", name.c_str());
    uint32_t rc = LoadConfig(0);
    CZrXmlConfigItem* text = nullptr;
    // out is checked only after a successful load, so a load failure's code is the one returned.
    if (rc == ZR_OK && out == nullptr) rc = ZR_ERR_INVALID_PARAM;
    if (rc == ZR_OK) {
        // The element name is the key: "File" finds the File child. A null descStrings also gives
        // ZR_ERR_XML_NO_ELEMENT.
        text = descStrings != nullptr ? descStrings->FindChild(ElementName()) : nullptr;
        if (text == nullptr) rc = ZR_ERR_XML_NO_ELEMENT;
    }
    if (rc == ZR_OK) rc = text->GetText(out);
    if (rc == ZR_OK) Describe(out);
    if (rc == ZR_OK) {
        Log(ZR_LOG_TRACE, "----- %s end succesfully", name.c_str());
    } else {
        Log(ZR_LOG_RESULT, "u4Result = %08X", rc);
        Log(ZR_LOG_ERROR, "----- %s failed(Ret=0x%08x)!", name.c_str(), rc);
    }
    return rc;
}

uint32_t CZrAction::Do(CZrSetupInfo* info) {
    const std::string name = Qualified(ClassName(), "Do");
    Log(ZR_LOG_TRACE, "+++++ %s...", name.c_str());
    // The detail and the path refusal are cleared first, so that neither can carry over from an
    // earlier Do.
    detail_.clear();
    platform::ClearPathRefusal();
    uint32_t rc = LoadConfig(0);
    // With walk set, the way to each path is checked as well as its form, and the reason goes into
    // detail_.
    if (rc == ZR_OK) rc = CheckPaths(true, &detail_);
    if (rc != ZR_OK) {
        Log(ZR_LOG_RESULT, "u4Result = %08X", rc);
    } else if (!SkipOnThisSystem()) {
        rc = Perform(info);
    }
    // A path refused on its way says which folder or link and why.
    if (rc != ZR_OK && detail_.empty() && !platform::LastPathRefusal().empty()) {
        detail_ = "refused: " + platform::LastPathRefusal() +
                  " (another user could change what is written there)";
    }
    if (rc == ZR_OK) {
        Log(ZR_LOG_TRACE, "----- %s end succesfully", name.c_str());
    } else {
        Log(ZR_LOG_ERROR, "----- %s failed(Ret=0x%08x)!", name.c_str(), rc);
    }
    return rc;
}

uint32_t CZrAction::CheckPaths(bool walk, std::string* why) const {
    // Stops at the first path that fails; later paths are not checked.
    for (const PathAttribute& p : Paths()) {
        std::string host, wrong;
        const uint32_t rc = walk ? platform::MapWindowsPath(p.value, &host, &wrong)
                                 : platform::CheckWindowsPath(p.value, &wrong);
        if (rc == ZR_OK) continue;
        const std::string named = std::string(p.name) + " \"" + p.value + "\" ";
        // A form that is no Windows path says what it is; a refused way
        // names the folder or link.
        *why = named + (rc == platform::kErrInvalidName ? wrong : "is refused: " + wrong);
        Log(ZR_LOG_ERROR, "%s::CheckPaths()->%s", ClassName(), why->c_str());
        return rc;
    }
    return ZR_OK;
}

bool CZrAction::SkipOnThisSystem() {
    // "os64" is compared exactly, letter case included; any other value, empty included, never
    // skips.
    return readsOs_ && std::u16string(os_.Wide()) == u"os64" && ZrOsIs64Bit() == 0;
}

uint32_t CZrAction::ReadRequired(const char* name, CZrString* out) {
    const uint32_t rc = config_->GetAttrString(name, out);
    if (rc != ZR_OK) return rc;
    // An attribute that is present but empty fails here, tested on the first byte of its ANSI
    // form.
    return *out->Ansi() == 0 ? ZR_ERR_INVALID_PARAM : ZR_OK;
}

uint32_t CZrAction::ReadOptional(const char* name, CZrString* out) {
    const uint32_t rc = config_->GetAttrString(name, out);
    return rc == ZR_ERR_XML_NO_ATTRIBUTE ? ZR_OK : rc;
}

int CZrAction::ReadBool(const char* name, int defaultValue) {
    return config_->GetAttrBool(name, defaultValue);
}

int CZrAction::ReadInt(const char* name, int defaultValue) {
    return config_->GetAttrInt(name, defaultValue);
}

uint32_t CZrAction::ReadOs() {
    // Cleared first, so that a reload without "os" does not keep the previous value.
    os_.Clear();
    return ReadOptional("os", &os_);
}

}  // namespace zr::setup
