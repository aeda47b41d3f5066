// Registry services of the setup engine's base layer that change the
// registry: values written (the key path created), values and whole key
// trees deleted, .reg files imported through the registry editor. Each
// call names its view: the native one with key64 set, a 32-bit program's
// otherwise. Results are 0, a Windows registry error or a ZR_ERR_* code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Modules/ZrSetupAPI/source/BaseAPI_Register.h"

namespace zr::setup {

// Longest key path the value services take, and the longest path of a
// tree deletion.
inline constexpr size_t kRegSubKeyMaxChars = 259;
inline constexpr size_t kRegTreePathMaxChars = 1023;

// The root a script names ("HKEY_LOCAL_MACHINE", exact and case-sensitive
// as the actions take it); 0 for any other text.
uint32_t ZrRegRootFromName(const char16_t* name);

// Imports the .reg file at path with the registry editor of the view
// (C:\Windows\regedit.exe, or SysWOW64's on a 64-bit system without
// use64), hidden, waiting until it ends. 0 when the editor imported the
// file; ZR_ERR_FAILED when it did not (no such file, a file it rejects) or
// the wait failed; otherwise the error that kept it from starting.
uint32_t ZrRunRegFile(const char16_t* path, int use64);

// Writes a value, creating every missing key of subKey first. ZR_ERR_FAILED
// for a subKey with an empty component (a leading or doubled "\").
uint32_t ZrRegSetValue(uint32_t root, const char16_t* subKey, const char16_t* valueName,
                       uint32_t type, const void* data, uint32_t dataBytes, int key64);
uint32_t ZrRegSetString(const ZrRegKeyParam* param, const char16_t* text);
uint32_t ZrRegSetDword(const ZrRegKeyParam* param, uint32_t value);
uint32_t ZrRegSetBinary(const ZrRegKeyParam* param, const uint8_t* bytes, uint32_t length);
// A value's bytes with *inoutBytes as the capacity (out must not be null).
uint32_t ZrRegGetBinary(const ZrRegKeyParam* param, uint8_t* out, uint32_t* inoutBytes);

// Deletes the named value (ZR_ERR_INVALID_PARAM without a name).
uint32_t ZrRegDeleteValue(const ZrRegKeyParam* param);
// Deletes subKey with everything below it (ZR_ERR_INVALID_PARAM without one).
uint32_t ZrRegDeleteKey(const ZrRegKeyParam* param);
// Depth first; a subkey that cannot go stops the deletion and the top key
// stays, with the error of its own deletion returned.
uint32_t ZrRegDeleteKeyTree(uint32_t root, const char16_t* path, int key64);
// Deletes a key without subkeys in the view.
uint32_t ZrRegDeleteKeyView(uint32_t root, const char16_t* subKey, int key64);

// ANSI entry points: convert and forward (extras/, ZrSetupAPIExtras: only
// the tests link them).
uint32_t ZrRunRegFileA(const char* path, int use64);
uint32_t ZrRegSetValueA(uint32_t root, const char* subKey, const char* valueName, uint32_t type,
                        const void* data, uint32_t dataBytes, int key64);
uint32_t ZrRegSetStringA(uint32_t root, const char* subKey, const char* valueName, const char* text,
                         int key64);
uint32_t ZrRegSetDwordA(uint32_t root, const char* subKey, const char* valueName, uint32_t value,
                        int key64);
uint32_t ZrRegSetBinaryA(uint32_t root, const char* subKey, const char* valueName,
                         const uint8_t* bytes, uint32_t length, int key64);
uint32_t ZrRegGetStringA(uint32_t root, const char* subKey, const char* valueName, char* out,
                         uint32_t* inoutChars, int key64);
uint32_t ZrRegGetDwordA(uint32_t root, const char* subKey, const char* valueName, uint32_t* out,
                        int key64);
uint32_t ZrRegGetBinaryA(uint32_t root, const char* subKey, const char* valueName, uint8_t* out,
                         uint32_t* inoutBytes, int key64);
uint32_t ZrRegDeleteKeyA(uint32_t root, const char* subKey, int key64);
uint32_t ZrRegDeleteValueA(uint32_t root, const char* subKey, const char* valueName, int key64);

}  // namespace zr::setup
