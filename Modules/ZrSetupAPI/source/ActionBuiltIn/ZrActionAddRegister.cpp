/*
 * Writes one registry value described by an XML element. ReadAttributes fills the public strings
 * and Key64, Describe puts Root\SubKey\ValueName into "$[path]", and Perform turns the root name
 * into a numeric root, bundles it into a ZrRegKeyParam and picks a writer by ValueType. The two
 * local helpers decode the hexadecimal ValueData of a REG_BINARY value. Perform relies on the
 * fields that ReadAttributes has filled.
 */
#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionAddRegister.h"

#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/ActionBuiltIn/ZrActionRegPath.h"
#include "Modules/ZrSetupAPI/source/BaseAPI_RegisterEdit.h"
#include "ZrError.h"
#include "ZrLog.h"

namespace zr::setup {
namespace {

// Maps one hex digit of either case to 0..15, for example 'b' to 11, and anything else to -1 so
// the caller can reject it.
int HexDigit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    return -1;
}

// Two digits per byte, high digit first; false for an odd length or any
// other character.
bool HexBytes(const std::u16string& text, std::vector<uint8_t>* out) {
    // An empty text passes and yields no bytes, so REG_BINARY with empty ValueData writes a
    // zero-length value.
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = HexDigit(text[i]);
        const int lo = HexDigit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // For "1F", hi is 1 and lo is 15, giving 0x1F (31).
        out->push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return true;
}

}  // namespace

CZrActionAddRegister::CZrActionAddRegister(CZrXmlConfigItem* config)
    : CZrAction(config, Redirection::kOff) {
    readsOs_ = true;
}

uint32_t CZrActionAddRegister::ReadAttributes() {
    const char* name = "CZrActionAddRegister::LoadConfig";
    // All five strings are cleared before reading, so nothing from an earlier read carries over
    // into this one.
    for (CZrString* s : {&Root, &SubKey, &ValueName, &ValueType, &ValueData}) s->Clear();
    if (const uint32_t rc = ReadRequired("Root", &Root); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: process Root in xml is: %s", name, Root.Encoded());
    if (const uint32_t rc = ReadRequired("SubKey", &SubKey); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: process SubKey in xml is: %s", name, SubKey.Encoded());
    if (const uint32_t rc = ReadOptional("ValueName", &ValueName); rc != ZR_OK) return rc;
    if (!ValueName.IsEmpty()) {
        Log(ZR_LOG_TRACE, "%s: process ValueName in xml is: %s", name, ValueName.Encoded());
    }
    if (const uint32_t rc = ReadOptional("ValueType", &ValueType); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: process ValueType in xml is: %s", name, ValueType.Encoded());
    if (const uint32_t rc = ReadRequired("ValueData", &ValueData); rc != ZR_OK) return rc;
    Log(ZR_LOG_TRACE, "%s: process ValueData in xml is: %s", name, ValueData.Encoded());
    Key64 = ReadBool("Key64", 0);
    return ZR_OK;
}

void CZrActionAddRegister::Describe(CZrString* text) {
    ZrReplaceRegPath(text, Root, SubKey, ValueName);
}

uint32_t CZrActionAddRegister::Perform(CZrSetupInfo* /*info*/) {
    const uint32_t root = ZrRegRootFromName(Root.Wide());
    // A root of 0 means the name was not recognised, and nothing is written.
    if (root == 0) return ZR_ERR_INVALID_PARAM;
    const ZrRegKeyParam param{root, SubKey.Wide(), ValueName.Wide(), Key64};
    const std::u16string type = ValueType.Wide();
    if (type == u"REG_SZ") return ZrRegSetString(&param, ValueData.Wide());
    if (type == u"REG_DWORD") {
        // ValueData's ANSI text is scanned as an integer and narrowed to 32 bits.
        return ZrRegSetDword(&param, static_cast<uint32_t>(ZrScanInt(ValueData.Ansi(), 0)));
    }
    if (type == u"REG_BINARY") {
        std::vector<uint8_t> bytes;
        if (!HexBytes(ValueData.Wide(), &bytes)) return ZR_ERR_INVALID_PARAM;
        return ZrRegSetBinary(&param, bytes.data(), static_cast<uint32_t>(bytes.size()));
    }
    // Type names are compared exactly, so "reg_sz" or an empty ValueType ends here.
    return ZR_ERR_INVALID_PARAM;
}

}  // namespace zr::setup
