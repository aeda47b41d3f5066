/*
 * Loads a setup script, keeps its NUL-terminated text and parsed tree, and resolves $(name)
 * references into a second text and tree that FindNode serves. Variables come from the Config
 * sections SetupInfo, CustomInfo, CustomString and ActionDescString. They are collected into
 * rawVars_, which substitution uses, and after resolution into resolvedVars_, which the getters
 * read; the built-in folder variables are written to both. Calls must go in this order: a Load
 * function, then InitBuiltinVars, then Update, since a reference to any variable missing from
 * rawVars_ makes Update fail. Each load frees all four documents, so the built-ins must be set
 * again after one.
 */
#include "Modules/ZrSetupBase/source/ZrConfigScript.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrError.h"
#include "ZrFile.h"
#include "ZrMem.h"
#include "ZrOs.h"
#include "platform/process/ChildProcess.h"
#include "platform/sysroot/SpecialFolders.h"
#include "platform/sysroot/SysRoot.h"

namespace zr::setup {
namespace {

// The child that holds a text key's value in the script's language.
const char* LanguageChild(int language) {
    // Maps the language id to a child element name: 0 gives zh_cn, 2 gives zh_tw, and any other
    // id, such as 1 or 3, gives en_us.
    if (language == 0) return "zh_cn";
    if (language == 2) return "zh_tw";
    return "en_us";
}

int CurrentLanguage() {
    uint32_t id = 0;
    // The OS language id, or 0 (zh_cn) when it cannot be read.
    return ZrOsGetLanguage(&id) == ZR_OK ? static_cast<int>(id) : 0;
}

const char* NameOf(ZrXmlNode* e) {
    const char* name = nullptr;
    return ZrXmlGetClassName(e, &name) == ZR_OK ? name : nullptr;
}

const char* TextOf(ZrXmlNode* e) {
    const char* text = nullptr;
    // A missing or failed text reads as the empty string, so callers never receive null.
    return ZrXmlGetText(e, &text) == ZR_OK && text != nullptr ? text : "";
}

std::vector<ZrXmlNode*> ChildrenOf(ZrXmlNode* node, uint32_t* rc) {
    uint32_t count = 0;
    std::vector<ZrXmlNode*> out;
    *rc = ZrXmlGetChildren(node, nullptr, &count);
    if (*rc != ZR_OK || count == 0) return out;
    out.resize(count);
    *rc = ZrXmlGetChildren(node, out.data(), &count);
    if (*rc != ZR_OK) out.clear();
    return out;
}

bool StartsWith(const char* p, const char* prefix) {
    // Compares only as many characters as prefix has. strncmp stops at p's terminator, so a
    // shorter p simply fails to match.
    return std::strncmp(p, prefix, std::strlen(prefix)) == 0;
}

// Escapes a value for the script text; an ampersand that already starts
// one of the five entities stays as it is.
std::string Escape(const char* value) {
    std::string out;
    for (const char* p = value; *p != 0; ++p) {
        switch (*p) {
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '&':
                // For example, "a&b" becomes "a&amp;b", while "&lt;" stays "&lt;" because its
                // ampersand already starts an entity.
                if (StartsWith(p, "&amp;") || StartsWith(p, "&lt;") || StartsWith(p, "&gt;") ||
                    StartsWith(p, "&quot;") || StartsWith(p, "&apos;")) {
                    out += '&';
                } else {
                    out += "&amp;";
                }
                break;
            default:
                out += *p;
        }
    }
    return out;
}

// Restores file-system redirection when the built-in variables are done,
// however they end.
class RedirectionOff {
public:
    // Only a 64-bit OS has redirection to turn off; on_ records whether the destructor must turn
    // it back on.
    RedirectionOff() : on_(ZrOsIs64Bit() != 0) {
        if (on_) ZrOsDisOrRevRedirection(1);
    }
    ~RedirectionOff() {
        if (on_) ZrOsDisOrRevRedirection(0);
    }

private:
    bool on_;
};

}  // namespace

// Starts in the OS language; Clear resets to it on every load.
CZrXmlConfigScript::CZrXmlConfigScript() : language_(CurrentLanguage()) {}

CZrXmlConfigScript::~CZrXmlConfigScript() {
    FreeDocuments();
}

void CZrXmlConfigScript::FreeDocuments() {
    // Each pointer is freed and then nulled, so a later call, such as the destructor's after
    // Clear, frees nothing twice.
    for (ZrXmlNode** doc : {&parsed_, &resolved_, &rawVars_, &resolvedVars_}) {
        if (*doc != nullptr) ZrXmlFree(*doc);
        *doc = nullptr;
    }
}

void CZrXmlConfigScript::Clear() {
    FreeDocuments();
    scriptText_.clear();
    resolvedText_.clear();
    // -1 marks that no encoding is known yet; ZrScriptCodePage maps it to the ANSI code page.
    encoding_ = -1;
    language_ = CurrentLanguage();
}

uint32_t CZrXmlConfigScript::LoadFile(const char* path) {
    Clear();
    uint8_t* data = nullptr;
    uint32_t length = 0;
    if (const uint32_t rc = ZrFileReadA(path, &data, &length); rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return rc;
    }
    // LoadFileBytes copies the bytes into scriptText_, so the file buffer can be freed right
    // after.
    const uint32_t rc = LoadFileBytes(data, length);
    ZrMemFree(&data);
    return rc;
}

uint32_t CZrXmlConfigScript::LoadFileBytes(const uint8_t* data, uint32_t length) {
    Clear();
    if (data == nullptr) return ZR_ERR_INVALID_PARAM;
    uint32_t skip = 0;
    // A UTF-8 byte-order mark (3 bytes) or an FE FF mark (2 bytes) is dropped; the rest is kept
    // byte for byte.
    if (length >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
        skip = 3;
    } else if (length >= 2 && data[0] == 0xFE && data[1] == 0xFF) {
        skip = 2;
    }
    try {
        scriptText_.assign(data + skip, data + length);
        // The terminator lets the parser and the strstr scan in Pass treat the text as a C string.
        // Pass also subtracts it when sizing its output.
        scriptText_.push_back(0);
    } catch (const std::bad_alloc&) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", ZR_ERR_NO_MEMORY);
        return ZR_ERR_NO_MEMORY;
    }
    return Init();
}

