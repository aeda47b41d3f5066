/*
 * Wraps one XML element of the resolved setup script and, at construction, builds the whole
 * subtree below it as owned child items. Each child shares its parent's encoding and language. The
 * text accessors convert from the script's code page, chosen by ZrScriptCodePage, into a
 * CZrString. The Raw variants return the document's own pointers, unconverted. Per-language texts
 * come from a child element picked by the language id. Children are reached by name, or through
 * one cursor per item that First, Next, Last and Prev share.
 */
#include "Modules/ZrSetupBase/source/ZrConfigItem.h"

#include <cstring>
#include <new>

#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrError.h"
#include "base/AsciiCase.h"

namespace zr::setup {
namespace {

// The child element that holds an item's text in a language.
const char* ItemLanguageChild(int language) {
    // Ids 4 to 11 have no language child; 0, 3 and any other id fall back to zh_cn. This mapping
    // differs from the script's own, where id 3 gives en_us.
    if (language == 1) return "en_us";
    if (language == 2) return "zh_tw";
    if (language >= 4 && language <= 11) return nullptr;
    return "zh_cn";
}

uint32_t Converted(const char* text, int codePage, CZrString* out) {
    CZrString value(text, codePage, kCpUtf8);
    // An empty result from non-empty input means the code page could not hold the text; out then
    // stays unchanged.
    if (value.IsEmpty() && text != nullptr && *text != 0) return ZR_ERR_BAD_DATA;
    *out = value;
    return ZR_OK;
}

}  // namespace

int ZrScriptCodePage(int encoding) {
    switch (encoding) {
        case ZR_XML_ENC_UTF8:
            return kCpUtf8;
        case ZR_XML_ENC_GBK:
        case ZR_XML_ENC_GB18030:
        case ZR_XML_ENC_GB2312:
            return kCpGbk;
        default:
            return kCpAcp;
    }
}

CZrXmlConfigItem::CZrXmlConfigItem(ZrXmlNode* node, int encoding, int language,
                                   CZrXmlConfigItem* parent)
    : CZrXmlConfigItem(node, encoding, language, parent, 0) {}

CZrXmlConfigItem::CZrXmlConfigItem(ZrXmlNode* node, int encoding, int language,
                                   CZrXmlConfigItem* parent, int depth)
    : node_(node), encoding_(encoding), language_(language), parent_(parent) {
    // An item without a node has no children, and its accessors return their defaults, null or
    // ZR_OK.
    if (node_ == nullptr) return;
    uint32_t count = 0;
    // The first call only counts the children; the second fills a vector of that size.
    uint32_t rc = ZrXmlGetChildren(node_, nullptr, &count);
    std::vector<ZrXmlNode*> nodes;
    if (rc == ZR_OK && count != 0) {
        try {
            nodes.resize(count);
        } catch (const std::bad_alloc&) {
            rc = ZR_ERR_NO_MEMORY;
        }
        if (rc == ZR_OK) rc = ZrXmlGetChildren(node_, nodes.data(), &count);
    }
    // This is the depth limit. An element at depth kMaxDepth that has children is kept but gets
    // none. The top item is depth 0, so descendants at depth 64 stay leaves.
    if (rc == ZR_OK && count != 0 && depth >= kMaxDepth) rc = ZR_ERR_BAD_DATA;
    // Any failure leaves this item with no children. It still answers for its own attributes and
    // text.
    if (rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        ZR_SETUP_LOG(ZR_LOG_ERROR, "CZrXmlConfigItem()->Invalid xml");
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Each child records this item as its parent and is built one level deeper, which is how
        // the recursion reaches the limit and stops.
        children_.push_back(std::unique_ptr<CZrXmlConfigItem>(
            new CZrXmlConfigItem(nodes[i], encoding_, language_, this, depth + 1)));
    }
}

CZrXmlConfigItem::~CZrXmlConfigItem() = default;

const char* CZrXmlConfigItem::GetName() {
    const char* name = nullptr;
    if (node_ == nullptr || ZrXmlGetClassName(node_, &name) != ZR_OK) return nullptr;
    return name;
}

uint32_t CZrXmlConfigItem::GetAttrString(const char* name, CZrString* out) {
    if (node_ == nullptr) return ZR_OK;
    if (out == nullptr) return ZR_ERR_INVALID_PARAM;
    const char* value = nullptr;
    if (const uint32_t rc = ZrXmlGetAttribute(node_, name, &value); rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return rc;
    }
    // A successful lookup that yields no value gives ZR_ERR_NOT_FOUND, with out unchanged.
    if (value == nullptr) return ZR_ERR_NOT_FOUND;
    return Converted(value, ZrScriptCodePage(encoding_), out);
}

int CZrXmlConfigItem::GetAttrInt(const char* name, int defaultValue) {
    const char* value = GetAttrRaw(name, nullptr);
    // A missing attribute gives defaultValue; a present one is parsed by ZrScanInt, which is
    // handed the same default.
    return value == nullptr ? defaultValue : ZrScanInt(value, defaultValue);
}

int CZrXmlConfigItem::GetAttrBool(const char* name, int defaultValue) {
    const char* value = GetAttrRaw(name, nullptr);
    if (value == nullptr) return defaultValue;
    // defaultValue applies only when the attribute is missing. A present "yes" or "1" gives 0.
    return EqualsNoCase(value, "true") ? 1 : 0;
}

const char* CZrXmlConfigItem::GetAttrRaw(const char* name, const char* defaultValue) {
    if (node_ == nullptr) return defaultValue;
    const char* value = nullptr;
    if (const uint32_t rc = ZrXmlGetAttribute(node_, name, &value); rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return defaultValue;
    }
    // This is a pointer into the document. When the lookup succeeds with no value, it is null
    // rather than defaultValue.
    return value;
}

uint32_t CZrXmlConfigItem::GetText(CZrString* out) {
    if (node_ == nullptr) return ZR_OK;
    if (out == nullptr) return ZR_ERR_INVALID_PARAM;
    const char* text = nullptr;
    if (const uint32_t rc = ZrXmlGetText(node_, &text); rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return rc;
    }
    // The element's own text wins; only an element without text looks at its language children.
    if (text != nullptr) return Converted(text, ZrScriptCodePage(encoding_), out);
    const char* child = ItemLanguageChild(language_);
    // Ids with no language child leave out unchanged and still return ZR_OK.
    if (child == nullptr) return ZR_OK;
    for (auto& c : children_) {
        const char* name = c->GetName();
        // Every matching child is read in turn, so the last one's text stays in out. A failure in
        // a child's read is ignored.
        if (name != nullptr && std::strcmp(name, child) == 0) c->GetText(out);
    }
    return ZR_OK;
}

int CZrXmlConfigItem::GetTextInt(int defaultValue) {
    const char* text = GetTextRaw(nullptr);
    return text == nullptr ? defaultValue : ZrScanInt(text, defaultValue);
}

int CZrXmlConfigItem::GetTextBool(int defaultValue) {
    const char* text = GetTextRaw(nullptr);
    if (text == nullptr) return defaultValue;
    return EqualsNoCase(text, "true") ? 1 : 0;
}

const char* CZrXmlConfigItem::GetTextRaw(const char* defaultValue) {
    if (node_ == nullptr) return defaultValue;
    const char* text = nullptr;
    if (const uint32_t rc = ZrXmlGetText(node_, &text); rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return defaultValue;
    }
    // Unlike GetAttrRaw, a missing text falls back to defaultValue.
    return text == nullptr ? defaultValue : text;
}

void CZrXmlConfigItem::SetAttr(const char* name, const char* value) {
    if (node_ != nullptr && name != nullptr && value != nullptr) {
        // Null arguments do nothing, and the result of the write is dropped.
        ZrXmlSetAttribute(node_, name, value);
    }
}

CZrXmlConfigItem* CZrXmlConfigItem::FindChild(const char* name) {
    if (name == nullptr) return nullptr;
    for (auto& c : children_) {
        const char* n = c->GetName();
        // The name must match exactly, case included; the first match in document order wins.
        if (n != nullptr && std::strcmp(n, name) == 0) return c.get();
    }
    return nullptr;
}

CZrXmlConfigItem* CZrXmlConfigItem::At(uint32_t index) {
    return index < children_.size() ? children_[index].get() : nullptr;
}

CZrXmlConfigItem* CZrXmlConfigItem::First() {
    // Resets the cursor that Next and Prev share.
    cursor_ = 0;
    return At(0);
}

CZrXmlConfigItem* CZrXmlConfigItem::Next() {
    // The cursor stops one past the end. With 3 children, First, Next and Next give 0, 1 and 2;
    // further Next calls return null at 3, and a Prev after that returns child 2.
    if (cursor_ < children_.size()) ++cursor_;
    return At(cursor_);
}

CZrXmlConfigItem* CZrXmlConfigItem::Last() {
    // An empty item returns null without moving the cursor.
    if (children_.empty()) return nullptr;
    cursor_ = static_cast<uint32_t>(children_.size() - 1);
    return At(cursor_);
}

CZrXmlConfigItem* CZrXmlConfigItem::Prev() {
    // At the first child there is nothing before it, and the cursor stays at 0.
    if (cursor_ == 0) return nullptr;
    return At(--cursor_);
}

}  // namespace zr::setup
