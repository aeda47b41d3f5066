/*
 * Keeps a fixed table of up to kMaxActions name and creator pairs. The constructor fills it from
 * kBuiltIns, and CreateAction scans it in order with strcmp, so the earliest entry whose name
 * matches wins. The creators allocate with nothrow new, so a failed allocation reaches the caller
 * as null, just like an unknown name.
 */
#include "Modules/ZrSetupAPI/source/ZrActionFactory.h"

#include <cstring>
#include <new>

#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionAddRegister.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionAddTrustedSite.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionCreateShortcut.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionDelRegister.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionDelTrustedSite.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionDeleteDir.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionDeleteFile.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionFile.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionKillProcess.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionRegCertFile.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionRunRegFile.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionStartProcess.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionTaskScheduler.h"
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionUnRegCert.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"

namespace zr::setup {
namespace {

// One creator per action class; nothrow new returns null when memory runs out instead of throwing.
template <typename A>
CZrAction* Make(CZrXmlConfigItem* node) {
    return new (std::nothrow) A(node);
}

// The built-in actions, registered in this order.
struct BuiltIn {
    const char* name;
    ZrActionCreator creator;
};
// Each name here is distinct, so the order only decides the scan order in CreateAction.
constexpr BuiltIn kBuiltIns[] = {
    {"KillProcess", &Make<CZrActionKillProcess>},
    {"StartProcess", &Make<CZrActionStartProcess>},
    {"File", &Make<CZrActionFile>},
    {"DelFile", &Make<CZrActionDeleteFile>},
    {"DelDir", &Make<CZrActionDeleteDir>},
    {"CreateShortcut", &Make<CZrActionCreateShortcut>},
    {"AddRegister", &Make<CZrActionAddRegister>},
    {"RunRegFile", &Make<CZrActionRunRegFile>},
    {"DelRegister", &Make<CZrActionDelRegister>},
    {"AddTrustedSite", &Make<CZrActionAddTrustedSite>},
    {"DelTrustedSite", &Make<CZrActionDelTrustedSite>},
    {"RegCertFile", &Make<CZrActionRegCertFile>},
    {"UnRegCert", &Make<CZrActionUnRegCert>},
    {"SetAppTaskScheduler", &Make<CZrActionTaskScheduler>},
};

constexpr char kAdd[] = "CZrActionFactory::AddZrAction";

}  // namespace

CZrActionFactory::CZrActionFactory() {
    for (const BuiltIn& b : kBuiltIns) AddZrAction(b.name, b.creator);
}

CZrActionFactory::~CZrActionFactory() {
    // The entries hold only text and function pointers, so clearing the table frees nothing.
    std::memset(entries_, 0, sizeof entries_);
    count_ = 0;
}

int CZrActionFactory::AddZrAction(const char* name, ZrActionCreator creator) {
    // Logged on every call, successful or not.
    ZR_SETUP_LOG(ZR_LOG_RESULT, "%s: current action count=%d(MaxCount=%d)", kAdd,
                 static_cast<int>(count_), static_cast<int>(kMaxActions));
    // With kMaxActions at 256, the 257th registration is refused.
    if (count_ >= kMaxActions) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "%s: current action count=%d(MaxCount=%d", kAdd,
                     static_cast<int>(count_), static_cast<int>(kMaxActions));
        return 0;
    }
    if (name == nullptr || *name == 0) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s: action name is NULL", kAdd);
        return 0;
    }
    if (creator == nullptr) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s: pfnCreator is NULL", kAdd);
        return 0;
    }
    Entry& e = entries_[count_];
    // strncpy copies at most 64 characters and leaves no terminator when the name has 64 or more,
    // so one is written at index 64. A 70-character name is stored as its first 64.
    std::strncpy(e.name, name, kMaxNameLength);
    e.name[kMaxNameLength] = 0;
    e.creator = creator;
    ++count_;
    return 1;
}

CZrAction* CZrActionFactory::CreateAction(CZrXmlConfigItem* node) {
    const char* name = node != nullptr ? node->GetName() : nullptr;
    if (name == nullptr) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "%s error: action node name is NULL",
                     "CZrActionFactory::CreateAction");
        return nullptr;
    }
    for (uint32_t i = 0; i < count_; ++i) {
        // The first matching entry is used, so a name registered a second time never reaches its
        // later creator.
        if (std::strcmp(entries_[i].name, name) == 0) return entries_[i].creator(node);
    }
    // An element whose name has no entry gives null without a log line.
    return nullptr;
}

}  // namespace zr::setup
