// CZrAction: the base of every step of an action list. The factory makes
// one from its script element; the run asks it for a one-line description
// and then performs it. The base carries the protocol every action shares
// (attributes read once, at the first call that needs them; the
// description text of the element from ActionDescString with the class's
// placeholders replaced; the "os" rule; the log lines); a concrete action
// supplies its names, its attributes, its placeholders and its operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Modules/ZrSetupBase/source/ZrConfigItem.h"
#include "Modules/ZrSetupBase/source/ZrRefObject.h"
#include "Modules/ZrSetupBase/source/ZrSetupInfo.h"
#include "Modules/ZrSetupBase/source/ZrString.h"

namespace zr::setup {

class CZrAction : public CZrRefObject {
public:
    // What the action does to file-system redirection while it exists.
    enum class Redirection { kLeave, kOff };

    // config is borrowed: the run keeps the element alive while the action
    // exists. With Redirection::kOff a 64-bit system's redirection is off
    // on this thread until the action is destroyed.
    CZrAction(CZrXmlConfigItem* config, Redirection redirection);
    ~CZrAction() override;

    // Reads the attributes (again only when force is 1 or the last read
    // failed). ZR_ERR_INVALID_PARAM without an element.
    virtual uint32_t LoadConfig(int force);
    // The element's text from descStrings (the script's ActionDescString)
    // in the UI language, with the placeholders replaced.
    virtual uint32_t GetDescription(CZrXmlConfigItem* descStrings, CZrSetupInfo* info,
                                    CZrString* out);
    // Performs the action; its result unchanged (0, a ZR_ERR_*, Windows
    // error or HRESULT code).
    virtual uint32_t Do(CZrSetupInfo* info);

    // A path that the element names, and the attribute that names it.
    struct PathAttribute {
        const char* name;
        std::string value;  // UTF-8
    };
    // The element's paths once its attributes are read: every path a
    // setup script names is a Windows path that stays inside the system
    // root (platform::MapWindowsPath). None in the base.
    virtual std::vector<PathAttribute> Paths() const { return {}; }
    // Holds each of the element's paths to that rule: the form alone
    // (platform::CheckWindowsPath), or with walk the way to it as well.
    // 0, or the refusal's code with *why naming the attribute, the path
    // and what is wrong with it. Do checks before it acts.
    uint32_t CheckPaths(bool walk, std::string* why) const;

    int IsLoaded() const { return loaded_; }
    // What the last failed Do adds to its result code, in words: the folder
    // or link a path was refused at, a program's own last words; empty when
    // there is nothing more to say.
    const std::string& FailureDetail() const { return detail_; }

protected:
    // The element name ("File") and the class name ("CZrActionFile"); the
    // log lines name "<class>::<method>", and their source file is the
    // class name without its leading C.
    virtual const char* ElementName() const = 0;
    virtual const char* ClassName() const = 0;
    // Reads the class's attributes in its order; the first failure is
    // returned.
    virtual uint32_t ReadAttributes() = 0;
    // Replaces the placeholders in the language text and appends the
    // class's extra text.
    virtual void Describe(CZrString* text) = 0;
    // The operation itself.
    virtual uint32_t Perform(CZrSetupInfo* info) = 0;
    // True when the action must do nothing on this system. The base's rule,
    // for classes that read "os" (ReadOs): os is "os64" and the system is
    // not 64-bit.
    virtual bool SkipOnThisSystem();

    // Attribute readers (the element's, converted from the script's code
    // page). Required: absent gives ZR_ERR_XML_NO_ATTRIBUTE, empty gives
    // ZR_ERR_INVALID_PARAM. Optional: absent leaves out empty.
    uint32_t ReadRequired(const char* name, CZrString* out);
    uint32_t ReadOptional(const char* name, CZrString* out);
    int ReadBool(const char* name, int defaultValue);
    int ReadInt(const char* name, int defaultValue);
    // Reads "os" (optional); classes with the os rule call it last.
    uint32_t ReadOs();

    // One log line with this class's source file.
    void Log(uint32_t level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

    CZrXmlConfigItem* config_;
    int loaded_ = 0;
    std::string detail_;
    CZrString os_;
    bool readsOs_ = false;

private:
    const char* SourceFile() const;
    bool redirected_ = false;
};

}  // namespace zr::setup
