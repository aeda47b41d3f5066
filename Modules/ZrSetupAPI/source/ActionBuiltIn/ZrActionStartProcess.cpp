#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionStartProcess.h"

#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/ZrPackageFiles.h"
#include "Modules/ZrSetupBase/source/ZrProcessUtil.h"
#include "ZrError.h"
#include "ZrLog.h"
#include "base/UniqueFd.h"
#include "platform/process/WindowsProgram.h"
#include "platform/text/TextCodec.h"
#include "platform/winfile/WinFile.h"

namespace zr::setup {
namespace {

std::string LastLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t at = text.find_last_of('\n');
    return at == std::string::npos ? text : text.substr(at + 1);
}

}  // namespace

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

std::vector<CZrAction::PathAttribute> CZrActionStartProcess::Paths() const {
    // The program, and what a stand-in of a system tool (regsvr32.exe,
    // regedit.exe) would read of its command line as paths: the same rule
    // holds for them before anything runs.
    const std::string program = platform::Utf16ToUtf8(Program());
    std::vector<PathAttribute> paths = {{"Src", program}};
    for (std::string& p : platform::StandInPathArguments(
             program, platform::SplitCommandLine(platform::Utf16ToUtf8(CmdLine.Wide())))) {
        paths.push_back({"CmdLine", std::move(p)});
    }
    return paths;
}

std::u16string CZrActionStartProcess::Program() const {
    std::u16string program = Src.Wide();
    if (program.size() >= 2 && program.front() == u'"' && program.back() == u'"') {
        program = program.substr(1, program.size() - 2);
    }
    return program;
}

uint32_t CZrActionStartProcess::Perform(CZrSetupInfo* /*info*/) {
    const std::u16string program = Program();
    // A program this run copied from the payload runs only from a file that
    // still holds what was copied (ZrPackageFiles.h); any other as named.
    const std::string programU8 = platform::Utf16ToUtf8(program);
    std::string host;
    UniqueFd image;
    if (platform::WinHostPath(programU8, &host) == 0) {
        if (const uint32_t rc = ZrPackageFiles::OpenInstalledProgram(host, &image); rc != 0) {
            detail_ = host +
                      " no longer holds the program this run installed there; it was not "
                      "started";
            return rc;
        }
    }
    ZrRunOptions options;
    options.execFd = image.get();
    std::string errors;
    options.errorOutput = &errors;
    uint32_t exitCode = kStillActive;
    const uint32_t rc = ZrRunProgram(program.c_str(), CmdLine.Wide(), Silent,
                                     Wait ? kWaitInfinite : 0, &exitCode, options);
    if (rc != 0 || !Wait) return rc;
    // A wait without limit that returns without an exit code has failed;
    // a program that ends with a failure fails the action with its code,
    // and its last words say why.
    if (exitCode == kStillActive) return ZR_ERR_FAILED;
    if (exitCode != 0) detail_ = LastLine(errors);
    return exitCode;
}

}  // namespace zr::setup
