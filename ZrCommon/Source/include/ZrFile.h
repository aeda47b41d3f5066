// Files and folders. A path is in Windows form ("C:\dir\file") and lies under
// the system root (ZR_SYSROOT); any other path (one of the host, say) is
// refused. Either separator works. The A functions take text in the ANSI
// code page, the W functions UTF-16.
//
// Open failures return the C runtime's error number (2 no such file, 13
// access denied); the installer build returns ZR_ERR_MUTEX_OPEN instead.
#pragma once

#include "ZrApi.h"

// 1 when the path names an existing file or folder, else 0.
ZR_API int32_t ZrFileIsExistA(const char* path);
ZR_API int32_t ZrFileIsExistW(const char16_t* path);

// Creates every missing folder along the path, then, when the path does not
// exist, a folder (isDirectory: any non-zero value in A, 1 in W) or an empty
// file. ZR_OK also when it exists; else the Windows error of the first
// creation that failed.
ZR_API uint32_t ZrFileCreateA(const char* path, uint32_t isDirectory);
ZR_API uint32_t ZrFileCreateW(const char16_t* path, uint32_t isDirectory);

// Reads the whole file into a buffer of size + 1 bytes (zero-terminated)
// that the caller frees with ZrMemFree. A short read returns 0xFFFFFFFE.
ZR_API uint32_t ZrFileReadA(const char* path, uint8_t** out, uint32_t* outLen);
ZR_API uint32_t ZrFileReadW(const char16_t* path, uint8_t** out, uint32_t* outLen);

// mode 1 appends; any other mode replaces the file (written to a temporary
// file and renamed, so a failed write leaves the old content).
ZR_API uint32_t ZrFileWriteA(const char* path, const uint8_t* data, uint32_t len, uint32_t mode);
ZR_API uint32_t ZrFileWriteW(const char16_t* path, const uint8_t* data, uint32_t len,
                             uint32_t mode);

// Reads exactly len bytes at offset; fewer is ZR_ERR_BAD_DATA.
ZR_API uint32_t ZrFileReadPartA(const char* path, uint32_t offset, uint8_t* out, uint32_t len);
ZR_API uint32_t ZrFileReadPartW(const char16_t* path, uint32_t offset, uint8_t* out, uint32_t len);

// Writes len bytes at offset into an existing file, extending it with zero
// bytes when needed. The file is rewritten through a temporary file, so a
// failed write leaves it as it was.
ZR_API uint32_t ZrFileWritePartA(const char* path, uint32_t offset, const uint8_t* data,
                                 uint32_t len);
ZR_API uint32_t ZrFileWritePartW(const char16_t* path, uint32_t offset, const uint8_t* data,
                                 uint32_t len);

// Folder search. Init makes the record (a backslash is appended to the
// folder when missing); First and Next return the folder followed by the
// next matching name ("*" and "?", letters in any case), or null at the
// end. Entries are not filtered: "." and ".." and folders come too. The
// text stays valid until the next call or the release.
typedef struct ZrFileSearchA ZrFileSearchA;
typedef struct ZrFileSearchW ZrFileSearchW;
ZR_API uint32_t ZrFileSearchInitA(const char* directory, const char* pattern, ZrFileSearchA** out);
ZR_API uint32_t ZrFileSearchInitW(const char16_t* directory, const char16_t* pattern,
                                  ZrFileSearchW** out);
ZR_API const char* ZrFileSearchFirstA(ZrFileSearchA* search);
ZR_API const char16_t* ZrFileSearchFirstW(ZrFileSearchW* search);
ZR_API const char* ZrFileSearchNextA(ZrFileSearchA* search);
ZR_API const char16_t* ZrFileSearchNextW(ZrFileSearchW* search);
// Frees the record and nulls the pointer; ZR_OK also for null.
ZR_API uint32_t ZrFileSearchReleaseA(ZrFileSearchA** search);
ZR_API uint32_t ZrFileSearchReleaseW(ZrFileSearchW** search);

// The folder of the running executable with a separator at its end, into
// a buffer of 260 bytes: in Windows form ending in a backslash when it lies
// under the system root, else the host path ending in a slash. 122 (buffer
// too small) when it does not fit.
ZR_API uint32_t ZrGetCurrentPath(char* out);