uint32_t CZrXmlConfigScript::LoadMemory(const char* text, uint32_t length) {
    Clear();
    if (text == nullptr) return ZR_ERR_INVALID_PARAM;
    try {
        scriptText_.assign(text, text + length);
        scriptText_.push_back(0);
    } catch (const std::bad_alloc&) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", ZR_ERR_NO_MEMORY);
        return ZR_ERR_NO_MEMORY;
    }
    return Init();
}

uint32_t CZrXmlConfigScript::Init() {
    // After a load the text is never empty, because the terminator is always added; this check
    // guards a direct call.
    if (scriptText_.empty()) return ZR_ERR_BAD_DATA;
    uint32_t rc = ZrXmlLoadFromMemory(scriptText_.data(), 0, &parsed_);
    if (rc == ZR_OK) rc = ZrXmlGetEncoding(parsed_, &encoding_);
    // Both variable sets start as empty documents in the script's encoding. resolvedVars_ stays
    // empty until SetBuiltin or Update fills it.
    if (rc == ZR_OK) rc = ZrXmlCreate(encoding_, &rawVars_);
    if (rc == ZR_OK) rc = ZrXmlCreate(encoding_, &resolvedVars_);
    if (rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return rc;
    }
    // With add true, each variable found is appended, duplicates included, into the rawVars_ just
    // created.
    return Collect(parsed_, rawVars_, true);
}

uint32_t CZrXmlConfigScript::SetVariable(ZrXmlNode* vars, const char* name, const char* value,
                                         bool add) {
    ZrXmlNode* e = nullptr;
    uint32_t rc = ZR_OK;
    // With add false, an existing child of that name has its text replaced; otherwise a new child
    // is added. If the lookup itself fails, nothing is written and its error is returned.
    if (!add && (rc = ZrXmlGetSingleChild(vars, name, &e)) == ZR_OK && e != nullptr) {
        rc = ZrXmlSetText(e, value);
    } else if (rc == ZR_OK) {
        rc = ZrXmlAddChild(vars, name, value, nullptr);
    }
    if (rc != ZR_OK)
        ZR_SETUP_LOG(ZR_LOG_RESULT, "CZrXmlConfigScript::Init()->ZrXmlAddChild failed");
    return rc;
}

