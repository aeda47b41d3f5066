// The action-list runs of CZrSetupExec: the main list with progress
// reports, and the finish list.
#include <memory>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/ZrSetupExec.h"
#include "Modules/ZrSetupAPI/source/ZrSetupOutcome.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrError.h"
#include "platform/journal/ChangeJournal.h"
#include "platform/process/WindowsProgram.h"
#include "platform/winfile/WinFile.h"

namespace zr::setup {
namespace {

// The main and finish lists of a run mode; null for modes without lists.
const char* MainList(int mode) {
    return mode == kModeInstall ? "Insall" : mode == kModeUninstall ? "Uninstall" : nullptr;
}
const char* FinishList(int mode) {
    return mode == kModeInstall     ? "Install Finish"
           : mode == kModeUninstall ? "Uninstall Finish"
                                    : nullptr;
}

struct ActionDeleter {
    void operator()(CZrAction* a) const { delete a; }
};
using ActionPtr = std::unique_ptr<CZrAction, ActionDeleter>;

}  // namespace

int CZrSetupExec::RunActions(ZrProgressCallback fn, CZrData* userData) {
    CZrActionProgress progress;
    uint32_t code = ZR_OK;
    failure_.clear();
    undoFailed_ = false;
    startedPrograms_.clear();
    platform::TakeStartedPrograms();  // none of an earlier run's
    std::unique_ptr<CZrXmlConfigItem> descStrings;
    std::unique_ptr<CZrXmlConfigItem> list;
    if (!IsAdmin()) {
        CZrString caption(u"Tips", kCpUtf8);
        CZrString text(u"The program need administrator privileges for running!", kCpUtf8);
        script_.GetString("ProductName", &caption);
        script_.GetString("IDS_NEED_ADMIN", &text);
        // No window here: the dialog shows the result; the log keeps why.
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s: %s", caption.Encoded(), text.Encoded());
        code = ZR_ERR_FAILED;
        failure_ = text.Encoded();
    }
    if (code == ZR_OK) {
        descStrings.reset(script_.FindNode("ActionDescString", nullptr));
        if (!descStrings) {
            code = ZR_ERR_NOT_FOUND;
            failure_ = ZrActionFailureText("ActionDescString", code);
        }
    }
    if (code == ZR_OK) {
        const char* name = MainList(cmdMode_);
        if (name != nullptr) list.reset(script_.FindNode("Action", name));
        if (!list) {
            code = ZR_ERR_NOT_FOUND;
            failure_ = ZrActionFailureText(std::string("Action ") + (name ? name : "list"), code);
        }
    }
    // Every path the run will meet is held to the rule before the first
    // action acts, the way to it included.
    if (code == ZR_OK) {
        code = CheckScriptPaths({MainList(cmdMode_), FinishList(cmdMode_)}, true);
        if (code != ZR_OK) failure_ = "Refused before anything ran: " + failure_;
    }
    // What the run changes in the system root can be undone: a run that
    // fails or is cancelled leaves the machine as it found it. A run that
    // could not keep what it changes does not start.
    bool journal = false;
    if (code == ZR_OK && !info_.setupDir.IsEmpty()) {
        code = OpenJournal();
        journal = code == ZR_OK;
    }
    if (code == ZR_OK) {
        progress.total = list->GetCount();
        // Without a callback every action runs, and the first failure is
        // the run's result: a later success does not hide it.
        uint32_t firstFailure = ZR_OK;
        for (CZrXmlConfigItem* child = list->First(); child != nullptr && code == ZR_OK;
             child = list->Next()) {
            // A cancelled run ends as cancelled, not as a success.
            if (cancel_.load() != 0) {
                code = ZR_ERR_CANCELLED;
                break;
            }
            progress.actionName = CZrString(child->GetName(), kCpAcp, kCpUtf8);
            ActionPtr action(factory_->CreateAction(child));
            if (!action) {
                progress.result = CZrActionProgress::kNoAction;
                if (fn != nullptr) fn(&progress, userData);
                code = ZR_ERR_NOT_FOUND;
                failure_ = ZrActionFailureText(progress.actionName.Encoded(),
                                               CZrActionProgress::kNoAction);
                break;
            }
            for (;;) {
                progress.finished = 0;
                progress.result = 0;
                code = action->GetDescription(descStrings.get(), &info_, &progress.description);
                if (code != ZR_OK) {
                    ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", code);
                    failure_ = ZrActionFailureText(progress.actionName.Encoded(), code);
                    break;
                }
                if (fn != nullptr && fn(&progress, userData) == kProgressStop) {
                    code = ZR_ERR_CANCELLED;
                    break;
                }
                const uint32_t result = action->Do(&info_);
                progress.result = result;
                progress.finished = 1;
                ++progress.done;
                if (fn == nullptr) {
                    if (firstFailure == ZR_OK && result != ZR_OK) {
                        firstFailure = result;
                        failure_ = ZrActionFailureText(progress.description.Encoded(), result,
                                                       action->FailureDetail());
                    }
                    break;
                }
                const int r = fn(&progress, userData);
                if (r == kProgressRepeat) {
                    --progress.done;
                    continue;
                }
                if (r == kProgressStop) {
                    code = ZR_ERR_CANCELLED;
                    // Stopped at a failure, not by the user.
                    if (result != ZR_OK) {
                        failure_ = ZrActionFailureText(progress.description.Encoded(), result,
                                                       action->FailureDetail());
                    }
                }
                break;
            }
        }
        if (code == ZR_OK) code = firstFailure;
        if (code == ZR_OK && cancel_.load() != 0) code = ZR_ERR_CANCELLED;
    }
    if (journal) {
        CloseJournal(code == ZR_OK);
    } else if (code != ZR_OK && progress.done > 0) {
        // An engine without a package folder (no installer's) keeps nothing.
        undoFailed_ = true;
        failure_ += (failure_.empty() ? "" : "\n") +
                    std::string("Nothing was undone: the run kept no record of its changes.");
    }
    startedPrograms_ = platform::TakeStartedPrograms();
    if (code == ZR_OK && cmdMode_ == kModeUninstall) uninstalled_ = true;
    progress.Reset();
    return code == ZR_OK ? 1 : 0;
}

uint32_t CZrSetupExec::OpenJournal() {
    const std::string win = std::string(info_.setupDir.Encoded()) + "Journal";
    std::string host;
    const uint32_t rc = platform::WinHostPath(win, &host);
    const uint32_t opened = rc != 0 ? rc : platform::JournalOpen(host);
    if (opened != 0) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", opened);
        failure_ = "Nothing was run: the record that undoes a failed run cannot be made in " + win +
                   ": " + ZrResultText(opened);
    }
    return opened;
}

