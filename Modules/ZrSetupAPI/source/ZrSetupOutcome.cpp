#include "Modules/ZrSetupAPI/source/ZrSetupOutcome.h"

#include <cstdio>
#include <string_view>

#include "ZrError.h"

namespace zr::setup {
namespace {

struct ResultName {
    uint32_t code;
    const char* text;
};

// The Windows errors the stand-ins report, and the installer's own codes.
constexpr ResultName kResultNames[] = {
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {4, "The system cannot open the file."},
    {5, "Access is denied."},
    {8, "Not enough memory is available."},
    {31, "A device attached to the system is not functioning."},
    {32, "The file is in use by another process."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {123, "The file name, folder name or volume label syntax is incorrect."},
    {145, "The folder is not empty."},
    {183, "The file already exists."},
    {193, "The file is not a valid program."},
    {206, "The file name or extension is too long."},
    {258, "The wait operation timed out."},
    {267, "The folder name is invalid."},
    {1009, "The registry is damaged."},
    {1013, "The registry cannot be written."},
    {ZR_ERR_BAD_DATA, "The data is malformed."},
    {ZR_ERR_INVALID_PARAM, "An argument is missing or out of range."},
    {ZR_ERR_NOT_FOUND, "Something the action needs was not found."},
    {ZR_ERR_NO_MEMORY, "Not enough memory is available."},
    {ZR_ERR_CANCELLED, "The run was cancelled."},
    {ZR_ERR_XML_NO_ATTRIBUTE, "An attribute that is needed is missing."},
    {ZR_ERR_XML_NO_ELEMENT, "An element that is needed is missing."},
    {ZR_ERR_XML_LOAD, "The XML text cannot be read or is not well formed."},
    {ZR_ERR_FAILED, "The operation failed."},
    {0xFFFFFFFFu, "No action of that name exists."},
};

}  // namespace

bool ZrActionFailureTolerated(const char16_t* actionName, uint32_t result) {
    if (result == 0) return true;
    const std::u16string_view name = actionName != nullptr ? actionName : u"";
    if (name == u"DelRegister") return result == 2;
    return name == u"AddTrustedSite" || name == u"DelTrustedSite" || name == u"KillProcess" ||
           name == u"SetAppTaskScheduler";
}

std::string ZrResultText(uint32_t result) {
    // An HRESULT of a Windows error says what the error says.
    const uint32_t plain = (result & 0xFFFF0000u) == 0x80070000u ? result & 0xFFFFu : result;
    for (const ResultName& r : kResultNames) {
        if (r.code == plain) return r.text;
    }
    return "The operation failed.";
}

std::string ZrActionFailureText(const std::string& description, uint32_t result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", result);
    return description + ": " + ZrResultText(result) + " (" + code + ")";
}

}  // namespace zr::setup