uint32_t CZrXmlConfigScript::Collect(ZrXmlNode* from, ZrXmlNode* vars, bool add) {
    ZrXmlNode* config = nullptr;
    uint32_t rc = ZrXmlGetSingleChild(from, "Config", &config);
    // A script without a Config element is refused.
    if (rc == ZR_OK && config == nullptr) rc = ZR_ERR_XML_NO_ELEMENT;
    if (rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return rc;
    }
    const char* language = LanguageChild(language_);
    uint32_t result = ZR_OK;
    for (ZrXmlNode* section : ChildrenOf(config, &rc)) {
        const char* sectionName = NameOf(section);
        if (sectionName == nullptr) continue;
        // Plain sections give each child's own text. Text sections give, for each child, the text
        // of its sub-element named for the current language: <Title><en_us>Setup</en_us></Title>
        // yields Title = Setup for language 1.
        const bool plain = std::strcmp(sectionName, "SetupInfo") == 0 ||
                           std::strcmp(sectionName, "CustomInfo") == 0;
        const bool texts = std::strcmp(sectionName, "CustomString") == 0 ||
                           std::strcmp(sectionName, "ActionDescString") == 0;
        // Other sections contribute nothing, and so do sections or children whose lists cannot be
        // read.
        if (!plain && !texts) continue;
        uint32_t listed = ZR_OK;
        for (ZrXmlNode* var : ChildrenOf(section, &listed)) {
            const char* name = NameOf(var);
            if (name == nullptr) continue;
            if (plain) {
                result = SetVariable(vars, name, TextOf(var), add);
                continue;
            }
            uint32_t inner = ZR_OK;
            for (ZrXmlNode* text : ChildrenOf(var, &inner)) {
                const char* lang = NameOf(text);
                if (lang != nullptr && std::strcmp(lang, language) == 0) {
                    result = SetVariable(vars, name, TextOf(text), add);
                }
            }
        }
    }
    // This is the result of the last variable written, or ZR_OK if none was.
    return result;
}

uint32_t CZrXmlConfigScript::SetBuiltin(const char* name, const char* value) {
    // Written to both sets, so the variable is used in substitution and answered by the getters
    // even before Update.
    uint32_t rc = SetVariable(rawVars_, name, value, false);
    if (rc == ZR_OK) rc = SetVariable(resolvedVars_, name, value, false);
    return rc;
}

