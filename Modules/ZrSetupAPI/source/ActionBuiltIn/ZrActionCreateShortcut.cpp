/*
 * Creates a shell link from attributes of an XML element. ReadAttributes stops at the first
 * required attribute that fails, then reads the optional ones and the icon index. Describe builds
 * the link's display path, and Paths reports the folder, target and any icon as UTF-8 so that path
 * checks can run before anything is done. Perform hands every field to ZrCreateShortcutExW
 * unchanged.
 */
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionCreateShortcut.h"

#include "Modules/ZrSetupAPI/source/BaseAPI_Shortcut.h"
#include "ZrError.h"
#include "ZrLog.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {

CZrActionCreateShortcut::CZrActionCreateShortcut(CZrXmlConfigItem* config)
    : CZrAction(config, Redirection::kOff) {}

CZrActionCreateShortcut::~CZrActionCreateShortcut() {
    for (CZrString* s : {&rootPath_, &subDirName_, &name_, &src_, &icon_, &cmdLine_}) s->Clear();
}

uint32_t CZrActionCreateShortcut::ReadAttributes() {
    // RootPath, Name and Src are read in this order, and each one read is traced before the next.
    const struct {
        const char* attr;
        CZrString* out;
    } required[] = {{"RootPath", &rootPath_}, {"Name", &name_}, {"Src", &src_}};
    for (const auto& r : required) {
        if (const uint32_t rc = ReadRequired(r.attr, r.out); rc != ZR_OK) return rc;
        Log(ZR_LOG_TRACE, "%s: %s in xml is: %s", "CZrActionCreateShortcut::LoadConfig", r.attr,
            r.out->Encoded());
    }
    // Each optional string is cleared before its read, so an absent attribute leaves it empty.
    for (const auto& o : {std::make_pair("SubDirName", &subDirName_),
                          std::make_pair("Icon", &icon_), std::make_pair("CmdLine", &cmdLine_)}) {
        o.second->Clear();
        if (const uint32_t rc = ReadOptional(o.first, o.second); rc != ZR_OK) return rc;
    }
    // Index defaults to 0 when it is absent.
    index_ = ReadInt("Index", 0);
    return ZR_OK;
}

void CZrActionCreateShortcut::Describe(CZrString* text) {
    // Separators are added even around an empty SubDirName: "C:\Desk", "" and "App" give
    // "C:\Desk\\App".
    CZrString path(rootPath_);
    path += u"\\";
    path += subDirName_;
    path += u"\\";
    path += name_;
    text->Replace(u"$[path]", path.Wide());
}

std::vector<CZrAction::PathAttribute> CZrActionCreateShortcut::Paths() const {
    // The link's folder, its target (whose folder is its working folder)
    // and its icon.
    std::vector<PathAttribute> paths = {{"RootPath", platform::Utf16ToUtf8(rootPath_.Wide())},
                                        {"Src", platform::Utf16ToUtf8(src_.Wide())}};
    // An empty icon is left out so that it is not checked as a path.
    if (!icon_.IsEmpty()) paths.push_back({"Icon", platform::Utf16ToUtf8(icon_.Wide())});
    return paths;
}

uint32_t CZrActionCreateShortcut::Perform(CZrSetupInfo* /*info*/) {
    // The shell's association-change notice has no counterpart here: the
    // desktop picks the new link up from the folder itself.
    return ZrCreateShortcutExW(rootPath_.Wide(), subDirName_.Wide(), name_.Wide(), src_.Wide(),
                               icon_.Wide(), index_, cmdLine_.Wide());
}

}  // namespace zr::setup
