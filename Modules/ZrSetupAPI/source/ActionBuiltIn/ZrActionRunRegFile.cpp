/*
 * Imports a .reg file named by Src. ReadAttributes reads Src and Key64, and SkipOnThisSystem
 * compares os_ with the running system's word size so the file is skipped on the other kind of
 * system. Paths reports Src as UTF-8, and Perform passes Src and Key64 to ZrRunRegFile.
 */
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionRunRegFile.h"

#include <string>

#include "Modules/ZrSetupAPI/source/BaseAPI_RegisterEdit.h"
#include "ZrError.h"
#include "ZrLog.h"
#include "ZrOs.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {

CZrActionRunRegFile::CZrActionRunRegFile(CZrXmlConfigItem* config)
    : CZrAction(config, Redirection::kOff) {
    // Marks the action as one that uses os_, which SkipOnThisSystem compares.
    readsOs_ = true;
}

uint32_t CZrActionRunRegFile::ReadAttributes() {
    Src.Clear();
    if (const uint32_t rc = ReadRequired("Src", &Src); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: Src in xml is: %s", "CZrActionRunRegFile::LoadConfig", Src.Encoded());
    // Key64 defaults to 0 when absent.
    Key64 = ReadBool("Key64", 0);
    return ZR_OK;
}

// A file for a 64-bit system (os "os64") is imported only there, any other
// only on a 32-bit system.
bool CZrActionRunRegFile::SkipOnThisSystem() {
    const bool for64 = std::u16string(os_.Wide()) == u"os64";
    // On a 32-bit system, "os64" skips (true != false); on a 64-bit system, an empty os skips too
    // (false != true).
    return for64 != (ZrOsIs64Bit() != 0);
}

void CZrActionRunRegFile::Describe(CZrString* text) {
    text->Replace(u"$[src]", Src.Wide());
}

std::vector<CZrAction::PathAttribute> CZrActionRunRegFile::Paths() const {
    return {{"Src", platform::Utf16ToUtf8(Src.Wide())}};
}

uint32_t CZrActionRunRegFile::Perform(CZrSetupInfo* /*info*/) {
    // ZrRunRegFile's result is the action's result.
    return ZrRunRegFile(Src.Wide(), Key64);
}

}  // namespace zr::setup
