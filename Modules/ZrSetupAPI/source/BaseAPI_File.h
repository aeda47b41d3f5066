// File services of the setup engine's base layer, written for a running
// system: a target that a program keeps busy is moved aside and replaced,
// or left for the next restart, instead of failing. Paths are UTF-16 in
// Windows form. Results are 0, a ZR_ERR_* code or a Windows error.
#pragma once

#include <cstdint>
#include <string>

#include "Modules/ZrSetupBase/source/ZrVersion.h"

namespace zr::setup {

// The FileVersion text of the file's version resource as four numbers.
// ZR_ERR_BAD_DATA when the text is not one.
uint32_t ZrFileGetVersionW(const char16_t* path, ZrVersion* out);

// Creates the missing folders of a path. The last component decides: a
// path ending in a separator, or whose last component has no ".", is a
// folder and is created whole; otherwise it names a file and its parent
// folders are created. Callers that mean a folder whose name may hold a
// "." end it with a separator.
uint32_t ZrCreateDirPath(const char16_t* path);

// Copies one file. With cmpVer an existing dest whose version is higher
// than src's is left alone (0). An existing dest is deleted first (its
// running instances ended when it is an ".exe"); when it stays busy it is
// moved aside to "<dest>_Discard_<n>" (deleted at the next restart) or,
// when it cannot even be moved, the new file is swapped in at the next
// restart. rebootOut (may be null) receives the reboot flag of that
// deletion and is not written otherwise.
uint32_t ZrFileCopy(const char16_t* src, const char16_t* dest, int cmpVer, int* rebootOut);

// Copies a folder tree; the first failure ends the copy.
uint32_t ZrDirCopy(const char16_t* srcDir, const char16_t* destDir);

// Deletes one file (a link as itself), or moves it aside and leaves it for
// the next restart when it is busy; *rebootOut (may be null) is then 1.
uint32_t ZrFileDelete(const char16_t* path, int* rebootOut);

// Deletes a folder tree depth first, never following a symbolic link (a
// link is removed as itself) and refusing a drive, the system root or
// anything above it. What cannot go now is left for the next restart
// (*rebootOut 1 when a file was). An entry that could neither be deleted
// nor left for the restart fails the call.
uint32_t ZrDirDelete(const char16_t* path, int* rebootOut);

int ZrIsDirectoryW(const char16_t* path);
int ZrIsDirectoryA(const char* path);

// A folder path with one separator at its end, "\\" made "\" and "/" made
// "\".
std::u16string ZrDirPathNormalize(const std::u16string& path);

// ANSI entry points: convert and forward (extras/, ZrSetupAPIExtras: only
// the tests link them).
uint32_t ZrFileGetVersionA(const char* path, ZrVersion* out);
uint32_t ZrCreateDirPathA(const char* path);
uint32_t ZrFileCopyA(const char* src, const char* dest, int cmpVer, int* rebootOut);
uint32_t ZrDirCopyA(const char* srcDir, const char* destDir);
uint32_t ZrFileDeleteA(const char* path, int* rebootOut);
uint32_t ZrDirDeleteA(const char* path, int* rebootOut);

}  // namespace zr::setup
