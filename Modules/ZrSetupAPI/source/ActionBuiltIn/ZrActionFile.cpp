/*
 * Copies a file or a folder tree from Src to Dest. ReadAttributes reads both paths and the
 * Register and CmpVer flags. When Src ends in "*" or "\", Perform makes sure the target folder
 * exists and copies the tree. Otherwise it creates Dest's parent folders, copies one file,
 * comparing versions when CmpVer is set, and registers the copy when Register is 1. Every failure
 * is logged once as a result line.
 */
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionFile.h"

#include <string>

#include "Modules/ZrSetupAPI/source/BaseAPI_File.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_Os.h"
#include "ZrError.h"
#include "ZrLog.h"
#include "ZrOs.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {
namespace {

// Both separators are accepted, so "a/b" and "a\b" split the same way.
bool IsSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

// The path with one separator at its end, so that the folder is created
// whole whatever its last name holds.
std::u16string AsFolder(std::u16string path) {
    // "C:\a" becomes "C:\a\", while "C:\a/" and an empty path are returned as given.
    if (!path.empty() && !IsSeparator(path.back())) path += u'\\';
    return path;
}

}  // namespace

CZrActionFile::CZrActionFile(CZrXmlConfigItem* config) : CZrAction(config, Redirection::kOff) {
    readsOs_ = true;
}

uint32_t CZrActionFile::ReadAttributes() {
    const char* name = "CZrActionFile::LoadConfig";
    Dest.Clear();
    Src.Clear();
    if (const uint32_t rc = ReadRequired("Dest", &Dest); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: Dest in xml is: %s", name, Dest.Encoded());
    if (const uint32_t rc = ReadRequired("Src", &Src); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: Src in xml is: %s", name, Src.Encoded());
    Register = ReadBool("Register", 0);
    // Both flags default to 0 when absent.
    CmpVer = ReadBool("CmpVer", 0);
    return ZR_OK;
}

void CZrActionFile::Describe(CZrString* text) {
    text->Replace(u"$[src]", Src.Wide());
    text->Replace(u"$[dest]", Dest.Wide());
    // These are appended without a leading space.
    if (Register) text->Append(u"Register=\"True\"", text->CodePage());
    if (CmpVer) text->Append(u"CmpVer=\"True\"", text->CodePage());
}

std::vector<CZrAction::PathAttribute> CZrActionFile::Paths() const {
    // A tree copy's "*" is no part of the folder's path.
    const auto path = [](const CZrString& s) {
        std::u16string p = s.Wide();
        if (!p.empty() && p.back() == u'*') p.pop_back();
        return platform::Utf16ToUtf8(p);
    };
    return {{"Src", path(Src)}, {"Dest", path(Dest)}};
}

uint32_t CZrActionFile::Perform(CZrSetupInfo* /*info*/) {
    // use64 is 1 only when os_ is "os64" and the running system is 64-bit; it is used only for
    // registration.
    const int use64 = std::u16string(os_.Wide()) == u"os64" && ZrOsIs64Bit() != 0 ? 1 : 0;
    std::u16string src = Src.Wide();
    std::u16string dest = Dest.Wide();
    // This is the tree branch, chosen by the last character of Src.
    if (src.back() == u'*' || src.back() == u'\\') {
        if (src.back() == u'*') {
            src.pop_back();
            // Dest is expected to end in "*" as well: "C:\pkg\*" to "D:\out\*" copies "C:\pkg\" to
            // "D:\out\".
            if (!dest.empty()) dest.pop_back();
        }
        // The folder is created only when Dest is not already a directory.
        if (ZrIsDirectoryW(dest.c_str()) == 0) {
            if (const uint32_t rc = ZrCreateDirPath(AsFolder(dest).c_str()); rc != ZR_OK) {
                Log(ZR_LOG_RESULT, "u4Result = %08X", rc);
                return rc;
            }
        }
        return ZrDirCopy(src.c_str(), dest.c_str());
    }

    Log(ZR_LOG_TRACE, "file is [%s]", Dest.Encoded());
    // Dest must contain a folder part: a bare "a.dll" fails with ZR_ERR_BAD_DATA.
    size_t sep = dest.find_last_of(u"\\/");
    if (sep == std::u16string::npos) {
        Log(ZR_LOG_RESULT, "u4Result = %08X", ZR_ERR_BAD_DATA);
        return ZR_ERR_BAD_DATA;
    }
    // The separator is kept, so "D:\out\a.dll" gives a parent of "D:\out\".
    const std::u16string parent = dest.substr(0, sep + 1);
    Log(ZR_LOG_TRACE, "file parent is [%s]", platform::Utf16ToUtf8(parent).c_str());
    uint32_t rc = ZrCreateDirPath(parent.c_str());
    int reboot = 0;
    // The copy runs only after the parent folders exist.
    if (rc == ZR_OK) rc = ZrFileCopy(src.c_str(), dest.c_str(), CmpVer, &reboot);
    // Registration runs only after a successful copy, and only when Register is exactly 1.
    if (rc == ZR_OK && Register == 1) rc = ZrRegisterFile(dest.c_str(), use64);
    if (rc != ZR_OK) Log(ZR_LOG_RESULT, "u4Result = %08X", rc);
    return rc;
}

}  // namespace zr::setup
