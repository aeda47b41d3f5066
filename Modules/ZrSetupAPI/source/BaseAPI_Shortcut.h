// Shortcut services of the setup engine's base layer: a shell link for an
// installed program, in a folder given by path or by special-folder id.
// Results are 0, a Windows error (the link's folder) or an HRESULT (the
// link itself).
#pragma once

#include <cstdint>

namespace zr::setup {

// Length of the path buffers the services work in.
inline constexpr uint32_t kMaxPath = 260;

// Writes rootDir\subDir\fileName(.lnk) for target: the folder is created,
// the working folder is the target's folder, the icon is icon (the target
// when empty) at iconIndex, arguments are stored when not empty.
uint32_t ZrCreateShortcutExW(const char16_t* rootDir, const char16_t* subDir,
                             const char16_t* fileName, const char16_t* target, const char16_t* icon,
                             int iconIndex, const char16_t* arguments);
// The same under the special folder csidl.
uint32_t ZrCreateShortcutW(int csidl, const char16_t* subDir, const char16_t* fileName,
                           const char16_t* target, const char16_t* icon, int iconIndex,
                           const char16_t* arguments);
// The path such a link would have: special folder + "\" + subDir +
// fileName, ".lnk" appended unless already there (any case). out holds
// kMaxPath characters.
uint32_t ZrGetShortcutPath(int csidl, const char16_t* subDir, const char16_t* fileName,
                           char16_t* out);

// ANSI entry points: convert and forward (extras/, ZrSetupAPIExtras: only
// the tests link them).
uint32_t ZrCreateShortcutExA(const char* rootDir, const char* subDir, const char* fileName,
                             const char* target, const char* icon, int iconIndex,
                             const char* arguments);
uint32_t ZrCreateShortcutA(int csidl, const char* subDir, const char* fileName, const char* target,
                           const char* icon, int iconIndex, const char* arguments);
// As ZrGetShortcutPath; ".lnk" is appended only when fileName is not empty.
// No forwarder: it builds the path itself, with the engine's own helpers, and
// stays in the engine.
uint32_t ZrGetShortcutPathA(int csidl, const char* subDir, const char* fileName, char* out);

}  // namespace zr::setup
