// The special folders of the shell as a 32-bit process on the system sees
// them (on a 64-bit system "Program Files" is "Program Files (x86)" and the
// 32-bit system folder is SysWOW64), in Windows form under the system root.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/syserror/SysError.h"

namespace zr::platform {

// Folder ids as the shell numbers them.
inline constexpr int kCsidlDesktop = 0x00;
inline constexpr int kCsidlPrograms = 0x02;
inline constexpr int kCsidlPersonal = 0x05;
inline constexpr int kCsidlStartup = 0x07;
inline constexpr int kCsidlStartMenu = 0x0B;
inline constexpr int kCsidlDesktopDirectory = 0x10;
inline constexpr int kCsidlCommonStartMenu = 0x16;
inline constexpr int kCsidlCommonPrograms = 0x17;
inline constexpr int kCsidlCommonStartup = 0x18;
inline constexpr int kCsidlCommonDesktopDirectory = 0x19;
inline constexpr int kCsidlAppData = 0x1A;
inline constexpr int kCsidlLocalAppData = 0x1C;
inline constexpr int kCsidlCommonAppData = 0x23;
inline constexpr int kCsidlWindows = 0x24;
inline constexpr int kCsidlSystem = 0x25;
inline constexpr int kCsidlProgramFiles = 0x26;
inline constexpr int kCsidlProfile = 0x28;
inline constexpr int kCsidlSystemX86 = 0x29;
inline constexpr int kCsidlProgramFilesX86 = 0x2A;
inline constexpr int kCsidlProgramFilesCommon = 0x2B;
// Flags that may be added to an id.
inline constexpr int kCsidlFlagDontUnexpand = 0x2000;
inline constexpr int kCsidlFlagCreate = 0x8000;

// Results besides 0, as the shell reports them: kHrInvalidArg and
// kHrFileNotFound of platform/syserror.

// The folder's path in Windows form, without a trailing backslash ("C:\").
// With kCsidlFlagCreate a missing folder is made. 0, or kHrInvalidArg
// for an id this machine does not know, kHrFileNotFound when the
// folder cannot be made.
uint32_t SpecialFolderPath(int csidl, std::string* winPath);

// The Windows folder ("C:\Windows").
std::string WindowsFolder();

// The value of one of the machine's environment variables that name the
// system drive or a folder ("SystemRoot" -> "C:\Windows"; the name matched
// without regard to case), in Windows form without a trailing backslash;
// false for a name the machine does not have.
bool WindowsVariable(std::string_view name, std::string* value);

}  // namespace zr::platform