void CZrSetupExec::CloseJournal(bool keep) {
    if (keep) {
        platform::JournalClose();
        return;
    }
    std::vector<std::string> left;
    const uint32_t rc = platform::JournalRollback(&left);
    undoFailed_ = rc != 0 || !left.empty();
    if (!undoFailed_) return;
    ZR_SETUP_LOG(ZR_LOG_ERROR, "CZrSetupExec::RunActions()->Rollback failed(Ret=0x%08x)!", rc);
    std::string text = "Undoing the run failed; these changes are still there:";
    for (const std::string& l : left) text += "\n  " + l;
    if (left.empty()) text += " " + ZrResultText(rc);
    failure_ += (failure_.empty() ? "" : "\n") + text;
}

int CZrSetupExec::RunFinishActions() {
    const char* name = FinishList(cmdMode_);
    std::unique_ptr<CZrXmlConfigItem> list(name != nullptr ? script_.FindNode("Action", name)
                                                           : nullptr);
    if (!list) return 0;
    uint32_t code = ZR_OK;
    for (CZrXmlConfigItem* child = list->First(); child != nullptr && code == ZR_OK;
         child = list->Next()) {
        if (cancel_.load() != 0) {
            code = ZR_ERR_CANCELLED;
            break;
        }
        ActionPtr action(factory_->CreateAction(child));
        if (action) code = action->Do(&info_);
    }
    return code == ZR_OK ? 1 : 0;
}

}  // namespace zr::setup
