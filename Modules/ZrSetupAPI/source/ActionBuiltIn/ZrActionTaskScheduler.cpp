/*
 * Reads a SetAppTaskScheduler element, builds its description and its list of paths, and on
 * Perform hands every field to ZrSetAppTaskScheduler together with the operation code that Type
 * selects. ReadAttributes must run first, because it fills the fields that Describe, Paths and
 * Perform read. The Type value decides, through IsCreate, whether AppPath and Interval may be
 * absent. Perform accepts only the four exact spellings of Type and fails on any other.
 */
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionTaskScheduler.h"

#include <cstring>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/BaseAPI_TaskScheduler.h"
#include "ZrError.h"
#include "ZrLog.h"
#include "platform/process/WindowsProgram.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {
namespace {

constexpr const char* kLoad = "CZrActionTaskScheduler::LoadConfig";

}  // namespace

CZrActionTaskScheduler::CZrActionTaskScheduler(CZrXmlConfigItem* config)
    : CZrAction(config, Redirection::kLeave) {}

CZrActionTaskScheduler::~CZrActionTaskScheduler() {
    for (CZrString* s : {&name_, &appPath_, &type_, &param_, &description_}) s->Clear();
}

bool CZrActionTaskScheduler::IsCreate() const {
    // The comparison is exact and case-sensitive, so a Type of "create" does not count as a create
    // here, and ReadAttributes then treats AppPath and Interval as optional.
    return std::strcmp(type_.Ansi(), "Create") == 0;
}

uint32_t CZrActionTaskScheduler::ReadAttributes() {
    if (const uint32_t rc = ReadRequired("Name", &name_); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: TaskName in xml is: %s", kLoad, name_.Encoded());
    if (const uint32_t rc = ReadRequired("Type", &type_); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: TaskType in xml is: %s", kLoad, type_.Encoded());

    // Param, AppPath and Interval: when present, not empty; AppPath and
    // Interval are needed to create a task only.
    param_.Clear();
    // A missing Param leaves param_ empty, because it was cleared just above. Any other read error
    // stops the load.
    uint32_t rc = ReadRequired("Param", &param_);
    if (rc == ZR_OK) Log(ZR_LOG_TRACE, "%s: TaskParam in xml is: %s", kLoad, param_.Encoded());
    if (rc != ZR_OK && rc != ZR_ERR_XML_NO_ATTRIBUTE) return rc;
    appPath_.Clear();
    rc = ReadRequired("AppPath", &appPath_);
    if (rc == ZR_OK) Log(ZR_LOG_TRACE, "%s: TaskValue in xml is: %s", kLoad, appPath_.Encoded());
    // For example, Type "Delete" without AppPath continues. Type "Create" without AppPath returns
    // ZR_ERR_XML_NO_ATTRIBUTE.
    if (rc != ZR_OK && (rc != ZR_ERR_XML_NO_ATTRIBUTE || IsCreate())) return rc;
    description_.Clear();
    if ((rc = ReadOptional("Description", &description_)) != ZR_OK) return rc;
    CZrString interval;
    // Resetting before the read means a reload whose Interval is absent leaves 0 rather than an
    // earlier value.
    interval_ = 0;
    rc = ReadRequired("Interval", &interval);
    // For a non-create type, a missing Interval ends the load with success, so the trace and the
    // parse below run only when the attribute was actually read.
    if (rc == ZR_ERR_XML_NO_ATTRIBUTE && !IsCreate()) return ZR_OK;
    if (rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: TrigerInterval in xml is: %s", kLoad, interval.Encoded());
    // The parsed number is stored as given, and Perform passes it on for every type, not only
    // Create.
    interval_ = ZrScanInt(interval.Ansi(), 0);
    return ZR_OK;
}

void CZrActionTaskScheduler::Describe(CZrString* text) {
    // Only a create gets the bracketed suffix, built in the text's own code page. For example,
    // AppPath C:\a.exe with Param -x appends "[C:\a.exe -x]".
    text->Replace(u"$[name]", name_.Wide());
    text->Replace(u"$[type]", type_.Wide());
    if (IsCreate()) {
        CZrString extra(u"[$[AppPath] $[Param]]", text->CodePage());
        extra.Replace(u"$[AppPath]", appPath_.Wide());
        extra.Replace(u"$[Param]", param_.Wide());
        text->Append(extra);
    }
}

std::vector<CZrAction::PathAttribute> CZrActionTaskScheduler::Paths() const {
    // The program the task starts, and what a stand-in of a system tool
    // would read of its parameters as paths.
    if (appPath_.IsEmpty()) return {};
    // AppPath comes first, tagged "AppPath". It is followed by each argument of the split Param
    // that StandInPathArguments returns for that program, each tagged "Param".
    const std::string program = platform::Utf16ToUtf8(appPath_.Wide());
    std::vector<PathAttribute> paths = {{"AppPath", program}};
    for (std::string& p : platform::StandInPathArguments(
             program, platform::SplitCommandLine(platform::Utf16ToUtf8(param_.Wide())))) {
        paths.push_back({"Param", std::move(p)});
    }
    return paths;
}

uint32_t CZrActionTaskScheduler::Perform(CZrSetupInfo* /*info*/) {
    // Each accepted spelling maps to its operation code. The first exact match is dispatched with
    // all fields, so Delete, Run and End also receive AppPath, Param and Interval, which may be
    // empty or 0.
    static const struct {
        const char* type;
        int code;
    } kTypes[] = {
        {"Create", kTaskCreate}, {"Delete", kTaskDelete}, {"Run", kTaskRun}, {"End", kTaskEnd}};
    // Only the four types, as spelled: a mistyped "delete" must not create.
    for (const auto& t : kTypes) {
        if (std::strcmp(type_.Ansi(), t.type) == 0) {
            return ZrSetAppTaskScheduler(name_.Wide(), appPath_.Wide(), param_.Wide(), interval_,
                                         t.code, description_.Wide());
        }
    }
    // No entry matched, so the scheduler is never called and the action fails with
    // ZR_ERR_INVALID_PARAM.
    Log(ZR_LOG_ERROR, "%s: unknown TaskType: %s", "CZrActionTaskScheduler::Do", type_.Encoded());
    return ZR_ERR_INVALID_PARAM;
}

}  // namespace zr::setup
