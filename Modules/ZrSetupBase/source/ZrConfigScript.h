// CZrXmlConfigScript: the setup script. It is loaded in its declared
// encoding, its variables are collected (product information, free
// variables, texts of the current language, built-in folders), every
// "$(name)" in the text is replaced by the variable's value, and the result
// is parsed again; the getters and FindNode answer from that resolved state.
#pragma once

#include <cstdint>
#include <vector>

#include "Modules/ZrSetupBase/source/ZrConfigItem.h"
#include "Modules/ZrSetupBase/source/ZrRefObject.h"
#include "Modules/ZrSetupBase/source/ZrString.h"
#include "ZrXml.h"

namespace zr::setup {

class CZrXmlConfigScript : public CZrRefObject {
public:
    // Resolution passes before a script whose variables refer to each
    // other in a circle is refused (ZR_ERR_BAD_DATA). Real chains are a
    // few steps deep.
    static constexpr int kMaxPasses = 32;
    // "Config" children that FindNode looks through.
    static constexpr uint32_t kMaxConfigChildren = 128;
    // Longest variable name, including its terminator.
    static constexpr size_t kMaxNameSize = 128;

    CZrXmlConfigScript();
    ~CZrXmlConfigScript() override;

    void Clear();
    // path in Windows form (of the system root); a leading EF BB BF or FE FF
    // mark is dropped.
    uint32_t LoadFile(const char* path);
    // The bytes of a script file, read already (its byte-order mark, if
    // any, skipped as LoadFile skips it).
    uint32_t LoadFileBytes(const uint8_t* data, uint32_t length);
    uint32_t LoadMemory(const char* text, uint32_t length);
    uint32_t Init();
    // The seventeen built-in variables; false for a null or empty setupDir
    // or a folder that cannot be found.
    virtual bool InitBuiltinVars(const char* setupDir);
    uint32_t Update();
    uint32_t SetLanguage(int id);

    uint32_t GetString(const char* name, CZrString* out);
    int GetInt(const char* name, int defaultValue);
    // 1 when the text is exactly "true".
    int GetBool(const char* name, int defaultValue);
    uint32_t GetLocalizedString(const char* name, CZrString* out);
    int GetCodePage();
    uint32_t SetVar(const char* name, const char16_t* value);
    uint32_t SetVar(const char* name, uint32_t value);
    uint32_t SetVarBool(const char* name, bool value);

    // The first "Config" child named elementName (when given) whose "name"
    // attribute is nameAttr (when given), as a new item the caller deletes;
    // null when none or nothing is resolved.
    CZrXmlConfigItem* FindNode(const char* elementName, const char* nameAttr);
    // Cuts path back to the folder above it (keeping the backslash).
    static bool GetParentDirPath(CZrString* path);

    int GetEncoding() const { return encoding_; }
    int GetLanguage() const { return language_; }
    // The resolved script text of the last successful Update.
    const std::vector<char>& ResolvedText() const { return resolvedText_; }

private:
    void FreeDocuments();
    uint32_t Collect(ZrXmlNode* from, ZrXmlNode* vars, bool add);
    uint32_t SetVariable(ZrXmlNode* vars, const char* name, const char* value, bool add);
    uint32_t SetBuiltin(const char* name, const char* value);
    uint32_t Pass(const std::vector<char>& in, std::vector<char>* out, bool* replaced);

    std::vector<char> scriptText_;  // the file's bytes, zero-terminated
    ZrXmlNode* parsed_ = nullptr;
    ZrXmlNode* resolved_ = nullptr;
    ZrXmlNode* rawVars_ = nullptr;
    ZrXmlNode* resolvedVars_ = nullptr;
    int encoding_ = -1;
    int language_ = 0;
    std::vector<char> resolvedText_;
};

}  // namespace zr::setup