bool CZrXmlConfigScript::InitBuiltinVars(const char* setupDir) {
    // Needs both variable sets already built by Init, and a non-empty setup folder.
    if (setupDir == nullptr || *setupDir == 0 || rawVars_ == nullptr || resolvedVars_ == nullptr) {
        return false;
    }
    const int page = ZrScriptCodePage(encoding_);
    const bool is64 = ZrOsIs64Bit() != 0;
    // A folder by id, as UTF-16 text; false (logged) when it cannot be had.
    auto folder = [](int csidl, CZrString* out) {
        std::string path;
        const uint32_t rc = platform::SpecialFolderPath(
            csidl | platform::kCsidlFlagCreate | platform::kCsidlFlagDontUnexpand, &path);
        if (rc != 0) {
            ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
            return false;
        }
        *out = CZrString(path.c_str(), kCpUtf8, kCpUtf8);
        // An empty path counts as a failure.
        return !out->IsEmpty();
    };
    // Sets one variable from UTF-16 text in the script's code page.
    auto set = [this, page](const char* name, const CZrString& value) {
        CZrString encoded = value;
        // Empty text is written as it is. Non-empty text that the script's code page cannot hold
        // fails the whole initialisation.
        if (!value.IsEmpty() && !encoded.SetCodePage(page)) {
            ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", 0xFFFFFFFFu);
            return false;
        }
        return SetBuiltin(name, encoded.Encoded()) == ZR_OK;
    };

    CZrString v;
    {
        // Redirection stays off only for the program-files and system-folder lookups. It comes
        // back on at the closing brace, including on an early return.
        RedirectionOff redirection;
        // On a 64-bit OS, pf32 and pf both name the x86 program folder; on a 32-bit OS both name
        // the only one.
        if (!folder(is64 ? platform::kCsidlProgramFilesX86 : platform::kCsidlProgramFiles, &v) ||
            !set("pf32", v) || !set("pf", v)) {
            return false;
        }
        if (!folder(platform::kCsidlProgramFiles, &v)) return false;
        // Removes "(x86)" so that pf64 names the 64-bit folder even if the lookup returned the x86
        // one: "C:\Program Files (x86)" becomes "C:\Program Files".
        if (is64) v.Replace(u"Program Files (x86)", u"Program Files");
        if (!set("pf64", v)) return false;
        if (!folder(is64 ? platform::kCsidlSystemX86 : platform::kCsidlSystem, &v)) return false;
        if (is64) {
            // Both spellings are replaced, so on a 64-bit OS sys32 and sys name SysWow64 whatever
            // case the lookup returned.
            v.Replace(u"System32", u"SysWow64");
            v.Replace(u"system32", u"SysWow64");
        }
        if (!set("sys32", v) || !set("sys", v)) return false;
        if (!folder(platform::kCsidlSystem, &v)) return false;
        // The reverse replacement: sys64 names System32 even if the lookup returned SysWow64.
        if (is64) v.Replace(u"SysWow64", u"System32");
        if (!set("sys64", v)) return false;
    }
    if (!folder(platform::kCsidlWindows, &v) || !set("win", v)) return false;
    if (!folder(platform::kCsidlAppData, &v) || !set("userappdata", v)) return false;
    if (!folder(platform::kCsidlCommonAppData, &v) || !set("commonappdata", v)) return false;
    if (!folder(platform::kCsidlCommonDesktopDirectory, &v)) return false;
    // usercommon is the parent of the common desktop folder: "C:\Users\Public\Desktop" gives
    // "C:\Users\Public\".
    if (!GetParentDirPath(&v)) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", ZR_ERR_BAD_DATA);
        return false;
    }
    if (!set("usercommon", v)) return false;
    if (!folder(platform::kCsidlPrograms, &v) || !set("userprograms", v)) return false;
    if (!folder(platform::kCsidlCommonPrograms, &v) || !set("commonprograms", v)) return false;
    // The setup folder is read as ANSI text, unlike the folder lookups, which give UTF-8.
    if (!set("srcroot", CZrString(setupDir, kCpAcp, kCpUtf8))) return false;
    if (!folder(platform::kCsidlDesktop, &v) || !set("userdesktop", v)) return false;
    if (!folder(platform::kCsidlCommonDesktopDirectory, &v) || !set("commondesktop", v)) {
        return false;
    }
    const std::string exe = platform::UnmapPath(platform::CurrentExecutablePath());
    if (!set("srcexe", CZrString(exe.c_str(), kCpUtf8, kCpUtf8))) return false;
    // language is the last built-in; SetLanguage rewrites it later.
    return set("language", CZrString(language_));
}

