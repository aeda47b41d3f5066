// The registry of the machine the system root stands for. Each hive is one
// text file, <root>/registry/<HKEY_NAME>.reg, in the registry editor's
// format (RegistryText.h), so tests can read, grep and diff it. Every change
// loads the hive, edits it, writes a temporary file and renames it over the
// hive, all under an exclusive lock on <hive>.lock, so concurrent writers
// never lose each other's changes and a crash never leaves half a hive.
//
// Views: on a 64-bit system a 32-bit program's view of
// HKEY_LOCAL_MACHINE\SOFTWARE is HKEY_LOCAL_MACHINE\SOFTWARE\WOW6432Node
// (SOFTWARE\Classes is shared by both views). HKEY_CLASSES_ROOT is
// HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
//
// Key paths are UTF-8 text with backslashes; names compare without regard
// to case. Results are 0 or the Windows error numbers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/RegistryText.h"
#include "platform/syserror/SysError.h"

namespace zr::platform {

inline constexpr uint32_t kHkeyClassesRoot = 0x80000000u;
inline constexpr uint32_t kHkeyCurrentUser = 0x80000001u;
inline constexpr uint32_t kHkeyLocalMachine = 0x80000002u;
inline constexpr uint32_t kHkeyUsers = 0x80000003u;
inline constexpr uint32_t kHkeyCurrentConfig = 0x80000005u;

enum class RegView {
    kNative,  // the system's own view (KEY_WOW64_64KEY)
    k32,      // a 32-bit program's view (KEY_WOW64_32KEY)
};

// The root's name ("HKEY_LOCAL_MACHINE"), empty for an unknown root.
std::string RegRootName(uint32_t root);
// The hive file that holds the root's keys.
std::string RegHivePath(uint32_t root);

// 0 when the key exists, else 2.
uint32_t RegKeyExists(uint32_t root, std::string_view subKey, RegView view);
// Creates the key and every missing key above it.
uint32_t RegCreateKeyPath(uint32_t root, std::string_view subKey, RegView view);
// Sets a value of an existing key (2 when it does not exist).
uint32_t RegSetValueData(uint32_t root, std::string_view subKey, std::string_view valueName,
                         uint32_t type, const void* data, size_t length, RegView view);
uint32_t RegQueryValueData(uint32_t root, std::string_view subKey, std::string_view valueName,
                           uint32_t* type, std::vector<uint8_t>* data, RegView view);
uint32_t RegDeleteValueName(uint32_t root, std::string_view subKey, std::string_view valueName,
                            RegView view);
// Deletes a key without subkeys (5 when it has some, 2 when missing).
uint32_t RegDeleteKeyOnly(uint32_t root, std::string_view subKey, RegView view);
// The names of the key's subkeys.
uint32_t RegEnumSubKeys(uint32_t root, std::string_view subKey, std::vector<std::string>* names,
                        RegView view);
// The names of the key's values.
uint32_t RegEnumValueNames(uint32_t root, std::string_view subKey,
                           std::vector<std::string>* names, RegView view);

// Imports a .reg file (host path) as the registry editor does: keys
// created, values set, "[-key]" and "=-" deletions; paths name their root
// ("HKEY_CURRENT_USER\..."). Changes go through the same hive code.
// 2 when the file is missing, 1009 when it is not a registry file (then
// nothing is changed).
uint32_t RegImportFile(const std::string& hostPath, RegView view);

}  // namespace zr::platform
