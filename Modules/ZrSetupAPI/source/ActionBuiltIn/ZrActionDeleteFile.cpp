/*
 * Deletes the single file named by Src through ZrFileDelete. ReadAttributes reads Src and the
 * Unregister flag, Describe fills "$[src]", and Paths reports Src as UTF-8.
 */
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionDeleteFile.h"

#include "Modules/ZrSetupAPI/source/BaseAPI_File.h"
#include "ZrError.h"
#include "ZrLog.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {

CZrActionDeleteFile::CZrActionDeleteFile(CZrXmlConfigItem* config)
    : CZrAction(config, Redirection::kOff) {
    readsOs_ = true;
}

uint32_t CZrActionDeleteFile::ReadAttributes() {
    Src.Clear();
    if (const uint32_t rc = ReadRequired("Src", &Src); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: Src in xml is: %s", "CZrActionDeleteFile::LoadConfig", Src.Encoded());
    // Unregister is read only for Describe; Perform does not use it.
    Unregister = ReadBool("Unregister", 0);
    return ZR_OK;
}

void CZrActionDeleteFile::Describe(CZrString* text) {
    text->Replace(u"$[src]", Src.Wide());
    if (Unregister) text->Append(u" UnRegister=\"True\"", text->CodePage());
}

std::vector<CZrAction::PathAttribute> CZrActionDeleteFile::Paths() const {
    return {{"Src", platform::Utf16ToUtf8(Src.Wide())}};
}

uint32_t CZrActionDeleteFile::Perform(CZrSetupInfo* /*info*/) {
    int reboot = 0;
    // ZrFileDelete's result is the action's result.
    return ZrFileDelete(Src.Wide(), &reboot);
}

}  // namespace zr::setup