uint32_t CZrXmlConfigScript::Pass(const std::vector<char>& in, std::vector<char>* out,
                                  bool* replaced) {
    // Resolution may grow the script to twice its size, no more.
    const size_t capacity = 2 * (scriptText_.size() - 1);
    out->clear();
    *replaced = false;
    auto append = [out, capacity](const char* p, size_t n) {
        if (out->size() + n > capacity) {
            ZR_SETUP_LOG(ZR_LOG_ERROR, "CZrXmlConfigScript::Update()->buffer tool small");
            return false;
        }
        out->insert(out->end(), p, p + n);
        return true;
    };
    const char* p = in.data();
    // Each pass replaces every $(name) in the text once. A value that itself holds $(...) is
    // resolved by the next pass.
    while (const char* ref = std::strstr(p, "$(")) {
        if (!append(p, static_cast<size_t>(ref - p))) return ZR_ERR_BUFFER_TOO_SMALL;
        // The name ends at the first ')', so a name cannot contain one. An unclosed reference
        // fails the whole resolution.
        const char* close = std::strchr(ref + 2, ')');
        if (close == nullptr) {
            ZR_SETUP_LOG(ZR_LOG_ERROR, "CZrXmlConfigScript::Update()->Invalid script");
            return ZR_ERR_BAD_DATA;
        }
        const std::string name(ref + 2, close);
        ZrXmlNode* var = nullptr;
        // Names that are empty, or kMaxNameSize long or longer, are never looked up and so count
        // as unknown.
        if (!name.empty() && name.size() < kMaxNameSize) {
            // Substitution looks names up in rawVars_, the variables as the script gives them, not
            // in the resolved set.
            ZrXmlGetSingleChild(rawVars_, name.c_str(), &var);
        }
        if (var == nullptr) {
            ZR_SETUP_LOG(ZR_LOG_ERROR, "CZrXmlConfigScript::Update()->Variable not found");
            return ZR_ERR_BAD_DATA;
        }
        // The value is escaped, so characters such as < or a quote cannot break the surrounding
        // XML.
        const std::string value = Escape(TextOf(var));
        if (!append(value.data(), value.size())) return ZR_ERR_BUFFER_TOO_SMALL;
        *replaced = true;
        p = close + 1;
    }
    // Copies the tail together with its terminator, which keeps the output usable as the next
    // pass's input.
    if (!append(p, std::strlen(p) + 1)) return ZR_ERR_BUFFER_TOO_SMALL;
    return ZR_OK;
}

uint32_t CZrXmlConfigScript::Update() {
    // Any earlier resolution is dropped first, so a failure below leaves no stale resolved tree.
    if (resolved_ != nullptr) ZrXmlFree(resolved_);
    resolved_ = nullptr;
    resolvedText_.clear();
    if (scriptText_.empty() || parsed_ == nullptr) return ZR_ERR_BAD_DATA;
    // Re-reads the variables from parsed_ into rawVars_, overwriting by name, so the texts for the
    // current language are used. Built-ins set earlier stay in place.
    if (const uint32_t rc = Collect(parsed_, rawVars_, false); rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return rc;
    }
    uint32_t rc = ZR_OK;
    try {
        std::vector<char> in = scriptText_;
        std::vector<char> out;
        bool replaced = true;
        // Repeats until a pass replaces nothing. in and out swap each time, so in ends as the
        // final text.
        for (int pass = 0; replaced; ++pass) {
            // kMaxPasses bounds the nesting of references. a = $(b) with b = $(a) would otherwise
            // keep replacing forever.
            if (pass == kMaxPasses) {
                // Only variables that refer to each other get this far.
                ZR_SETUP_LOG(ZR_LOG_ERROR, "CZrXmlConfigScript::Update()->Variable loop");
                return ZR_ERR_BAD_DATA;
            }
            if ((rc = Pass(in, &out, &replaced)) != ZR_OK) return rc;
            in.swap(out);
        }
        resolvedText_ = std::move(in);
    } catch (const std::bad_alloc&) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", ZR_ERR_NO_MEMORY);
        return ZR_ERR_NO_MEMORY;
    }
    // The resolved text is parsed again. Its encoding replaces encoding_, and its variables, now
    // substituted, fill resolvedVars_.
    rc = ZrXmlLoadFromMemory(resolvedText_.data(), 0, &resolved_);
    if (rc == ZR_OK) rc = ZrXmlGetEncoding(resolved_, &encoding_);
    if (rc == ZR_OK) rc = Collect(resolved_, resolvedVars_, false);
    if (rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        // On failure nothing resolved is kept, so FindNode returns null until a later Update
        // succeeds.
        if (resolved_ != nullptr) ZrXmlFree(resolved_);
        resolved_ = nullptr;
        resolvedText_.clear();
    }
    return rc;
}

