/*
 * Ends processes named by an XML element, either by Name or, when Name is absent, by Pid.
 * ReadAttributes decides which of the two is used. Describe fills "$[pname]" with whichever is
 * set, Paths reports Name only when it holds a folder part, and Perform calls the matching kill
 * function.
 */
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionKillProcess.h"

#include <string>

#include "Modules/ZrSetupAPI/source/BaseAPI_Process.h"
#include "ZrError.h"
#include "ZrLog.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {

CZrActionKillProcess::CZrActionKillProcess(CZrXmlConfigItem* config)
    : CZrAction(config, Redirection::kOff) {}

uint32_t CZrActionKillProcess::ReadAttributes() {
    const char* name = "CZrActionKillProcess::LoadConfig";
    Name.Clear();
    Pid = 0;
    // GetAttrString is called directly so that an absent Name can be told apart from other read
    // errors.
    const uint32_t rc = config_->GetAttrString("Name", &Name);
    if (rc == ZR_OK) {
        Log(ZR_LOG_TRACE, "%s: process name in xml is: %s", name, Name.Encoded());
        // A Name that is present but empty fails, and Pid is not consulted.
        return Name.IsEmpty() ? ZR_ERR_INVALID_PARAM : ZR_OK;
    }
    // Only an absent Name falls through to Pid; any other error is returned.
    if (rc != ZR_ERR_XML_NO_ATTRIBUTE) return rc;
    Pid = ReadInt("Pid", 0);
    // A Pid that is missing or 0 is rejected.
    if (Pid == 0) {
        Log(ZR_LOG_ERROR, "%s: pid in xml is invalid", name);
        return ZR_ERR_XML_NO_ELEMENT;
    }
    return ZR_OK;
}

void CZrActionKillProcess::Describe(CZrString* text) {
    if (!Name.IsEmpty()) {
        text->Replace(u"$[pname]", Name.Wide());
    } else {
        const CZrString pid(Pid);
        text->Replace(u"$[pname]", pid.Wide());
    }
}

std::vector<CZrAction::PathAttribute> CZrActionKillProcess::Paths() const {
    // A bare file name names programs, not a place; a full path is a path.
    const std::string name = platform::Utf16ToUtf8(Name.Wide());
    // "notepad.exe" yields no paths, while "C:\tools\a.exe" yields one.
    if (name.find_first_of("\\/") == std::string::npos) return {};
    return {{"Name", name}};
}

uint32_t CZrActionKillProcess::Perform(CZrSetupInfo* /*info*/) {
    // A non-empty Name wins; Pid is used only when Name is empty.
    if (!Name.IsEmpty()) return ZrKillProcessByPath(Name.Wide());
    return ZrKillProcessById(static_cast<uint32_t>(Pid));
}

}  // namespace zr::setup
