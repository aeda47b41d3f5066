#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionStartProcess.h"

#include <string>

#include "Modules/ZrSetupBase/source/ZrProcessUtil.h"
#include "ZrError.h"
#include "ZrLog.h"

namespace zr::setup {

CZrActionStartProcess::CZrActionStartProcess(CZrXmlConfigItem* config)
    : CZrAction(config, Redirection::kLeave) {}

uint32_t CZrActionStartProcess::ReadAttributes() {
    Src.Clear();
    CmdLine.Clear();
    if (const uint32_t rc = ReadRequired("Src", &Src); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: process path in xml is: %s", "CZrActionStartProcess::LoadConfig",
        Src.Encoded());
    // Converted from the script's encoding like every other text: the
    // stored bytes taken as ANSI text lose their meaning under another code
    // page (UTF-8 bytes read as GBK).
    if (const uint32_t rc = ReadOptional("CmdLine", &CmdLine); rc != ZR_OK) return rc;
    Silent = ReadBool("Silent", 1);
    Wait = ReadBool("Wait", 1);
    return ZR_OK;
}

void CZrActionStartProcess::Describe(CZrString* text) {
    text->Replace(u"$[src]", Src.Wide());
    const int page = text->CodePage();
    if (!CmdLine.IsEmpty()) {
        text->Append(u" CmdLine=\"", page);
        text->Append(CmdLine.Wide(), page);
        text->Append(u"\"", page);
    }
    text->Append(Silent ? u" Silent=\"true\"" : u" Silent=\"false\"", page);
    text->Append(Wait ? u" Wait=\"true\"" : u" Wait=\"false\"", page);
}

uint32_t CZrActionStartProcess::Perform(CZrSetupInfo* /*info*/) {
    // The shell takes a program path in its own double quotes.
    std::u16string program = Src.Wide();
    if (program.size() >= 2 && program.front() == u'"' && program.back() == u'"') {
        program = program.substr(1, program.size() - 2);
    }
    uint32_t exitCode = kStillActive;
    const uint32_t rc =
        ZrRunProgram(program.c_str(), CmdLine.Wide(), Silent, Wait ? kWaitInfinite : 0, &exitCode);
    if (rc != 0 || !Wait) return rc;
    // A wait without limit that returns without an exit code has failed;
    // a program that ends with a failure fails the action with its code.
    if (exitCode == kStillActive) return ZR_ERR_FAILED;
    return exitCode;
}

}  // namespace zr::setup
