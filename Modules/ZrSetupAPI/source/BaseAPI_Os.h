// Operating-system services of the setup engine's base layer: component
// registration, the WOW64 probe, text duplication between the ANSI code
// page and UTF-16, version texts.
#pragma once

#include <cstdint>
#include <string>

namespace zr::setup {

// Registers (or unregisters) a component: an executable through its own
// "/regserver" switch, a library through regsvr32 of the view use64 names.
// 0 when the registering program ran and reported success; otherwise its
// exit code, 258 when it did not end within its time, or the Windows error
// that kept it from starting. ZR_ERR_INVALID_PARAM for a null or empty path.
uint32_t ZrRegisterFile(const char16_t* path, int use64);
uint32_t ZrUnregisterFile(const char16_t* path, int use64);

// 1 when this is a 32-bit process on a 64-bit system (which is what the
// installer always is there), else 0.
int ZrIsWow64Process();

// New[] copies in the other form (freed with delete[]); the converted
// length, or 0 for a null out, a null or empty text or a failed conversion.
uint32_t ZrWideToAnsiAlloc(const char16_t* wide, char** out);
uint32_t ZrAnsiToWideAlloc(const char* ansi, char16_t** out);

// "a.b.c.d" (blanks ignored, commas read as dots) as
// a<<48 | b<<32 | c<<16 | d. 1 on success; 0 for anything else, a part
// above 65535 included.
int ZrVersionTextToNumber(const char16_t* text, uint64_t* out);

// Replaces every occurrence of `from` (not empty) in text by `to`,
// resuming after each inserted copy.
void ZrWStringReplaceAll(std::u16string* text, const char16_t* from, const char16_t* to);

}  // namespace zr::setup
