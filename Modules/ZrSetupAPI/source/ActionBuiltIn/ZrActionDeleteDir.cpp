/*
 * Deletes a folder tree named by Src. When CheckIsEmpty is set, Perform first lists the folder and
 * deletes it only when the listing succeeds with no entries; otherwise it logs and reports
 * success. Paths exposes Src as UTF-8 for checks made before running.
 */
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionDeleteDir.h"

#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/BaseAPI_File.h"
#include "ZrError.h"
#include "ZrLog.h"
#include "platform/text/TextCodec.h"
#include "platform/winfile/WinFile.h"

namespace zr::setup {
namespace {

// A folder without entries; false for anything else, a missing path
// included.
bool IsEmptyFolder(const char16_t* path) {
    // A listing that fails, as for a missing path, returns false, so such a folder counts as not
    // empty.
    std::vector<platform::WinDirEntry> entries;
    return platform::WinListDirectory(platform::Utf16ToUtf8(path), &entries) == 0 &&
           entries.empty();
}

}  // namespace

CZrActionDeleteDir::CZrActionDeleteDir(CZrXmlConfigItem* config)
    : CZrAction(config, Redirection::kOff) {}

uint32_t CZrActionDeleteDir::ReadAttributes() {
    Src.Clear();
    if (const uint32_t rc = ReadRequired("Src", &Src); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: Src in xml is: %s", "CZrActionDeleteDir::LoadConfig", Src.Encoded());
    // An absent attribute means the check is on.
    CheckIsEmpty = ReadBool("CheckIsEmpty", 1);
    return ZR_OK;
}

void CZrActionDeleteDir::Describe(CZrString* text) {
    text->Replace(u"$[src]", Src.Wide());
    if (CheckIsEmpty) text->Append(u" CheckIsEmpty=\"True\"", text->CodePage());
}

std::vector<CZrAction::PathAttribute> CZrActionDeleteDir::Paths() const {
    return {{"Src", platform::Utf16ToUtf8(Src.Wide())}};
}

uint32_t CZrActionDeleteDir::Perform(CZrSetupInfo* /*info*/) {
    // Only a value of exactly 1 enables the check. With it on, a folder holding one file is kept
    // and ZR_OK is returned.
    if (CheckIsEmpty == 1 && !IsEmptyFolder(Src.Wide())) {
        Log(ZR_LOG_RESULT, "%s is not etmpty path!", Src.Encoded());
        return ZR_OK;
    }
    int reboot = 0;
    // ZrDirDelete's result is the action's result.
    return ZrDirDelete(Src.Wide(), &reboot);
}

}  // namespace zr::setup