uint32_t CZrXmlConfigScript::SetLanguage(int id) {
    // The id is stored first, so the Update below collects the texts for the new language.
    language_ = id;
    char text[16];
    std::snprintf(text, sizeof text, "%d", id);
    for (ZrXmlNode* vars : {rawVars_, resolvedVars_}) {
        // language is rewritten as decimal text in both sets: id 2 becomes "2".
        if (vars != nullptr) SetVariable(vars, "language", text, false);
    }
    return Update();
}

uint32_t CZrXmlConfigScript::GetString(const char* name, CZrString* out) {
    ZrXmlNode* var = nullptr;
    // Only the resolved set is read, so results reflect the last successful Update or SetBuiltin.
    if (resolvedVars_ == nullptr || name == nullptr ||
        ZrXmlGetSingleChild(resolvedVars_, name, &var) != ZR_OK || var == nullptr) {
        return ZR_ERR_NOT_FOUND;
    }
    // A missing variable is reported before a null out is.
    if (out == nullptr) return ZR_ERR_INVALID_PARAM;
    const char* text = TextOf(var);
    CZrString value(text, ZrScriptCodePage(encoding_), kCpUtf8);
    // A non-empty text that does not convert gives ZR_ERR_BAD_DATA, with out unchanged.
    if (value.IsEmpty() && *text != 0) return ZR_ERR_BAD_DATA;
    *out = value;
    return ZR_OK;
}

int CZrXmlConfigScript::GetInt(const char* name, int defaultValue) {
    ZrXmlNode* var = nullptr;
    if (resolvedVars_ == nullptr || name == nullptr ||
        ZrXmlGetSingleChild(resolvedVars_, name, &var) != ZR_OK || var == nullptr) {
        return defaultValue;
    }
    return ZrScanInt(TextOf(var), defaultValue);
}

int CZrXmlConfigScript::GetBool(const char* name, int defaultValue) {
    ZrXmlNode* var = nullptr;
    if (resolvedVars_ == nullptr || name == nullptr ||
        ZrXmlGetSingleChild(resolvedVars_, name, &var) != ZR_OK || var == nullptr) {
        return defaultValue;
    }
    // Only an exact, case-sensitive "true" counts, so "True" gives 0, unlike the item's checks,
    // which ignore case.
    return std::strcmp(TextOf(var), "true") == 0 ? 1 : 0;
}

uint32_t CZrXmlConfigScript::GetLocalizedString(const char* name, CZrString* out) {
    if (resolvedVars_ == nullptr) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", ZR_ERR_BAD_DATA);
        return ZR_ERR_BAD_DATA;
    }
    if (name == nullptr || out == nullptr) return ZR_ERR_INVALID_PARAM;
    ZrXmlNode* var = nullptr;
    ZrXmlNode* text = nullptr;
    uint32_t rc = ZrXmlGetSingleChild(resolvedVars_, name, &var);
    if (rc == ZR_OK && var == nullptr) rc = ZR_ERR_NOT_FOUND;
    // The variable must have a child named for the current language, as LanguageChild maps it.
    if (rc == ZR_OK) rc = ZrXmlGetSingleChild(var, LanguageChild(language_), &text);
    if (rc == ZR_OK && text == nullptr) rc = ZR_ERR_NOT_FOUND;
    if (rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return rc;
    }
    *out = CZrString(TextOf(text), ZrScriptCodePage(encoding_), kCpUtf8);
    return ZR_OK;
}

int CZrXmlConfigScript::GetCodePage() {
    int32_t encoding = -1;
    // The encoding is read from parsed_, not from encoding_. Before any load it stays -1, which
    // gives the ANSI code page.
    if (parsed_ != nullptr) ZrXmlGetEncoding(parsed_, &encoding);
    return ZrScriptCodePage(encoding);
}

