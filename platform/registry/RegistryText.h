// The registry editor's text format ("Windows Registry Editor Version
// 5.00"), which both the hive files of the system root and imported .reg
// files use:
//   [HKEY_LOCAL_MACHINE\SOFTWARE\Vendor]      a key (created when missing)
//   [-HKEY_LOCAL_MACHINE\SOFTWARE\Old]        a key deleted with its subkeys
//   "Name"="text"   @="default value"          REG_SZ (\\ and \" escaped)
//   "Count"=dword:0000002a                     REG_DWORD
//   "Blob"=hex:0a,0b      "X"=hex(2):41,00,00,00   REG_BINARY, other types
//   "Gone"=-                                   a value deleted
// A line ending in a backslash continues on the next one; ";" starts a
// comment line. Text here is UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zr::platform {

inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;
inline constexpr uint32_t kRegExpandSz = 2;
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;
inline constexpr uint32_t kRegMultiSz = 7;
inline constexpr uint32_t kRegQword = 11;

struct RegValue {
    std::string name;  // empty: the key's default value
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;
};

// A key with its values (in the order they were first set) and subkeys.
// Names keep their first spelling and compare without regard to case.
struct RegKey {
    std::string name;
    std::vector<RegValue> values;
    std::vector<RegKey> subkeys;

    RegKey* Find(std::string_view child);
    const RegKey* Find(std::string_view child) const;
    RegValue* FindValue(std::string_view valueName);
};

// One change that a .reg text asks for, in file order.
struct RegEdit {
    enum Kind { kCreateKey, kDeleteKey, kSetValue, kDeleteValue } kind = kCreateKey;
    std::string keyPath;  // full path from the root's name ("HKEY_...\a\b")
    RegValue value;       // kSetValue: the value; kDeleteValue: its name
};

// Parses .reg text (the header line first); false with *error set on the
// first malformed line.
bool ParseRegText(std::string_view text, std::vector<RegEdit>* edits, std::string* error);

// Writes a hive: the header, then every key below `root` depth first
// (subkeys sorted without regard to case), each with its values. Keys
// without values are written too, so that they survive a reload.
std::string WriteRegText(const RegKey& root, const std::string& rootName);

// The text of an imported .reg file as UTF-8: UTF-16 with its mark (as
// the registry editor saves), UTF-8 with or without mark, or "REGEDIT4"
// files in the ANSI code page. False when it cannot be read as any.
bool RegFileToUtf8(std::string_view bytes, std::string* out);

}  // namespace zr::platform
