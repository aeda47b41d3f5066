/*
 * Writes and deletes registry data and imports .reg files. Each writer serialises its value into
 * bytes and passes them to ZrRegSetValue, which checks the key path, creates the missing keys and
 * stores the value in the view key64 chooses. Deleting a tree walks it depth first through
 * DeleteTree. Most failing results pass through Logged before they are returned.
 */
#include "Modules/ZrSetupAPI/source/BaseAPI_RegisterEdit.h"

#include <cstring>
#include <string>
#include <vector>

#include "Modules/ZrSetupAPI/source/ZrAnsiArg.h"
#include "Modules/ZrSetupAPI/source/ZrPackageFiles.h"
#include "Modules/ZrSetupBase/source/ZrProcessUtil.h"
#include "Modules/ZrSetupBase/source/ZrSetupLog.h"
#include "ZrError.h"
#include "ZrOs.h"
#include "platform/registry/Registry.h"
#include "platform/syserror/SysError.h"
#include "platform/sysroot/SpecialFolders.h"
#include "platform/text/TextCodec.h"

namespace zr::setup {
namespace {

platform::RegView View(int key64) {
    return key64 != 0 ? platform::RegView::kNative : platform::RegView::k32;
}

std::string U8(const char16_t* text) {
    return text != nullptr ? platform::Utf16ToUtf8(text) : std::string();
}

uint32_t Logged(uint32_t rc) {
    if (rc != 0) ZR_SETUP_LOG(ZR_LOG_RESULT, "u4Result = %08X", rc);
    return rc;
}

// Tries the key alone first and walks its children only when that fails. Each round enumerates
// afresh and removes the first child, so the list never names a key already gone. The walk stops
// when no child is left or one cannot be deleted, and the final single deletion then gives the
// result.
uint32_t DeleteTree(uint32_t root, const std::string& path, platform::RegView view) {
    if (platform::RegDeleteKeyOnly(root, path, view) == 0) return 0;
    if (path.size() > kRegTreePathMaxChars) return platform::kErrInvalidParameter;
    // Exactly one separator between the parent and each child name, whether or not the path
    // already ends in one.
    const std::string base = !path.empty() && path.back() == '\\' ? path : path + "\\";
    for (;;) {
        std::vector<std::string> names;
        if (const uint32_t rc = platform::RegEnumSubKeys(root, path, &names, view); rc != 0) {
            return Logged(rc);
        }
        if (names.empty() || DeleteTree(root, base + names.front(), view) != 0) break;
    }
    return Logged(platform::RegDeleteKeyOnly(root, path, view));
}

}  // namespace

uint32_t ZrRegRootFromName(const char16_t* name) {
    if (name == nullptr) return 0;
    const std::u16string text = name;
    for (uint32_t root :
         {platform::kHkeyClassesRoot, platform::kHkeyCurrentUser, platform::kHkeyLocalMachine,
          platform::kHkeyUsers, platform::kHkeyCurrentConfig}) {
        // Exact, case-sensitive comparison with each root's name as the platform spells it; no
        // match gives 0.
        if (platform::Utf8ToUtf16(platform::RegRootName(root)) == text) return root;
    }
    return 0;
}

uint32_t ZrRunRegFile(const char16_t* path, int use64) {
    if (path == nullptr || *path == 0) return ZR_ERR_INVALID_PARAM;
    std::u16string program = platform::Utf8ToUtf16(platform::WindowsFolder());
    // On a 64-bit system without use64 the SysWOW64 editor runs, so the import goes to a 32-bit
    // program's view.
    program += ZrOsIs64Bit() != 0 && use64 == 0 ? u"\\SysWOW64\\regedit.exe" : u"\\regedit.exe";
    // A file of the package is imported from the payload's bytes, never from
    // the folder it was extracted to (ZrPackageFiles.h).
    const std::string file = ZrPackageFiles::ReadablePath(U8(path));
    if (file.empty()) return Logged(platform::kErrFileNotFound);
    // Quoted, so a path with blanks stays one argument.
    const std::u16string args = u"/s \"" + platform::Utf8ToUtf16(file) + u"\"";
    uint32_t exitCode = kStillActive;
    // Runs hidden and waits without limit; rc covers only starting and waiting, while the import's
    // own result is the exit code.
    if (const uint32_t rc =
            ZrRunProgram(program.c_str(), args.c_str(), 1, kWaitInfinite, &exitCode);
        rc != 0) {
        return Logged(rc);
    }
    // The editor says nothing of a file it could not import; its stand-in
    // ends with a failure then. A wait that failed leaves no exit code.
    return exitCode == 0 ? ZR_OK : Logged(ZR_ERR_FAILED);
}

uint32_t ZrRegSetValue(uint32_t root, const char16_t* subKey, const char16_t* valueName,
                       uint32_t type, const void* data, uint32_t dataBytes, int key64) {
    const std::string key = U8(subKey);
    // The length limit is checked on the UTF-16 characters, before conversion.
    if (subKey != nullptr && std::char_traits<char16_t>::length(subKey) > kRegSubKeyMaxChars) {
        return Logged(platform::kErrInvalidParameter);
    }
    // A leading separator or an empty component is refused outright, before any key is created.
    if (!key.empty() && (key[0] == '\\' || key.find("\\\\") != std::string::npos)) {
        return Logged(ZR_ERR_FAILED);
    }
    // Missing keys along the path are created first, so a value can be written under a key that
    // did not exist.
    if (const uint32_t rc = platform::RegCreateKeyPath(root, key, View(key64)); rc != 0) {
        return Logged(rc);
    }
    return Logged(
        platform::RegSetValueData(root, key, U8(valueName), type, data, dataBytes, View(key64)));
}

uint32_t ZrRegSetString(const ZrRegKeyParam* param, const char16_t* text) {
    if (param == nullptr || text == nullptr) return ZR_ERR_INVALID_PARAM;
    const size_t chars = std::char_traits<char16_t>::length(text) + 1;
    std::vector<uint8_t> bytes;
    // Serialised little-endian with the terminator: "ab" becomes 61 00 62 00 00 00.
    for (size_t i = 0; i < chars; ++i) {
        bytes.push_back(static_cast<uint8_t>(text[i] & 0xFF));
        bytes.push_back(static_cast<uint8_t>(text[i] >> 8));
    }
    return ZrRegSetValue(param->root, param->subKey, param->valueName, platform::kRegSz,
                         bytes.data(), static_cast<uint32_t>(bytes.size()), param->key64);
}

uint32_t ZrRegSetDword(const ZrRegKeyParam* param, uint32_t value) {
    if (param == nullptr) return ZR_ERR_INVALID_PARAM;
    // Little-endian: 0x12345678 is stored as 78 56 34 12.
    const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                              static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
    return ZrRegSetValue(param->root, param->subKey, param->valueName, platform::kRegDword, bytes,
                         sizeof bytes, param->key64);
}

uint32_t ZrRegSetBinary(const ZrRegKeyParam* param, const uint8_t* bytes, uint32_t length) {
    // A null buffer is accepted only with length 0, which writes an empty binary value.
    if (param == nullptr || (bytes == nullptr && length != 0)) return ZR_ERR_INVALID_PARAM;
    return ZrRegSetValue(param->root, param->subKey, param->valueName, platform::kRegBinary, bytes,
                         length, param->key64);
}

uint32_t ZrRegGetBinary(const ZrRegKeyParam* param, uint8_t* out, uint32_t* inoutBytes) {
    if (param == nullptr || out == nullptr || inoutBytes == nullptr) return ZR_ERR_INVALID_PARAM;
    std::vector<uint8_t> buffer(kRegStringBufferBytes);
    uint32_t bytes = kRegStringBufferBytes;
    if (const uint32_t rc = ZrRegQueryValue(param->root, param->subKey, param->valueName, nullptr,
                                            buffer.data(), &bytes, param->key64);
        rc != 0) {
        return rc;
    }
    // The whole value must fit; otherwise nothing is copied and *inoutBytes reports the size
    // needed.
    if (*inoutBytes < bytes) {
        *inoutBytes = bytes;
        return ZR_ERR_BUFFER_TOO_SMALL;
    }
    // The caller's whole buffer is zeroed, so bytes past the value read as 0.
    std::memset(out, 0, *inoutBytes);
    if (bytes != 0) std::memcpy(out, buffer.data(), bytes);
    *inoutBytes = bytes;
    return ZR_OK;
}

uint32_t ZrRegDeleteValue(const ZrRegKeyParam* param) {
    // A name is required, so the key's default value cannot be removed through this call.
    if (param == nullptr || param->valueName == nullptr || *param->valueName == 0) {
        return ZR_ERR_INVALID_PARAM;
    }
    return Logged(platform::RegDeleteValueName(param->root, U8(param->subKey), U8(param->valueName),
                                               View(param->key64)));
}

uint32_t ZrRegDeleteKey(const ZrRegKeyParam* param) {
    // A subkey is required, so a call can never aim the tree deletion at a whole root.
    if (param == nullptr || param->subKey == nullptr || *param->subKey == 0) {
        return ZR_ERR_INVALID_PARAM;
    }
    return ZrRegDeleteKeyTree(param->root, param->subKey, param->key64);
}

uint32_t ZrRegDeleteKeyTree(uint32_t root, const char16_t* path, int key64) {
    if (path == nullptr || *path == 0) return ZR_ERR_INVALID_PARAM;
    return DeleteTree(root, U8(path), View(key64));
}

uint32_t ZrRegDeleteKeyView(uint32_t root, const char16_t* subKey, int key64) {
    // Only the one key, with none of the tree walk of ZrRegDeleteKeyTree; its result is returned
    // without logging.
    return platform::RegDeleteKeyOnly(root, U8(subKey), View(key64));
}

}  // namespace zr::setup
