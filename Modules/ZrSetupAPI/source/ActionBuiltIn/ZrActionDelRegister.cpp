/*
 * Removes a registry value or key named by an XML element. ReadAttributes fills Root, SubKey, the
 * optional ValueName and the flag m_b64Key. Describe fills "$[path]" and adds the flag's state.
 * Perform resolves the root and deletes either the value or the key, depending on whether
 * ValueName is empty.
 */
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionDelRegister.h"

#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionRegPath.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_RegisterEdit.h"
#include "ZrError.h"
#include "ZrLog.h"

namespace zr::setup {

CZrActionDelRegister::CZrActionDelRegister(CZrXmlConfigItem* config)
    : CZrAction(config, Redirection::kOff) {
    readsOs_ = true;
}

uint32_t CZrActionDelRegister::ReadAttributes() {
    const char* name = "CZrActionDelRegister::LoadConfig";
    for (CZrString* s : {&Root, &SubKey, &ValueName}) s->Clear();
    if (const uint32_t rc = ReadRequired("Root", &Root); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: Root in xml is: %s", name, Root.Encoded());
    if (const uint32_t rc = ReadRequired("SubKey", &SubKey); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: SubKey in xml is: %s", name, SubKey.Encoded());
    if (const uint32_t rc = ReadOptional("ValueName", &ValueName); rc != ZR_OK) return rc;
    m_b64Key = ReadBool("Key64", 0);
    return ZR_OK;
}

void CZrActionDelRegister::Describe(CZrString* text) {
    ZrReplaceRegPath(text, Root, SubKey, ValueName);
    // Only a value of exactly 1 prints true.
    text->Append(m_b64Key == 1 ? u" m_b64Key=true" : u" m_b64Key=false", text->CodePage());
}

uint32_t CZrActionDelRegister::Perform(CZrSetupInfo* /*info*/) {
    const uint32_t root = ZrRegRootFromName(Root.Wide());
    // An unrecognised root name fails before any deletion is tried.
    if (root == 0) return ZR_ERR_INVALID_PARAM;
    const ZrRegKeyParam param{root, SubKey.Wide(), ValueName.Wide(), m_b64Key};
    // A non-empty ValueName deletes just that value; an empty one deletes the key itself.
    if (!ValueName.IsEmpty()) return ZrRegDeleteValue(&param);
    return ZrRegDeleteKey(&param);
}

}  // namespace zr::setup
