// CZrXmlConfigItem: one element of the resolved setup script with the whole
// tree below it. Texts are converted from the script's encoding; texts per
// language are picked by the item's language id.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "Modules/ZrSetupBase/source/ZrRefObject.h"
#include "Modules/ZrSetupBase/source/ZrString.h"
#include "ZrXml.h"

namespace zr::setup {

// The code page of a script encoding id (ZR_XML_ENC_*): UTF-8, GBK for the
// three Chinese encodings, the ANSI code page for any other.
int ZrScriptCodePage(int encoding);

class CZrXmlConfigItem : public CZrRefObject {
public:
    // Elements nested deeper than this below the top item are left out
    // (and logged), so a hostile script cannot exhaust the stack.
    static constexpr int kMaxDepth = 64;

    CZrXmlConfigItem(ZrXmlNode* node, int encoding, int language, CZrXmlConfigItem* parent);
    ~CZrXmlConfigItem() override;

    // The element name, or null.
    const char* GetName();
    // The attribute converted from the script's code page. Absent:
    // ZR_ERR_XML_NO_ATTRIBUTE (logged); a value the code page cannot hold:
    // ZR_ERR_BAD_DATA. No element: ZR_OK with out unchanged.
    uint32_t GetAttrString(const char* name, CZrString* out);
    int GetAttrInt(const char* name, int defaultValue);
    // 1 for "true" in any letter case, 0 for anything else.
    int GetAttrBool(const char* name, int defaultValue);
    // The value as stored, unconverted.
    const char* GetAttrRaw(const char* name, const char* defaultValue);
    // The element's own text; without one, the text of the child named by
    // the language (the last such child wins); out unchanged when none.
    uint32_t GetText(CZrString* out);
    int GetTextInt(int defaultValue);
    int GetTextBool(int defaultValue);
    const char* GetTextRaw(const char* defaultValue);
    void SetAttr(const char* name, const char* value);

    // Children stay owned by this item.
    CZrXmlConfigItem* FindChild(const char* name);
    CZrXmlConfigItem* First();
    CZrXmlConfigItem* Next();
    CZrXmlConfigItem* Last();
    CZrXmlConfigItem* Prev();
    uint32_t GetCount() const { return static_cast<uint32_t>(children_.size()); }
    CZrXmlConfigItem* GetParent() const { return parent_; }
    int GetLanguage() const { return language_; }
    int GetEncoding() const { return encoding_; }

private:
    CZrXmlConfigItem(ZrXmlNode* node, int encoding, int language, CZrXmlConfigItem* parent,
                     int depth);
    CZrXmlConfigItem* At(uint32_t index);

    ZrXmlNode* node_;
    int encoding_;
    int language_;
    CZrXmlConfigItem* parent_;
    std::vector<std::unique_ptr<CZrXmlConfigItem>> children_;
    uint32_t cursor_ = 0;
};

}  // namespace zr::setup