uint32_t CZrXmlConfigScript::SetVar(const char* name, const char16_t* value) {
    uint32_t rc = ZR_ERR_INVALID_PARAM;
    if (parsed_ != nullptr && name != nullptr && value != nullptr) {
        // The UTF-16 value is encoded in the script's code page before it is stored.
        CZrString text(value, ZrScriptCodePage(encoding_));
        if (text.IsEmpty() && *value != 0) {
            rc = ZR_ERR_BAD_DATA;
        } else {
            // Stored as a direct child of the parsed document, found or added by name as
            // SetVariable does.
            rc = SetVariable(parsed_, name, text.Encoded(), false);
        }
    }
    if (rc != ZR_OK) ZR_SETUP_LOG(ZR_LOG_ERROR, "CZrXmlConfigScript::SetVar()->Failed");
    return rc;
}

uint32_t CZrXmlConfigScript::SetVar(const char* name, uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%u", value);
    // The digits are ASCII, so widening each byte gives the UTF-16 text: 42 becomes u"42".
    std::u16string wide(text, text + std::strlen(text));
    return SetVar(name, wide.c_str());
}

uint32_t CZrXmlConfigScript::SetVarBool(const char* name, bool value) {
    return SetVar(name, value ? u"true" : u"false");
}

CZrXmlConfigItem* CZrXmlConfigScript::FindNode(const char* elementName, const char* nameAttr) {
    // Needs a successful Update; before one there is nothing to search.
    if (resolved_ == nullptr) return nullptr;
    ZrXmlNode* config = nullptr;
    uint32_t rc = ZrXmlGetSingleChild(resolved_, "Config", &config);
    if (rc == ZR_OK && config == nullptr) rc = ZR_ERR_XML_NO_ELEMENT;
    uint32_t count = 0;
    if (rc == ZR_OK) rc = ZrXmlGetChildren(config, nullptr, &count);
    // A Config with more than kMaxConfigChildren children is refused.
    if (rc == ZR_OK && count > kMaxConfigChildren) rc = ZR_ERR_BUFFER_TOO_SMALL;
    if (rc != ZR_OK) {
        ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
        return nullptr;
    }
    for (ZrXmlNode* child : ChildrenOf(config, &rc)) {
        const char* name = NameOf(child);
        // A child whose name cannot be read ends the whole search with null instead of being
        // skipped.
        if (name == nullptr) {
            ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", ZR_ERR_INVALID_PARAM);
            return nullptr;
        }
        // A null elementName matches any element, and a null nameAttr matches any name attribute.
        // The first child that passes both tests wins.
        if (elementName != nullptr && std::strcmp(name, elementName) != 0) continue;
        if (nameAttr != nullptr) {
            const char* attr = nullptr;
            if (ZrXmlGetAttribute(child, "name", &attr) != ZR_OK ||
                std::strcmp(attr, nameAttr) != 0) {
                continue;
            }
        }
        // The caller owns the new item, which is null if allocation fails. It has no parent and
        // holds node pointers taken from resolved_.
        return new (std::nothrow) CZrXmlConfigItem(child, encoding_, language_, nullptr);
    }
    return nullptr;
}

bool CZrXmlConfigScript::GetParentDirPath(CZrString* path) {
    if (path == nullptr) return false;
    const size_t narrow = std::strlen(path->Ansi());
    // The path's ANSI form must be 1 to 259 bytes long.
    if (narrow < 1 || narrow > 259) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "GetParentDirPath() error!! path=%s", path->Encoded());
        return false;
    }
    std::u16string wide = path->Wide();
    // One trailing backslash is ignored, so "C:\A\B\" and "C:\A\B" both give "C:\A\".
    if (!wide.empty() && wide.back() == u'\\') wide.pop_back();
    size_t cut = std::u16string::npos;
    // The search stops at index 1, so a backslash at index 0 never counts. "C:\" fails once its
    // trailing backslash is dropped.
    for (size_t i = wide.size(); i-- > 1;) {
        if (wide[i] == u'\\') {
            cut = i;
            break;
        }
    }
    if (cut == std::u16string::npos) {
        ZR_SETUP_LOG(ZR_LOG_ERROR, "GetParentDirPath() error!! path=%s", path->Encoded());
        return false;
    }
    // The separator is kept, so a successful result always ends in a backslash.
    wide.resize(cut + 1);
    *path = wide.c_str();
    return true;
}

}  // namespace zr::setup
