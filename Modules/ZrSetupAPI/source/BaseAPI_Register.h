// Registry services of the setup engine's base layer. Each call names its
// view: the native one with key64 set, a 32-bit program's otherwise.
// Results are 0, a Windows registry error or a ZR_ERR_* code.
#pragma once

#include <cstdint>

#include "platform/syserror/SysError.h"

namespace zr::setup {

struct ZrRegKeyParam {
    uint32_t root;  // HKEY_* number (0x80000000 and up)
    const char16_t* subKey;
    const char16_t* valueName;  // null or empty: the key's default value
    int key64;
};

// Windows errors of a value that does not fit the caller's buffer and of
// a value whose stored type is not the one asked for.
using platform::kErrMoreData;
using platform::kErrUnsupportedType;
// Largest value the string reader takes.
inline constexpr uint32_t kRegStringBufferBytes = 8192;

// Reads a value: *type receives its type (type may be null); the bytes go
// to data with *inoutBytes as its capacity (234 with the needed size when
// short; data null asks for the size).
uint32_t ZrRegQueryValue(uint32_t root, const char16_t* subKey, const char16_t* valueName,
                         uint32_t* type, void* data, uint32_t* inoutBytes, int key64);

// A string value with the output-length convention in characters (its
// terminating zero counted; 0 for an empty value). A value stored as
// anything but REG_SZ or REG_EXPAND_SZ is refused with kErrUnsupportedType.
uint32_t ZrRegGetString(const ZrRegKeyParam* param, char16_t* out, uint32_t* inoutChars);
// Four bytes of a value.
uint32_t ZrRegGetDword(const ZrRegKeyParam* param, uint32_t* out);

}  // namespace zr::setup
